#pragma once

// A "user" event holding tool results as one row of the session log: per
// "tool_result" block a folded block whose head names the call it answers
// (from the log context), how it ended (result, failed, denied), how long a
// failed call took and who answered its permission request, and whose body
// is the result's text, cut short when long, followed by its pictures.
//
// Pictures load only from this origin: a picture given as data is shown
// through the session's picture route; one given by a remote address is
// shown as a link to it, never loaded by the page.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "markup/markup.hpp"
#include "tessaline_ui/events/log_context.hpp"
#include "json/value.hpp"

namespace tessaline_ui::events {

// The row. With `only_block`, only the "tool_result" block at that index is
// drawn; `hidden` says that the block sits folded in a tool run, whose
// summary carries its permission label instead of the block's head. The
// dispatch draws every block, not hidden.
::markup::Markup render_tool_result(std::uint64_t seq, std::uint64_t turn, std::string_view time_text,
                                    const json::Value& event, const LogContext& ctx,
                                    std::optional<std::size_t> only_block = std::nullopt, bool hidden = false);

}  // namespace tessaline_ui::events
