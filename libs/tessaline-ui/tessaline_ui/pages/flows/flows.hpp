#pragma once

// The flow pages: the server-sent event frame their stream tasks hand to the
// event-stream answers.

#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace tessaline_ui::pages::flows {

// A fixed event name of the program's code ("rail_changed", ...). Checked
// while compiling: no line breaks, which would end the event's name line.
class EventName {
 public:
  consteval EventName(const char* name) : name_(name) {
    if (name_.empty()) invalid_event_name();
    for (char c : name_) {
      if (c == '\n' || c == '\r' || c == ':') invalid_event_name();
    }
  }
  constexpr std::string_view view() const { return name_; }

 private:
  static void invalid_event_name();  // not constexpr: a bad name fails to compile here
  std::string_view name_;
};

// One server-sent event, moved whole from the stream task that makes it to
// the one event-stream answer that sends it.
struct SseFrame {
  std::string_view event;         // the event's name
  std::string data;               // compact JSON text
  std::optional<std::string> id;  // sent as the event's id when present

  // The compact JSON text of `data` (members in key order); no id.
  static SseFrame make(EventName event, const json::Value& data);
};

}  // namespace tessaline_ui::pages::flows
