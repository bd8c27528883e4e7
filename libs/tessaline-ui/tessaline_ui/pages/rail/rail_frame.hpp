#pragma once

// The rail beside every session page: its `aside` (the head with the Show
// filter, the search box and the New link; the Needs you group; the status
// groups with the attributes that make them refresh themselves; the rail's
// page scripts), and the two whole documents that put a page next to it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "markup/markup.hpp"
#include "tessaline_ui/layout.hpp"
#include "tessaline_ui/pages/rail/rail_facts.hpp"
#include "tessaline_ui/pages/rail/rail_narrow.hpp"

namespace tessaline_ui::pages::rail {

// What `frame` draws: the rail's markup, whether a session is selected, and
// the top bar's counts.
struct RailView {
  markup::Markup markup;
  bool selected = false;
  layout::TopbarStats counts;
};

// The rail over `shown` (the facts' sessions already narrowed by the
// caller). Needs a rendering scope.
RailView frame(const Facts& facts, const std::vector<Session>& shown, std::optional<std::string_view> selected,
               const Narrow& narrow);

// The whole document of a session page beside the rail, `channel` selected.
// Needs a rendering scope.
markup::Markup shell(const Facts& facts, std::string_view channel, std::string_view title, markup::Markup head,
                     markup::Markup body);

// The "Session not found" document, or "Session renamed" with a link when
// the session now has `new_channel`. Needs a rendering scope.
markup::Markup shell_missing(const Facts& facts, std::string_view channel,
                             const std::optional<std::string>& new_channel);

}  // namespace tessaline_ui::pages::rail
