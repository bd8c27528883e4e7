// The flow pages' view records and their conversions.

#include "tessaline_ui/pages/flows/flows_view.hpp"

#include <array>
#include <initializer_list>

#include "json/date_time.hpp"
#include "tarnel_ui/primitives/display.hpp"
#include "web_text/ascii.hpp"

namespace tessaline_ui::pages::flows {

namespace contract = tessaline_ui_contract;
namespace records = contract::ops::flows;
namespace badge = tarnel_ui::primitives::badge;

namespace {

// The order must match `RunStatus`: `word` indexes this table by the enum's value and `run_status`
// casts the index back. Index 2 is "completed" on both sides. A new state needs its place in both.
constexpr std::array<std::string_view, 5> RUN_WORDS = {"queued", "running", "completed", "failed", "aborted"};
// The same pairing with `NodeStatus`, used by `word` and `node_status`.
constexpr std::array<std::string_view, 5> NODE_WORDS = {"pending", "running", "completed", "failed", "skipped"};

std::unexpected<contract::PortError> missing() { return std::unexpected(missing_facts()); }

// The type, label, key and both coordinates are required; the first one absent fails the node.
// Config and size may be missing.
Facts<Node> node_of(const records::FlowNodeRead& node) {
  if (!node.node_type || !node.label || !node.node_key) return missing();
  if (!node.position || !node.position->x || !node.position->y) return missing();
  Node out;
  out.id = node.id;
  out.node_type = *node.node_type;
  out.label = *node.label;
  out.node_key = *node.node_key;
  // A missing config becomes JSON null and does not fail the node.
  out.config = node.config.value_or(json::Value());
  out.x = *node.position->x;
  out.y = *node.position->y;
  // No size at all is accepted, but a size with only a width or only a height fails the node.
  if (node.size) {
    if (!node.size->width || !node.size->height) return missing();
    out.size = std::pair(*node.size->width, *node.size->height);
  }
  return out;
}

// Only the source handle may be absent. The ends are copied as ids, without checking that the flow
// has such nodes.
Facts<Edge> edge_of(const records::FlowEdgeRead& edge) {
  if (!edge.source || !edge.target || !edge.edge_type) return missing();
  return Edge{*edge.source, *edge.target, *edge.edge_type, edge.source_handle};
}

}  // namespace

contract::PortError missing_facts() {
  return contract::PortError{
      contract::ErrorCode::refused,
      contract::ErrorLines{
          "This machine sent an incomplete flow, so this page can't be shown. Update the Tessaline on that "
          "machine, then reload this page.",
          "missing_facts; cause: a flows read returned a flow, node, edge, run or result without a field the page "
          "draws; fix: update the machine's Tessaline so the flows operations send every field"}};
}

// The index is not range-checked, so the status must be one of the named enumerators.
std::string_view word(RunStatus status) { return RUN_WORDS[static_cast<std::size_t>(status)]; }
std::string_view word(NodeStatus status) { return NODE_WORDS[static_cast<std::size_t>(status)]; }

Facts<Instant> at(const std::optional<std::string>& text) {
  if (!text) return missing();
  const auto read = json::read_date_time(*text);
  if (!read) return missing();
  // Both parts are brought to microseconds before they are added. Finer digits are cut off, not
  // rounded: a fraction of 0.1234567 seconds gives 123456 microseconds.
  return std::chrono::time_point_cast<std::chrono::microseconds>(read->seconds) +
         std::chrono::duration_cast<std::chrono::microseconds>(read->fraction);
}

// The comparison is case-sensitive, so "Running" fails just as an absent text does.
Facts<RunStatus> run_status(const std::optional<std::string>& text) {
  if (text) {
    for (std::size_t i = 0; i < RUN_WORDS.size(); ++i) {
      if (*text == RUN_WORDS[i]) return static_cast<RunStatus>(i);
    }
  }
  return missing();
}

// An unknown word gives an empty result, not a failure; `result_of` turns it into one.
std::optional<NodeStatus> node_status(std::string_view text) {
  for (std::size_t i = 0; i < NODE_WORDS.size(); ++i) {
    if (text == NODE_WORDS[i]) return static_cast<NodeStatus>(i);
  }
  return std::nullopt;
}

// All or nothing: a single node or edge that cannot be converted fails the whole flow, and its
// error is handed on.
Facts<Flow> flow_of(const records::FlowDefinition& flow) {
  // Only absence fails here; empty lists of tags, nodes or edges pass. `settings` is tested before
  // `on_error` is read through it.
  if (!flow.tags || !flow.nodes || !flow.edges || !flow.settings || !flow.settings->on_error) return missing();
  auto updated = at(flow.updated_at);
  if (!updated) return std::unexpected(std::move(updated.error()));
  Flow out;
  out.id = flow.id;
  out.name = flow.name;
  out.description = flow.description;
  out.tags = *flow.tags;
  out.nodes.reserve(flow.nodes->size());
  for (const auto& node : *flow.nodes) {
    auto view = node_of(node);
    if (!view) return std::unexpected(std::move(view.error()));
    out.nodes.push_back(std::move(*view));
  }
  out.edges.reserve(flow.edges->size());
  for (const auto& edge : *flow.edges) {
    auto view = edge_of(edge);
    if (!view) return std::unexpected(std::move(view.error()));
    out.edges.push_back(std::move(*view));
  }
  // The three limits stay optional, so an absent limit remains distinct from a limit of zero.
  out.max_cost_usd = flow.settings->max_cost_usd;
  out.timeout_secs = flow.settings->timeout_secs;
  out.concurrency_limit = flow.settings->concurrency_limit;
  out.on_error = *flow.settings->on_error;
  out.updated_at = *updated;
  return out;
}

// The name, the totals, the status and the creation time are required. Totals of zero count as
// present.
Facts<Run> run_of(const records::FlowRunRead& run) {
  if (!run.flow_name || !run.total_cost_usd || !run.total_tokens_in || !run.total_tokens_out) return missing();
  auto status = run_status(run.status);
  if (!status) return std::unexpected(std::move(status.error()));
  auto created = at(run.created_at);
  if (!created) return std::unexpected(std::move(created.error()));
  Run out;
  out.id = run.id;
  out.flow_name = *run.flow_name;
  out.status = *status;
  out.error = run.error;
  out.total_cost_usd = *run.total_cost_usd;
  out.total_tokens_in = *run.total_tokens_in;
  out.total_tokens_out = *run.total_tokens_out;
  out.created_at = *created;
  // `at` fails on absent text, so the start and completion times are converted only when the
  // machine sent them. A time that was sent but cannot be read still fails the run.
  if (run.started_at) {
    auto started = at(run.started_at);
    if (!started) return std::unexpected(std::move(started.error()));
    out.started_at = *started;
  }
  if (run.completed_at) {
    auto completed = at(run.completed_at);
    if (!completed) return std::unexpected(std::move(completed.error()));
    out.completed_at = *completed;
  }
  return out;
}

// Six fields must be present, among them the level, duration and cost, where a value of zero is
// accepted. The channel, error and output are passed on as they came, absent or not.
Facts<NodeResult> result_of(const records::FlowNodeResultRead& result) {
  if (!result.node_key || !result.node_type || !result.status || !result.level || !result.duration_ms ||
      !result.cost_usd) {
    return missing();
  }
  const auto status = node_status(*result.status);
  // A status word outside the table ends in the same failure as a missing one.
  if (!status) return missing();
  NodeResult out;
  out.node_key = *result.node_key;
  out.node_type = *result.node_type;
  out.status = *status;
  out.level = *result.level;
  out.duration_ms = *result.duration_ms;
  out.cost_usd = *result.cost_usd;
  out.channel = result.channel;
  out.error = result.error;
  out.output = result.output;
  return out;
}

// The view returned points into string literals, so it stays valid after the call. "agent" gives
// "session", while "Agent" gives none.
std::optional<std::string_view> category(std::string_view node_type) {
  struct Kind {
    std::string_view type;
    std::string_view category;
  };
  // Keep the size equal to the number of rows. Too many rows do not compile; too few leave blank
  // rows at the end, and an empty node type would match one and get an empty category.
  static constexpr std::array<Kind, 26> KINDS = {{
      {"gate", "control"},
      {"loop", "control"},
      {"race", "control"},
      {"router", "control"},
      {"parallel", "control"},
      {"fork", "tessaline"},
      {"note", "tessaline"},
      {"vault", "tessaline"},
      {"scratchpad", "tessaline"},
      {"continuation", "tessaline"},
      {"cross_prompt", "tessaline"},
      {"agent", "session"},
      {"prompt", "session"},
      {"api_call", "session"},
      {"merge", "data"},
      {"source", "data"},
      {"output", "data"},
      {"transform", "data"},
      {"watch", "orchestration"},
      {"human", "orchestration"},
      {"subflow", "orchestration"},
      {"schedule", "orchestration"},
      {"judge", "evaluation"},
      {"assert", "evaluation"},
      {"compare", "evaluation"},
      {"harness", "runtime"},
  }};
  for (const Kind& kind : KINDS) {
    if (kind.type == node_type) return kind.category;
  }
  return std::nullopt;
}

// Only the comparison uses the lower-cased copy: "Failed" picks the danger variant and is still
// shown as "Failed".
markup::Markup status_pill(std::string_view text) {
  const std::string lower = web_text::ascii_lowered(text);
  auto among = [&](std::initializer_list<std::string_view> words) {
    for (std::string_view w : words) {
      if (lower == w) return true;
    }
    return false;
  };
  // Words in none of the lists keep this variant, such as "queued" and "pending".
  badge::Variant variant = badge::Variant::Secondary;
  if (among({"ok", "active", "running", "enabled", "completed"})) {
    variant = badge::Variant::Success;
  } else if (among({"busy", "starting"})) {
    variant = badge::Variant::Warning;
  } else if (among({"error", "failed", "timeout"})) {
    variant = badge::Variant::Danger;
  } else if (among({"closed", "aborted", "skipped", "archived", "historical"})) {
    variant = badge::Variant::Outline;
  }
  return badge::render({.label = std::string(text), .variant = variant});
}

markup::Markup empty_state(std::string_view sentence) {
  return tarnel_ui::primitives::empty_state::render({.description = std::string(sentence)});
}

std::uint64_t seconds_since(Instant from, Instant now) {
  // Without this check a negative difference would turn into a huge number in the unsigned cast.
  // Otherwise the fraction is dropped: 2.9 seconds give 2.
  if (from >= now) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - from).count());
}

}  // namespace tessaline_ui::pages::flows
