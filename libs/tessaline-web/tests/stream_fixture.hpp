#pragma once

// Shared pieces of the live stream tests: frames built from JSON texts,
// and server-sent events read back as a browser's event source reads them.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "tessaline_ui_contract/ops/live.hpp"

namespace stream_fixture {

namespace live = tessaline_ui_contract::ops::live;

inline json::Value value(std::string_view text) {
  auto read = json::value_of_text(text);
  EXPECT_TRUE(read.has_value()) << text;
  return read ? std::move(*read) : json::Value();
}

// A frame from its JSON text.
inline live::LiveFrame frame(std::string_view text) {
  auto read = live::parse_frame(text);
  EXPECT_TRUE(read.has_value()) << text;
  return read ? std::move(*read) : live::LiveFrame{};
}

// An `event` frame.
inline live::LiveFrame event_frame(std::uint64_t position, std::optional<std::string> source,
                                   std::optional<std::uint64_t> index, std::optional<std::string_view> event) {
  live::LiveEvent item;
  item.position = position;
  item.source = std::move(source);
  item.transcript_index = index;
  if (event) item.event = value(*event);
  return live::LiveFrame{item};
}
inline live::LiveFrame live_frame(std::uint64_t position, std::string_view event) {
  return event_frame(position, "live_broadcast", std::nullopt, event);
}
inline live::LiveFrame replayed_frame(std::uint64_t position, std::uint64_t index, std::string_view event) {
  return event_frame(position, "transcript_replay", index, event);
}

// One event as a browser's event source dispatches it: its type ("message"
// when unnamed), its data, and the last event id in force. `dispatched` is
// false for an event whose data buffer stayed empty: the browser keeps its
// id but hands nothing to the page.
struct BrowserEvent {
  std::string type;
  std::string data;
  std::string last_id;
  bool dispatched = true;

  bool operator==(const BrowserEvent&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const BrowserEvent& e) {
  return out << "{" << e.type << " | " << e.data << " | id " << e.last_id << (e.dispatched ? "" : " | kept") << "}";
}

// Reads an event stream's text by the event-source parsing rules: lines
// end at CR LF, LF or CR; a blank line ends an event; ":" starts a
// comment; a field's value loses one leading space.
inline std::vector<BrowserEvent> browser_events(std::string_view text) {
  std::vector<BrowserEvent> out;
  std::string type;
  std::string data;
  std::string last_id;
  bool any_data = false;
  while (!text.empty()) {
    const std::size_t brk = text.find_first_of("\r\n");
    if (brk == std::string_view::npos) break;  // an unfinished line is never dispatched
    const std::string_view line = text.substr(0, brk);
    text.remove_prefix(brk + ((text[brk] == '\r' && brk + 1 < text.size() && text[brk + 1] == '\n') ? 2 : 1));
    if (line.empty()) {
      if (any_data) {
        if (!data.empty() && data.back() == '\n') data.pop_back();
        out.push_back({type.empty() ? "message" : type, data, last_id, true});
      } else {
        out.push_back({type.empty() ? "message" : type, "", last_id, false});
      }
      type.clear();
      data.clear();
      any_data = false;
      continue;
    }
    if (line.front() == ':') continue;
    const std::size_t colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    std::string_view field = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (field.starts_with(' ')) field.remove_prefix(1);
    if (name == "event") {
      type = std::string(field);
    } else if (name == "data") {
      data += field;
      data += '\n';
      any_data = true;
    } else if (name == "id") {
      if (field.find('\0') == std::string_view::npos) last_id = std::string(field);
    }
  }
  return out;
}

}  // namespace stream_fixture
