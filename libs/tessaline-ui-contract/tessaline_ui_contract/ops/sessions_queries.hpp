#pragma once

// The queries that name what to read out of a session's transcript:
// `SessionReadQuery` (one event, part, block or image of a session or of one
// of its subagents, or a subagent's transcript window),
// `SessionTranscriptRequest` ("sessions/transcript") and `RawWindowRequest`
// ("sessions/raw_window").
//
// All of them travel as URL queries: `channel` first, then each present
// field in the record's order, absent fields left out. As JSON values (the
// form a page bundle's reads are matched by) `SessionReadQuery` holds all
// eight keys, null when absent, while the other two hold `channel` and only
// their present keys.

#include <cstdint>
#include <optional>
#include <string>

#include "json/record.hpp"

namespace tessaline_ui_contract::ops::sessions {

struct SessionReadQuery {
  std::string channel;
  std::optional<std::string> agent;  // the subagent, for the subagent reads
  // The transcript index before which a subagent transcript window ends.
  std::optional<std::uint64_t> before;
  std::optional<std::string> event_id;
  std::optional<std::string> part;
  std::optional<std::uint64_t> block;
  std::optional<std::uint64_t> item;
  std::optional<bool> preview;

  bool operator==(const SessionReadQuery&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SessionReadQuery;
    return json::record<R>("SessionReadQuery",
                           json::array_at_least(1),
                           json::field("channel", &R::channel),
                           json::field("agent", &R::agent, json::null_if_absent),
                           json::field("before", &R::before, json::null_if_absent),
                           json::field("event_id", &R::event_id, json::null_if_absent),
                           json::field("part", &R::part, json::null_if_absent),
                           json::field("block", &R::block, json::null_if_absent),
                           json::field("item", &R::item, json::null_if_absent),
                           json::field("preview", &R::preview, json::null_if_absent));
  }
};

struct SessionTranscriptRequest {
  std::string channel;
  std::optional<std::uint64_t> before;
  std::optional<std::uint64_t> n;
  std::optional<std::uint64_t> turns;
  std::optional<bool> history;
  std::optional<std::string> view;  // "chat" for the chat window

  bool operator==(const SessionTranscriptRequest&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SessionTranscriptRequest;
    return json::record<R>("SessionTranscriptRequest",
                           json::array_at_least(1),
                           json::field("channel", &R::channel),
                           json::field("before", &R::before, json::omit_if_absent),
                           json::field("n", &R::n, json::omit_if_absent),
                           json::field("turns", &R::turns, json::omit_if_absent),
                           json::field("history", &R::history, json::omit_if_absent),
                           json::field("view", &R::view, json::omit_if_absent));
  }
};

// The events before a transcript index: the answer's `end` equals `before`.
struct RawWindowRequest {
  std::string channel;
  std::optional<std::uint64_t> before;
  std::optional<std::uint64_t> n;
  std::optional<bool> history;

  bool operator==(const RawWindowRequest&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = RawWindowRequest;
    return json::record<R>("RawWindowRequest",
                           json::array_at_least(1),
                           json::field("channel", &R::channel),
                           json::field("before", &R::before, json::omit_if_absent),
                           json::field("n", &R::n, json::omit_if_absent),
                           json::field("history", &R::history, json::omit_if_absent));
  }
};

}  // namespace tessaline_ui_contract::ops::sessions

// Compiled once, in sessions_queries.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::SessionReadQuery);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::SessionTranscriptRequest);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::RawWindowRequest);
