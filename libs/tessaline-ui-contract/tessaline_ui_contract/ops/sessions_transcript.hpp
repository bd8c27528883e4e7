#pragma once

// One window of a session's transcript, the answer of "sessions/transcript"
// and "sessions/raw_window" (`SessionTranscript`), with what the machine left
// out of a chat window (`ChatTrimmed`).
//
// A raw window is `start`, `end` and `events` (element i stands at
// transcript index `start` + i) with the log context that draws them; a chat
// window is the turns with the facts a chat page draws beside them. Only the
// channel is required, so one answer may carry either kind or both.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "tessaline_ui_contract/ops/shared_facts.hpp"

namespace tessaline_ui_contract::ops::sessions {

// How much the machine left out of a chat window. Both counts are required.
struct ChatTrimmed {
  std::uint64_t turns_dropped = 0;
  std::uint64_t strings_cut = 0;

  bool operator==(const ChatTrimmed&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = ChatTrimmed;
    return json::record<R>("ChatTrimmed",
                           json::array_with_all_fields,
                           json::field("turns_dropped", &R::turns_dropped),
                           json::field("strings_cut", &R::strings_cut));
  }
};

// A window of a session's transcript. Five keys are always written
// (`channel`, then `status`, `utc_offset_seconds`, `replayable` and
// `pending`, null when absent); every other key only with a value. Free JSON
// values are kept whole (their object members come out sorted by key) and
// never hold a JSON null at the top: null reads as absent. Elements of the
// free lists are kept as they came, JSON null included.
struct SessionTranscript {
  using Values = std::vector<json::Value>;
  // A kind and its count.
  using KindCount = std::tuple<std::string, std::uint64_t>;

  std::string channel;
  std::optional<std::string> status;
  std::optional<std::int32_t> utc_offset_seconds;
  std::optional<bool> replayable;
  std::optional<std::uint64_t> total;  // events in the whole transcript
  std::optional<std::uint64_t> start;
  std::optional<std::uint64_t> end;
  std::optional<Values> events;
  std::optional<json::Value> log_context;
  std::optional<Values> receipts;
  std::optional<Values> pending;
  std::optional<json::Value> last_prompt;
  std::optional<Values> touched;
  std::optional<json::Value> record;
  std::optional<bool> working;
  std::optional<std::uint64_t> live_turn;
  std::optional<std::uint64_t> turn_count;
  std::optional<std::uint64_t> window_start;
  std::optional<std::uint64_t> window_end;
  std::optional<std::uint64_t> page;
  std::optional<std::uint64_t> transcript_total;
  std::optional<Values> turns;
  std::optional<Values> held;
  std::optional<Values> account_notices;
  std::optional<Values> undelivered;
  std::optional<GoalFact> goal;
  std::optional<ChatTrimmed> trimmed;
  std::optional<std::vector<KindCount>> kinds;

  bool operator==(const SessionTranscript&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SessionTranscript;
    return json::record<R>("SessionTranscript",
                           json::array_at_least(1),
                           json::field("channel", &R::channel),
                           json::field("status", &R::status, json::null_if_absent),
                           json::field("utc_offset_seconds", &R::utc_offset_seconds, json::null_if_absent),
                           json::field("replayable", &R::replayable, json::null_if_absent),
                           json::field("total", &R::total, json::omit_if_absent),
                           json::field("start", &R::start, json::omit_if_absent),
                           json::field("end", &R::end, json::omit_if_absent),
                           json::field("events", &R::events, json::omit_if_absent),
                           json::field("log_context", &R::log_context, json::omit_if_absent),
                           json::field("receipts", &R::receipts, json::omit_if_absent),
                           json::field("pending", &R::pending, json::null_if_absent),
                           json::field("last_prompt", &R::last_prompt, json::omit_if_absent),
                           json::field("touched", &R::touched, json::omit_if_absent),
                           json::field("record", &R::record, json::omit_if_absent),
                           json::field("working", &R::working, json::omit_if_absent),
                           json::field("live_turn", &R::live_turn, json::omit_if_absent),
                           json::field("turn_count", &R::turn_count, json::omit_if_absent),
                           json::field("window_start", &R::window_start, json::omit_if_absent),
                           json::field("window_end", &R::window_end, json::omit_if_absent),
                           json::field("page", &R::page, json::omit_if_absent),
                           json::field("transcript_total", &R::transcript_total, json::omit_if_absent),
                           json::field("turns", &R::turns, json::omit_if_absent),
                           json::field("held", &R::held, json::omit_if_absent),
                           json::field("account_notices", &R::account_notices, json::omit_if_absent),
                           json::field("undelivered", &R::undelivered, json::omit_if_absent),
                           json::field("goal", &R::goal, json::omit_if_absent),
                           json::field("trimmed", &R::trimmed, json::omit_if_absent),
                           json::field("kinds", &R::kinds, json::omit_if_absent));
  }
};

}  // namespace tessaline_ui_contract::ops::sessions

// Compiled once, in sessions_transcript.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::ChatTrimmed);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::SessionTranscript);
