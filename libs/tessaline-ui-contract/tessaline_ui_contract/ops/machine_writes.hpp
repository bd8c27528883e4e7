#pragma once

// The answers of the machine-level writes: `MachineMutationOf`, the shape of
// `MachineMutation` (the one answer of the sixteen writes of agents,
// settings, schedules and flows), and `SessionSettingsWrite` (the answer of
// "sessions/settings.save" and "sessions/sleep_after").
//
// `MachineMutation` carries the touched object in the form of its own read
// record: a `PublicAgent`, a `schedules::ScheduleRead`, a
// `flows::FlowDefinition` or a `flows::FlowRunRead`. Its shape is declared
// over the three records of other families, so that its rules can be tested
// apart from theirs.
//
// Whoever observes a write passes a successful answer on unread.

#include <optional>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "tessaline_ui_contract/ops/flows_definitions.hpp"
#include "tessaline_ui_contract/ops/flows_runs.hpp"
#include "tessaline_ui_contract/ops/machine_agents.hpp"
#include "tessaline_ui_contract/ops/schedules_reads.hpp"

namespace tessaline_ui_contract::ops::machine {

// What a write touched: the machine's identifier for it, its word for what
// happened, and any of four parts, each the touched object as its read
// record. The record ties no part to an operation. The contract fixes the
// words of "flows/run" only: "queued" (the new run in `run`) and
// "already_active" (the active run in `run`); the flow pages count anything
// else, or a missing `run`, as an incomplete answer, and likewise a
// "flows/save" answer without `flow`.
//
// Every key is written, null when absent. As an array: the identifier, then
// up to five more values.
template <class Schedule, class Flow, class Run>
struct MachineMutationOf {
  std::string id;
  std::optional<std::string> outcome;
  std::optional<PublicAgent> agent;
  std::optional<Schedule> schedule;
  std::optional<Flow> flow;
  std::optional<Run> run;

  bool operator==(const MachineMutationOf&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = MachineMutationOf;
    return json::record<R>("MachineMutation",
                           json::array_at_least(1),
                           json::field("id", &R::id),
                           json::field("outcome", &R::outcome, json::null_if_absent),
                           json::field("agent", &R::agent, json::null_if_absent),
                           json::field("schedule", &R::schedule, json::null_if_absent),
                           json::field("flow", &R::flow, json::null_if_absent),
                           json::field("run", &R::run, json::null_if_absent));
  }
};

// The one answer of the sixteen machine-level writes.
using MachineMutation = MachineMutationOf<schedules::ScheduleRead, flows::FlowDefinition, flows::FlowRunRead>;

// The outcome words of "flows/run" that the flow pages accept.
inline constexpr std::string_view RUN_QUEUED = "queued";
inline constexpr std::string_view RUN_ALREADY_ACTIVE = "already_active";

// What a write of a session's own settings did. The words of `outcome` and
// the text of `message` are the machine's. Every key is written, null when
// absent; as an array: the channel, then up to two more values.
struct SessionSettingsWrite {
  std::string channel;
  std::optional<std::string> outcome;
  std::optional<std::string> message;

  bool operator==(const SessionSettingsWrite&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SessionSettingsWrite;
    return json::record<R>("SessionSettingsWrite",
                           json::array_at_least(1),
                           json::field("channel", &R::channel),
                           json::field("outcome", &R::outcome, json::null_if_absent),
                           json::field("message", &R::message, json::null_if_absent));
  }
};

}  // namespace tessaline_ui_contract::ops::machine

// Compiled once, in machine_writes.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::machine::SessionSettingsWrite);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::machine::MachineMutation);
