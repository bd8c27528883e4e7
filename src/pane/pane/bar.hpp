#pragma once

// What the app tells the pane's bar, as the JSON arguments of the bar's
// `paneBar` functions: the tab list, the place, the agent's question and
// the note. Maps are written with their keys in ascending byte order; the
// page reads them by key. Pure.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "pane/layout.hpp"
#include "pane/observe.hpp"
#include "pane/sites.hpp"
#include "pane/tabs.hpp"

namespace tessaline_desktop::pane::bar {

// The tab list object of `paneBar.tabs`: every tab in strip order with its
// page's state (`shown`, by tab id; a tab without an entry has no page),
// and whether the list is full. `using` marks the front tab while an
// agent holds the pane.
std::string tab_list(const tabs::Tabs& tabs, const std::map<std::uint64_t, observe::Shown>& shown, bool agent_marked);

// The place object of `paneBar.place`: {"lead":L,"window":true} in the own
// window (L null when not finite), else {"window":false}.
std::string place(bool window, double lead);

// The question object of `paneBar.ask` ("null" for none), in one of its
// three forms: one outside host, one action on a platform page, a site.
std::string question(const std::optional<sites::Question>& question, std::string_view platform_domain);

// The note object of `paneBar.note` ("null" without text).
std::string note(const std::optional<std::string>& text, std::uint64_t seq, bool open);

// The notes' texts.
std::string is_using_note(std::string_view agent);
std::string held_tab_note(std::string_view host);
std::string could_not_open_note(std::string_view session);

// Which band the question takes in the bar.
QuestionBand band_of(const std::optional<sites::Question>& question, std::string_view platform_domain);

}  // namespace tessaline_desktop::pane::bar
