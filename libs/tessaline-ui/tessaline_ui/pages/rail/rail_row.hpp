#pragma once

// One session of the rail: the link that names it, its status dot and
// words, since when it waits or when it last did something, the warning
// that its prompt cache goes cold soon, and the account it runs on; and the
// small helpers the row is made of, which other pages reuse.
//
// A row is drawn in one of two modes. Clock-free, it holds no word that
// changes only because time passes (instants travel as Unix seconds in data
// attributes, and the page's rail script writes the ages), so a version
// taken over it changes only when the session does. In the clock mode the
// server writes those words against the machine's clock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "markup/markup.hpp"
#include "tessaline_ui/pages/rail/rail_facts.hpp"
#include "tessaline_ui/pages/rail/rail_piece.hpp"

namespace tessaline_ui::pages::rail {

// Appends the row of `session` to `out`; `version` is the row's piece
// version when it has one. Reads the request context (the machine's system
// words) when it is open.
void append_row(std::string& out, const Session& session, bool selected, const Facts& facts, bool clock_free,
                std::optional<std::string_view> version);
// The same as a text of its own.
std::string row(const Session& session, bool selected, const Facts& facts, bool clock_free,
                std::optional<std::string_view> version);

// The waiting question or ask shown on the row's second line: the row's
// `ask`, else (not for an approval) its `activity_preview`; its words joined
// by single spaces and cut to 200 characters. None for a session that does
// not wait or has not replied unread, and for an empty text.
std::optional<std::string> ask_of(const Session& session);

// The status dot and its spoken word.
markup::Markup status_dot_for(Status status, bool background);

// "2 agents · 1 task" for a running session with a background record (the
// empty text when both counts are zero or absent); none otherwise.
std::optional<std::string> background_text(const Session& session);

// The short age of `instant` at `now` (Unix seconds): "now" under a minute
// (and for the future), then "{m}m", "{h}h", "{d}d", "{mo}mo".
std::string short_ago(std::int64_t instant, std::int64_t now);

// The address of a session's page. Needs a rendering scope.
std::string session_path(std::string_view channel);

// The last component of a folder path, trailing "/" dropped.
std::string_view basename_of(std::string_view path);

// The rows exchange's one-off account badges: one piece per account a
// session runs on, in byte order of the names; none when the facts hold no
// accounts. Needs a rendering scope.
std::optional<std::vector<Piece>> acct_defs(const Facts& facts, Mode mode, const Have& have);

}  // namespace tessaline_ui::pages::rail
