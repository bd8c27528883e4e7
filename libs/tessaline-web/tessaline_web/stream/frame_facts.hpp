#pragma once

// Small readings of journal frames and their events that the stream
// pieces share.

#include <string>
#include <string_view>
#include <variant>

#include "json/value.hpp"
#include "tessaline_ui_contract/ops/live.hpp"

namespace tessaline_web::stream {

// The `source` of an event sent live, and of one replayed from the transcript.
inline constexpr std::string_view LIVE_BROADCAST = "live_broadcast";
inline constexpr std::string_view TRANSCRIPT_REPLAY = "transcript_replay";

// The event of an `event` frame sent live and carrying its event; null
// for any other frame.
inline const tessaline_ui_contract::ops::live::LiveEvent* live_event(
    const tessaline_ui_contract::ops::live::LiveFrame& frame) {
  const auto* item = std::get_if<tessaline_ui_contract::ops::live::LiveEvent>(&frame.data);
  if (item == nullptr || !item->source || *item->source != LIVE_BROADCAST || !item->event) return nullptr;
  return item;
}

// The member `key` when it is a text; null otherwise.
inline const std::string* text_at(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  return member ? member->as_string() : nullptr;
}

// Whether the member `key` is the text `expected`.
inline bool text_is(const json::Value& value, std::string_view key, std::string_view expected) {
  const std::string* text = text_at(value, key);
  return text != nullptr && *text == expected;
}

}  // namespace tessaline_web::stream
