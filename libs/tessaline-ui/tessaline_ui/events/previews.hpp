#pragma once

// The cut-short texts of log rows and what they share: the one-line preview
// of a tool call's arguments, the preview of a call's input or a result's
// output with its "Show all" control, the readers of a "tool_result" block
// (its text, the address of a picture in it), the stable id of a content
// block, and the address of one part of an event shown in full.
//
// A part's address is relative to the session's page:
// "events/{id}/full?part={word}&block={block}", with "&preview=1" when it
// asks for the cut preview rather than the whole text. The id is one
// encoded path segment (`base::form_segment`).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "markup/markup.hpp"
#include "json/value.hpp"

namespace tessaline_ui::events {

// The parts of an event that can be shown in full.
enum class EventPart : std::uint8_t {
  raw,     // the whole event as pretty-printed JSON
  input,   // a "tool_use" block's "input", pretty-printed JSON
  result,  // a "tool_result" block's body text
};
// "raw", "input", "result".
std::string_view part_word(EventPart part);
std::optional<EventPart> part_of_word(std::string_view word);

// Characters of a tool text shown before it is cut.
inline constexpr std::size_t TOOL_PREVIEW_CHARS = 2000;

// The one-line preview of a call's arguments: a "Bash" call's first command
// line (at most 160 bytes, then "..."); for any other tool the first two
// entries of an object input in key order, "key=value" joined by " · ";
// empty without input or for an input that is not an object.
std::string tool_arg_preview(std::string_view name, const json::Value* input);

// The text's white-space runs folded to single spaces, ends trimmed, cut to
// at most `max` characters, the last of them "…" when cut.
std::string single_line_preview(std::string_view text, std::size_t max);

// The HTML of a call's input or a result's output: the first
// `TOOL_PREVIEW_CHARS` characters and "..." with a "Show all" control when
// longer, else the whole text.
::markup::Markup tool_text_preview(const json::Value& event, EventPart part, std::size_t block, std::string_view text);

// The text of a "tool_result" block: its "content" text, or its items' texts
// and picture words joined by line feeds.
std::string extract_tool_result_body(const json::Value& block);

// The address of a picture item: an http(s) address, a "data:image/…;base64,"
// address, or one made from its data and media type; none otherwise.
std::optional<std::string> tool_image_source(const json::Value& item);

// "[image · {media type}]", the media type "unknown media type" when unknown.
std::string picture_words(const json::Value& item);

// The encoded id of one content block: the event's uuid, or "block-" and the
// fingerprint of the block (of null when there is no such block).
std::string block_ref_id(const json::Value& event, std::size_t block);

// The address of one part of an event (relative to the session's page).
std::string full_part_href(const json::Value& event, EventPart part, std::size_t block, bool preview);

// The button that swaps the closest `.event__full-text` for the whole text
// ("Show all (N chars)", when the preview is shown) or the preview ("Show
// less", when the whole text is shown).
::markup::Markup full_text_control(const json::Value& event, EventPart part, std::size_t block, bool preview_shown,
                                   std::size_t chars);

// A JSON value written with two-space indentation, members in key order.
std::string pretty_json(const json::Value& value);

}  // namespace tessaline_ui::events
