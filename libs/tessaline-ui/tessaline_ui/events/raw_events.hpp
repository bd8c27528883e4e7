#pragma once

// Events shown in full. The raw view draws an event's JSON, pretty-printed
// and capped at 16,384 bytes (cut on a character boundary, the rest only
// counted), inside the event's row above its usual content, which folds away
// under "Rendered summary". The full-part view draws one part of an event
// (its JSON, a tool call's input or a tool result's body) whole or as the cut
// preview, for the "Show all" and "Show less" buttons; the chat view serves
// it at "events/{id}/full?part=…&block=…".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "markup/markup.hpp"
#include "tessaline_ui/events/log_context.hpp"
#include "json/value.hpp"

namespace tessaline_ui::events {

// Bytes of an event's JSON the raw view shows at most.
inline constexpr std::size_t RAW_JSON_CAP_BYTES = 16384;

// A byte sink that keeps the first `limit` bytes written to it and only
// counts the rest.
class CappedJson {
 public:
  explicit CappedJson(std::size_t limit);

  // Takes every byte; gives how many were given.
  std::size_t write(std::string_view bytes);

  const std::string& kept() const { return buf_; }
  // Bytes written after the buffer was full.
  std::size_t dropped() const { return dropped_; }
  // Characters (UTF-8 scalar values) written in all, kept or dropped.
  std::size_t chars() const { return chars_; }

 private:
  std::string buf_;
  std::size_t limit_;
  std::size_t dropped_ = 0;
  std::size_t chars_ = 0;
};

// Writes the value as pretty-printed JSON (two spaces per level, members in
// key order, "{}" and "[]" when empty) into the sink.
void write_pretty_json(CappedJson& sink, const json::Value& value);

// The capped, pretty-printed JSON of the event in an `event__full-text`
// division; when cut, the count of bytes left out and a "Show all" button
// with the full character count.
::markup::Markup raw_json_preview(const json::Value& event);

// The event's row with its raw JSON above the rendered content (folded
// under "Rendered summary"), or an `event--raw-only` row when the event has
// no row; empty for an event that is not an object.
::markup::Markup render_raw_event(std::uint64_t seq, const json::Value& event, const LogContext& ctx);

// One part of an event ("raw", "input" or "result"), whole or as the cut
// preview; nothing when the event has no such part.
std::optional<::markup::Markup> render_full_event_part(const json::Value& event, std::string_view part,
                                                       std::optional<std::size_t> block, bool preview);

// The same for the id in the part's address: the event's own id, or for
// "input" and "result" "block-" and the fingerprint of one of its blocks.
std::optional<::markup::Markup> full_event_part_by_id(const json::Value& event, std::string_view id,
                                                      std::string_view part, std::optional<std::size_t> block,
                                                      bool preview);

}  // namespace tessaline_ui::events
