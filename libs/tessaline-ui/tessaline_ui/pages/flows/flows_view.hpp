#pragma once

// The flow pages' view records: a machine's flow records leave almost every
// field optional, so each is first turned into one of these, in which every
// field a page draws is present and every time is parsed. A record that
// lacks a field a page draws (or whose time or status word cannot be read)
// converts to the one `missing_facts` failure, whatever the field was.
//
// Beside them: `category`, the class of a node type that the graph colours,
// and `status_pill`, a status word as a coloured badge.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.hpp"
#include "markup/markup.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ops/flows_definitions.hpp"
#include "tessaline_ui_contract/ops/flows_runs.hpp"

namespace tessaline_ui::pages::flows {

// An instant in UTC. Microseconds reach every year RFC 3339 can write.
using Instant = std::chrono::sys_time<std::chrono::microseconds>;

template <class T>
using Facts = std::expected<T, tessaline_ui_contract::PortError>;

// The one failure of every flow read that lacks a field a page draws: code
// `refused` (so 403), with its fixed two lines.
tessaline_ui_contract::PortError missing_facts();

// One node of a flow as the pages draw it.
struct Node {
  std::string id;         // the key edges find the node by
  std::string node_type;  // the machine's kind word
  std::string label;
  std::string node_key;
  json::Value config;  // null when the machine sent none
  double x = 0;        // top-left corner on the saved canvas
  double y = 0;
  std::optional<std::pair<double, double>> size;  // width, height
};

// One edge of a flow as the pages draw it.
struct Edge {
  std::string source;  // node ids
  std::string target;
  std::string edge_type;                     // "session" is drawn apart
  std::optional<std::string> source_handle;  // the edge's label
};

// One flow as the pages draw it.
struct Flow {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::vector<std::string> tags;
  std::vector<Node> nodes;
  std::vector<Edge> edges;
  std::optional<double> max_cost_usd;
  std::optional<std::int64_t> timeout_secs;
  std::optional<std::int32_t> concurrency_limit;
  std::string on_error;  // the machine's failure policy word
  Instant updated_at;
};

// The states of a run, each with its one lower-case word.
enum class RunStatus : std::uint8_t { queued, running, completed, failed, aborted };
// The states of a node within a run.
enum class NodeStatus : std::uint8_t { pending, running, completed, failed, skipped };

std::string_view word(RunStatus status);
std::string_view word(NodeStatus status);

// One run of a flow as the pages draw it.
struct Run {
  std::string id;
  std::string flow_name;
  RunStatus status = RunStatus::queued;
  std::optional<std::string> error;
  double total_cost_usd = 0;
  std::int64_t total_tokens_in = 0;
  std::int64_t total_tokens_out = 0;
  Instant created_at;
  std::optional<Instant> started_at;
  std::optional<Instant> completed_at;
};

// One node's result within a run as the pages draw it.
struct NodeResult {
  std::string node_key;
  std::string node_type;
  NodeStatus status = NodeStatus::pending;
  std::int32_t level = 0;
  std::int64_t duration_ms = 0;
  double cost_usd = 0;
  std::optional<std::string> channel;  // the session the node ran in
  std::optional<std::string> error;
  std::optional<json::Value> output;
};

Facts<Flow> flow_of(const tessaline_ui_contract::ops::flows::FlowDefinition& flow);
Facts<Run> run_of(const tessaline_ui_contract::ops::flows::FlowRunRead& run);
Facts<NodeResult> result_of(const tessaline_ui_contract::ops::flows::FlowNodeResultRead& result);

// The instant an RFC 3339 text names (its offset applied); the failure when
// the text is absent or not RFC 3339.
Facts<Instant> at(const std::optional<std::string>& text);
// The run state of exactly one of the five words; the failure otherwise.
Facts<RunStatus> run_status(const std::optional<std::string>& text);
// The node state of exactly one of the five words; none otherwise.
std::optional<NodeStatus> node_status(std::string_view text);

// The class of a node type ("control", "tessaline", "session", "data",
// "orchestration", "evaluation", "runtime"), compared exactly; none for a
// type outside the table.
std::optional<std::string_view> category(std::string_view node_type);

// A status word as the component badge, its variant chosen by the word
// lower-cased (success, warning, danger, outline, else secondary), the word
// shown as it was given.
markup::Markup status_pill(std::string_view word);

// The component library's empty-state block with this sentence as its
// description, and no title, icon or action of its own.
markup::Markup empty_state(std::string_view sentence);

// The whole seconds from `from` to `now`, rounded toward zero; 0 when `from`
// lies after `now`.
std::uint64_t seconds_since(Instant from, Instant now);

}  // namespace tessaline_ui::pages::flows
