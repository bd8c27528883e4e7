#pragma once

// One "assistant" event as one row of the session log: its reply text as
// sanitised Markdown (a leading voice tag drawn as a note), its thinking
// folded away, a count of redacted thinking, one call row per tool call
// (tool name, argument preview, duration, input preview), and the kinds of
// content it could not draw. A refused reply is drawn as the refusal row.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "markup/markup.hpp"
#include "tessaline_ui/events/log_context.hpp"
#include "json/value.hpp"

namespace tessaline_ui::events {

// Thinking longer than this many bytes is cut (then "...").
inline constexpr std::size_t THINKING_CAP_BYTES = 4000;

// The row, or empty markup when there is nothing to draw. With `only_block`,
// only the content block at that index is drawn (block indexes stay those of
// the full list); tool runs draw one call at a time this way.
::markup::Markup render_assistant(std::uint64_t seq, std::uint64_t turn, std::string_view time_text,
                                  const json::Value& event, const LogContext& ctx,
                                  std::optional<std::size_t> only_block = std::nullopt);

}  // namespace tessaline_ui::events
