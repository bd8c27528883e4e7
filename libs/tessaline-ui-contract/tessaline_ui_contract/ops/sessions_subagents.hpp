#pragma once

// A session's subagents, teammates and background tasks: `SubagentRow` and
// `TaskRow`, the answers of "sessions/activity" (`SessionActivity`) and
// "sessions/subagents" (`SessionSubagents`), and one window of a subagent's
// transcript (`SubagentTranscriptRead`).
//
// Status words ("Running", "Idle", "Failed", "Done", "Stopped", compared
// with their capital letter) and times are carried as text; only the pages
// that draw these rows hold them to their vocabularies.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"

namespace tessaline_ui_contract::ops::sessions {

// One subagent or teammate of a session. `id` is the `agent` of the subagent
// reads. Every key is written, null when absent.
struct SubagentRow {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> agent_type;
  std::optional<std::string> description;
  std::optional<std::string> model;
  std::optional<bool> teammate;  // true for a teammate, false for a subagent
  std::optional<std::string> status;
  std::optional<std::string> started;
  std::optional<std::string> last_activity;

  bool operator==(const SubagentRow&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SubagentRow;
    return json::record<R>("SubagentRow",
                           json::array_at_least(1),
                           json::field("id", &R::id),
                           json::field("name", &R::name, json::null_if_absent),
                           json::field("agent_type", &R::agent_type, json::null_if_absent),
                           json::field("description", &R::description, json::null_if_absent),
                           json::field("model", &R::model, json::null_if_absent),
                           json::field("teammate", &R::teammate, json::null_if_absent),
                           json::field("status", &R::status, json::null_if_absent),
                           json::field("started", &R::started, json::null_if_absent),
                           json::field("last_activity", &R::last_activity, json::null_if_absent));
  }
};

// One background task a session's agent started ("shell" or "monitor").
// Every key is written, null when absent.
struct TaskRow {
  std::string id;
  std::optional<std::string> kind;
  std::optional<std::string> label;
  std::optional<std::string> status;
  std::optional<std::string> started;
  std::optional<std::string> finished;

  bool operator==(const TaskRow&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = TaskRow;
    return json::record<R>("TaskRow",
                           json::array_at_least(1),
                           json::field("id", &R::id),
                           json::field("kind", &R::kind, json::null_if_absent),
                           json::field("label", &R::label, json::null_if_absent),
                           json::field("status", &R::status, json::null_if_absent),
                           json::field("started", &R::started, json::null_if_absent),
                           json::field("finished", &R::finished, json::null_if_absent));
  }
};

// The answer of "sessions/activity": what a session runs now, with the facts
// needed to show it. Every key is written, null when absent; an empty list
// stays an empty list.
struct SessionActivity {
  std::string channel;
  // Whether the session's agent program reports subagents and tasks at all.
  std::optional<bool> reported;
  std::optional<std::string> harness_name;
  std::optional<bool> busy;
  std::optional<std::int32_t> utc_offset_seconds;
  std::optional<std::vector<SubagentRow>> subagents;
  std::optional<std::vector<TaskRow>> tasks;

  bool operator==(const SessionActivity&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SessionActivity;
    return json::record<R>("SessionActivity",
                           json::array_at_least(1),
                           json::field("channel", &R::channel),
                           json::field("reported", &R::reported, json::null_if_absent),
                           json::field("harness_name", &R::harness_name, json::null_if_absent),
                           json::field("busy", &R::busy, json::null_if_absent),
                           json::field("utc_offset_seconds", &R::utc_offset_seconds, json::null_if_absent),
                           json::field("subagents", &R::subagents, json::null_if_absent),
                           json::field("tasks", &R::tasks, json::null_if_absent));
  }
};

// The answer of "sessions/subagents": the two lists without the surrounding facts.
struct SessionSubagents {
  std::string channel;
  std::optional<std::vector<SubagentRow>> subagents;
  std::optional<std::vector<TaskRow>> tasks;

  bool operator==(const SessionSubagents&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SessionSubagents;
    return json::record<R>("SessionSubagents",
                           json::array_at_least(1),
                           json::field("channel", &R::channel),
                           json::field("subagents", &R::subagents, json::null_if_absent),
                           json::field("tasks", &R::tasks, json::null_if_absent));
  }
};

// The answer of "sessions/subagent_transcript": a window of one subagent's
// transcript, element i of `events` standing at index `start` + i. Every key
// is written, null when absent, except "log_context", which is left out.
struct SubagentTranscriptRead {
  std::string channel;
  std::string agent;  // the subagent's `id`
  // Each event kept whole; an element may itself be JSON null.
  std::optional<std::vector<json::Value>> events;
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> start;
  std::optional<std::uint64_t> end;
  std::optional<SubagentRow> subagent;
  std::optional<std::int32_t> utc_offset_seconds;
  // The side table the event rows consult; never holds a JSON null.
  std::optional<json::Value> log_context;

  bool operator==(const SubagentTranscriptRead&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SubagentTranscriptRead;
    return json::record<R>("SubagentTranscriptRead",
                           json::array_at_least(2),
                           json::field("channel", &R::channel),
                           json::field("agent", &R::agent),
                           json::field("events", &R::events, json::null_if_absent),
                           json::field("total", &R::total, json::null_if_absent),
                           json::field("start", &R::start, json::null_if_absent),
                           json::field("end", &R::end, json::null_if_absent),
                           json::field("subagent", &R::subagent, json::null_if_absent),
                           json::field("utc_offset_seconds", &R::utc_offset_seconds, json::null_if_absent),
                           json::field("log_context", &R::log_context, json::omit_if_absent));
  }
};

}  // namespace tessaline_ui_contract::ops::sessions

// Compiled once, in sessions_subagents.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::SubagentRow);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::TaskRow);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::SessionActivity);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::SessionSubagents);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::SubagentTranscriptRead);
