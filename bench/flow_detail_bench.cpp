// A flow's detail page for a flow of 1,000 nodes and 1,500 edges with 20
// runs: the handler's whole work after the machine's answers are in (the
// view records, the graph, the node and run tables, the document), next to
// writing the "flows/read" answer of that flow as JSON alone, in the same
// run. The machine answers in the process, so no time goes to a socket.
// The counters give each side's bytes.
//
//   build/bench/flow_detail_bench

#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "json/record.hpp"
#include "tessaline_ui/pages/flows/flows_pages.hpp"
#include "standing_port.hpp"

namespace {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace records = contract::ops::flows;
namespace pages = tessaline_ui::pages::flows;

constexpr int NODES = 1000;
constexpr int EDGES = 1500;
constexpr int RUNS = 20;

// The large flow's read and its runs, as the machine answers them.
struct Flow {
  records::FlowRead read;
  records::FlowRunsRead runs;
};

// The flow: nodes of every category in a grid of levels, each edge from one
// level to the next, configurations as an editor writes them.
Flow large_flow() {
  static const std::vector<std::string> kinds = {
      "prompt", "agent", "gate", "transform", "merge", "judge", "subflow", "router", "note", "harness"};
  Flow out;
  records::FlowDefinition flow;
  flow.id = "flow-large";
  flow.name = "A large flow";
  flow.description = "One thousand nodes over fifty levels.";
  flow.tags = std::vector<std::string>{"bench", "large"};
  flow.settings = records::FlowSettingsRead{10.0, 7200, 4, "continue"};
  flow.updated_at = "2025-06-01T10:00:00Z";
  flow.nodes.emplace();
  for (int i = 0; i < NODES; ++i) {
    records::FlowNodeRead node;
    node.id = "n" + std::to_string(i);
    node.node_type = kinds[static_cast<std::size_t>(i) % kinds.size()];
    node.label = "Step " + std::to_string(i);
    node.node_key = "step_" + std::to_string(i);
    node.config =
        json::Value::object({{"prompt", "Summarise the findings of step " + std::to_string(i) + " for the next level."},
                             {"model", "claude-sonnet-4"}});
    node.position = records::FlowPoint{(i / 20) * 240.0, (i % 20) * 96.0};
    node.size = records::FlowSize{180.0, 64.0};
    flow.nodes->push_back(std::move(node));
  }
  flow.edges.emplace();
  for (int i = 0; i < EDGES; ++i) {
    const int from = i % (NODES - 20);
    const int to = from + 20 + (i / (NODES - 20)) % 2;
    records::FlowEdgeRead edge;
    edge.id = "e" + std::to_string(i);
    edge.source = "n" + std::to_string(from);
    edge.target = "n" + std::to_string(std::min(to, NODES - 1));
    edge.edge_type = i % 7 == 0 ? "session" : "data";
    if (i % 5 == 0) edge.source_handle = "out";
    flow.edges->push_back(std::move(edge));
  }
  out.read.flow = std::move(flow);
  out.read.flow_names = std::vector<records::FlowName>{{"flow-large", "A large flow"}};
  out.runs.runs.emplace();
  for (int i = 0; i < RUNS; ++i) {
    records::FlowRunRead run;
    run.id = "run-" + std::to_string(1000 + i);
    run.flow_name = "A large flow";
    run.status = i % 3 == 0 ? "failed" : "completed";
    run.total_cost_usd = 0.5 + i;
    run.total_tokens_in = 1000 * i;
    run.total_tokens_out = 100 * i;
    run.created_at = "2025-06-01T08:00:00Z";
    run.started_at = "2025-06-01T08:00:01Z";
    if (i % 3 == 0) run.error = "a node failed";
    out.runs.runs->push_back(std::move(run));
  }
  return out;
}

// A machine that answers the detail page's three reads with the same
// records every time; every other operation is unknown to it.
std::shared_ptr<bench_support::StandingPort> machine() {
  Flow flow = large_flow();
  auto port = std::make_shared<bench_support::StandingPort>();
  port->answers[contract::Op::FlowsRead] = std::move(flow.read);
  port->answers[contract::Op::FlowsRuns] = std::move(flow.runs);
  port->answers[contract::Op::PrefsRead] = contract::ops::slice::Prefs{};
  return port;
}

void DetailPage(benchmark::State& state) {
  auto port = machine();
  pages::PageState page;
  page.frame.base = tessaline_ui::base::LinkBase::constant("/tessalines/m1");
  page.port = port;
  page.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1748800000)); };
  tessaline_ui::HeaderList headers;
  asio::io_context io;
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::optional<tessaline_ui::Answer> answer;
    asio::co_spawn(io,
                   pages::detail(page, headers, tessaline_ui::RequestTarget::parse("/flows/flow-large"), "flow-large"),
                   [&](std::exception_ptr, tessaline_ui::Answer got) { answer = std::move(got); });
    io.restart();
    io.run();
    if (!answer || answer->status != 200) {
      state.SkipWithError("the detail page was not drawn");
      return;
    }
    bytes = answer->body.size();
    benchmark::DoNotOptimize(answer->body.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(DetailPage)->Unit(benchmark::kMillisecond);

void FlowReadJsonAlone(benchmark::State& state) {
  const Flow flow = large_flow();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = json::to_text(flow.read);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(FlowReadJsonAlone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
