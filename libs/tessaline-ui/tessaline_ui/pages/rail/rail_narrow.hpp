#pragma once

// Narrowing the rail three ways at once: a Show filter (a state such as
// Busy or Asleep), a search that matches names, project folders, tags and
// ticket-style card codes, and a tag carried over from the page that linked
// to the rail; the sentence shown when nothing is left; and the top bar's
// session counts built from the same facts.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "markup/markup.hpp"
#include "tessaline_ui/layout.hpp"
#include "tessaline_ui/pages/rail/rail_facts.hpp"

namespace tessaline_ui::pages::rail {

// The Show filter: the word the form sends as `show` and the label the
// select shows.
enum class Show : std::uint8_t { NeedsYou, Busy, Idle, Asleep };

inline constexpr std::array<Show, 4> SHOWS = {Show::NeedsYou, Show::Busy, Show::Idle, Show::Asleep};
std::string_view show_word(Show show);
std::string_view show_label(Show show);
// The word trimmed of white space, then one of the four byte for byte.
std::optional<Show> parse_show(std::optional<std::string_view> text);
// Whether the filter keeps the session (closed and historical ones pass
// none).
bool show_keeps(Show show, const Session& session);

// The narrowing of one request.
struct Narrow {
  std::optional<std::string> search;  // as sent; none when absent or only white space
  std::optional<std::string> tag;     // none when absent or empty
  std::optional<Show> show;

  static Narrow make(std::optional<std::string_view> search, std::optional<std::string_view> show,
                     std::optional<std::string_view> tag);
  bool active() const { return search || tag || show; }
  // Copies of the sessions that pass, in their order.
  std::vector<Session> apply(const std::vector<Session>& sessions) const;
};

// Copies of the sessions that hold the tag (byte for byte) and match the
// search (Unicode lower-cased, or by card code), in order.
std::vector<Session> filter_sessions(const std::vector<Session>& sessions, std::optional<std::string_view> tag,
                                     std::optional<std::string_view> search);

// The letters and numbers of the text, lower-cased with the full mapping;
// everything else dropped ("ABC-123" gives "abc123").
std::string compact(std::string_view text);

// The paragraph for a narrowing that leaves nothing. Needs a rendering
// scope.
markup::Markup nothing_matches(const std::vector<Session>& sessions, std::optional<std::string_view> tag);

// The top bar's counts: the waiting rows in attention order, the given
// Needs you markup, the total (with the sessions a window leaves out), the
// busy and the ready (starting or running) counts.
layout::TopbarStats stats_with(const Facts& facts, markup::Markup needs_you);

}  // namespace tessaline_ui::pages::rail
