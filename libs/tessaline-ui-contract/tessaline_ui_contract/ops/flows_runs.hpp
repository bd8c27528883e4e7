#pragma once

// Flow runs: one run (`FlowRunRead`), the result of each node of a run
// (`FlowNodeResultRead`), one entry of a run's event log (`FlowEventRead`),
// the answers that carry them ("flows/runs", "flows/run.read",
// "flows/run.events") and the body that starts a run, `FlowLaunchRequest`.
//
// Every key of the answer records is always written, null when absent; an
// absent list (null) differs from an empty one ([]). In the positional form
// the optional values may be left off the end. Words for states, kinds and
// times are the machine's and are carried as they come. The flow pages take
// a run's value form (`json::to_value`), whose keys are in byte order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "tessaline_ui_contract/ops/machine_ids.hpp"

namespace tessaline_ui_contract::ops::flows {

// One run of a flow. Only "id" is required. The states in use are "queued",
// "running", "completed", "failed" and "aborted"; any word is carried.
struct FlowRunRead {
  std::string id;
  std::optional<std::string> flow_id;
  std::optional<std::string> flow_name;
  std::optional<std::string> status;
  // The flow as kept with the run, and the run's variables; JSON null reads
  // as absent.
  std::optional<json::Value> flow_snapshot;
  std::optional<json::Value> variables;
  std::optional<double> total_cost_usd;  // a non-finite cost is written null
  std::optional<std::int64_t> total_tokens_in;
  std::optional<std::int64_t> total_tokens_out;
  std::optional<std::string> error;
  std::optional<std::string> started_at;
  std::optional<std::string> completed_at;
  std::optional<std::string> created_at;

  bool operator==(const FlowRunRead&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = FlowRunRead;
    return json::record<R>("FlowRunRead",
                           json::array_at_least(1),
                           json::field("id", &R::id),
                           json::field("flow_id", &R::flow_id, json::null_if_absent),
                           json::field("flow_name", &R::flow_name, json::null_if_absent),
                           json::field("status", &R::status, json::null_if_absent),
                           json::field("flow_snapshot", &R::flow_snapshot, json::null_if_absent),
                           json::field("variables", &R::variables, json::null_if_absent),
                           json::field("total_cost_usd", &R::total_cost_usd, json::null_if_absent),
                           json::field("total_tokens_in", &R::total_tokens_in, json::null_if_absent),
                           json::field("total_tokens_out", &R::total_tokens_out, json::null_if_absent),
                           json::field("error", &R::error, json::null_if_absent),
                           json::field("started_at", &R::started_at, json::null_if_absent),
                           json::field("completed_at", &R::completed_at, json::null_if_absent),
                           json::field("created_at", &R::created_at, json::null_if_absent));
  }
};

// The result of one node of a run. Only "id" is required. The node states in
// use are "pending", "running", "completed", "failed" and "skipped".
struct FlowNodeResultRead {
  std::string id;
  std::optional<std::string> run_id;
  std::optional<std::string> node_id;
  std::optional<std::string> node_key;
  std::optional<std::string> node_type;
  std::optional<std::string> status;
  std::optional<std::int32_t> level;  // the level of the run the node ran in
  std::optional<json::Value> output;
  std::optional<std::string> error;
  std::optional<double> cost_usd;
  std::optional<std::int64_t> tokens_in;
  std::optional<std::int64_t> tokens_out;
  std::optional<std::int64_t> duration_ms;
  std::optional<std::string> channel;  // the session the node ran in
  std::optional<std::string> agent_name;
  std::optional<std::string> started_at;
  std::optional<std::string> completed_at;

  bool operator==(const FlowNodeResultRead&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = FlowNodeResultRead;
    return json::record<R>("FlowNodeResultRead",
                           json::array_at_least(1),
                           json::field("id", &R::id),
                           json::field("run_id", &R::run_id, json::null_if_absent),
                           json::field("node_id", &R::node_id, json::null_if_absent),
                           json::field("node_key", &R::node_key, json::null_if_absent),
                           json::field("node_type", &R::node_type, json::null_if_absent),
                           json::field("status", &R::status, json::null_if_absent),
                           json::field("level", &R::level, json::null_if_absent),
                           json::field("output", &R::output, json::null_if_absent),
                           json::field("error", &R::error, json::null_if_absent),
                           json::field("cost_usd", &R::cost_usd, json::null_if_absent),
                           json::field("tokens_in", &R::tokens_in, json::null_if_absent),
                           json::field("tokens_out", &R::tokens_out, json::null_if_absent),
                           json::field("duration_ms", &R::duration_ms, json::null_if_absent),
                           json::field("channel", &R::channel, json::null_if_absent),
                           json::field("agent_name", &R::agent_name, json::null_if_absent),
                           json::field("started_at", &R::started_at, json::null_if_absent),
                           json::field("completed_at", &R::completed_at, json::null_if_absent));
  }
};

// One entry of a run's event log. Nothing is required: {} is an event with
// every field absent.
struct FlowEventRead {
  std::optional<std::string> run_id;
  std::optional<std::int64_t> seq;  // the event's sequence number in its run
  std::optional<std::string> at;
  std::optional<std::string> event_type;
  std::optional<std::string> node_id;
  std::optional<json::Value> payload;

  bool operator==(const FlowEventRead&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = FlowEventRead;
    return json::record<R>("FlowEventRead",
                           json::array_any_length,
                           json::field("run_id", &R::run_id, json::null_if_absent),
                           json::field("seq", &R::seq, json::null_if_absent),
                           json::field("at", &R::at, json::null_if_absent),
                           json::field("event_type", &R::event_type, json::null_if_absent),
                           json::field("node_id", &R::node_id, json::null_if_absent),
                           json::field("payload", &R::payload, json::null_if_absent));
  }
};

// The answer of "flows/runs": the runs of one flow.
struct FlowRunsRead {
  std::optional<std::vector<FlowRunRead>> runs;

  bool operator==(const FlowRunsRead&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = FlowRunsRead;
    return json::record<R>("FlowRunsRead", json::array_any_length, json::field("runs", &R::runs, json::null_if_absent));
  }
};

// The answer of "flows/run.read": one run with the result of each node. The
// run may be absent while results are present.
struct FlowRunDetail {
  std::optional<FlowRunRead> run;
  std::optional<std::vector<FlowNodeResultRead>> results;

  bool operator==(const FlowRunDetail&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = FlowRunDetail;
    return json::record<R>("FlowRunDetail",
                           json::array_any_length,
                           json::field("run", &R::run, json::null_if_absent),
                           json::field("results", &R::results, json::null_if_absent));
  }
};

// The answer of "flows/run.events": one page of a run's event log, and the
// position to send as the next request's "after" to continue it.
struct FlowEventsRead {
  std::optional<std::vector<FlowEventRead>> events;
  std::optional<std::int64_t> next_after;

  bool operator==(const FlowEventsRead&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = FlowEventsRead;
    return json::record<R>("FlowEventsRead",
                           json::array_any_length,
                           json::field("events", &R::events, json::null_if_absent),
                           json::field("next_after", &R::next_after, json::null_if_absent));
  }
};

}  // namespace tessaline_ui_contract::ops::flows

namespace tessaline_ui_contract::ops::machine {

// The body of "flows/run": the flow to run, checked by the identifier rule
// when the relay router reads it, and the run's variables. Unlike the answer
// records, the variables are a plain JSON value: a missing key and null both
// read as null, and the key is always written, null included. An array holds
// the id and, possibly left off, the variables.
struct FlowLaunchRequest {
  std::string id;
  json::Value variables;

  bool operator==(const FlowLaunchRequest&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = FlowLaunchRequest;
    return json::record<R>("FlowLaunchRequest",
                           json::array_at_least(1),
                           json::field("id", &R::id, json::required, check_short),
                           json::field("variables", &R::variables, json::defaulted));
  }
};

}  // namespace tessaline_ui_contract::ops::machine

namespace tessaline_ui_contract::ops::flows {
// The launch body belongs to the machine requests; flow code may name it here.
using machine::FlowLaunchRequest;
}  // namespace tessaline_ui_contract::ops::flows

// Compiled once, in flows_runs.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::flows::FlowRunRead);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::flows::FlowNodeResultRead);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::flows::FlowEventRead);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::flows::FlowRunsRead);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::flows::FlowRunDetail);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::flows::FlowEventsRead);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::machine::FlowLaunchRequest);
