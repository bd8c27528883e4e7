#pragma once

// Small answers of the session reads and of "sessions/seen": one transcript
// event or picture of a session or of a subagent, the prompt history, and the
// seen mark. Every key is written, null when absent; free JSON values keep
// their object members sorted by key.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"

namespace tessaline_ui_contract::ops::sessions {

// The answer of "sessions/event_full": one transcript event in full.
struct SessionEventRead {
  std::string channel;
  std::optional<json::Value> event;

  bool operator==(const SessionEventRead&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SessionEventRead;
    return json::record<R>("SessionEventRead",
                           json::array_at_least(1),
                           json::field("channel", &R::channel),
                           json::field("event", &R::event, json::null_if_absent));
  }
};

// The answer of "sessions/event_image": one picture out of an event.
struct SessionImageRead {
  std::string channel;
  std::optional<std::string> mime_type;
  std::optional<std::string> data_base64;

  bool operator==(const SessionImageRead&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SessionImageRead;
    return json::record<R>("SessionImageRead",
                           json::array_at_least(1),
                           json::field("channel", &R::channel),
                           json::field("mime_type", &R::mime_type, json::null_if_absent),
                           json::field("data_base64", &R::data_base64, json::null_if_absent));
  }
};

// The answer of "sessions/subagent_event_full": one event of a subagent in
// full, with the part, block and preview flag echoed as asked.
struct SubagentEventRead {
  std::string channel;
  std::string agent;
  std::string event_id;
  std::optional<json::Value> event;
  std::optional<std::string> part;
  std::optional<std::uint64_t> block;
  std::optional<bool> preview;

  bool operator==(const SubagentEventRead&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SubagentEventRead;
    return json::record<R>("SubagentEventRead",
                           json::array_at_least(3),
                           json::field("channel", &R::channel),
                           json::field("agent", &R::agent),
                           json::field("event_id", &R::event_id),
                           json::field("event", &R::event, json::null_if_absent),
                           json::field("part", &R::part, json::null_if_absent),
                           json::field("block", &R::block, json::null_if_absent),
                           json::field("preview", &R::preview, json::null_if_absent));
  }
};

// The answer of "sessions/subagent_image": one picture of a subagent's event.
struct SubagentImageRead {
  std::string channel;
  std::string agent;
  std::string event_id;
  std::optional<std::string> mime_type;
  std::optional<std::string> data_base64;

  bool operator==(const SubagentImageRead&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SubagentImageRead;
    return json::record<R>("SubagentImageRead",
                           json::array_at_least(3),
                           json::field("channel", &R::channel),
                           json::field("agent", &R::agent),
                           json::field("event_id", &R::event_id),
                           json::field("mime_type", &R::mime_type, json::null_if_absent),
                           json::field("data_base64", &R::data_base64, json::null_if_absent));
  }
};

// The answer of "sessions/prompts": the texts of a session's prompts in the
// machine's order.
struct SessionPrompts {
  std::string channel;
  std::optional<std::vector<std::string>> prompts;

  bool operator==(const SessionPrompts&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SessionPrompts;
    return json::record<R>("SessionPrompts",
                           json::array_at_least(1),
                           json::field("channel", &R::channel),
                           json::field("prompts", &R::prompts, json::null_if_absent));
  }
};

// The answer of "sessions/seen": the machine's confirmation of a seen mark.
struct SessionSeen {
  std::string channel;
  std::optional<std::string> seen_at;  // as the machine records it

  bool operator==(const SessionSeen&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SessionSeen;
    return json::record<R>("SessionSeen",
                           json::array_at_least(1),
                           json::field("channel", &R::channel),
                           json::field("seen_at", &R::seen_at, json::null_if_absent));
  }
};

}  // namespace tessaline_ui_contract::ops::sessions

// Compiled once, in sessions_answers.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::SessionEventRead);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::SessionImageRead);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::SubagentEventRead);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::SubagentImageRead);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::SessionPrompts);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::SessionSeen);
