// The flow editor's read of a flow of 1,000 nodes and 1,500 edges over
// loopback: the editor API's answer (GET .../_api/api/flows/{id}, the flows
// row's router over the machine's port, which reads "flows/read" and writes
// the flow alone), next to relaying the same "flows/read" through `serve`
// (the machine contract's relay router over the same port), in the same run
// with the same client. The machine answers in the process. The counters
// give each side's bytes; the ratio is printed at the end.
//
//   build/bench/flow_editor_api_bench

#include <benchmark/benchmark.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "json/record.hpp"
#include "net/client.hpp"
#include "net/server.hpp"
#include "ratios.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "standing_port.hpp"
#include "tessaline_ui/pages/flows/flows_router.hpp"
#include "test_support/relay_machine.hpp"

namespace {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace editor_records = contract::ops::flows;

constexpr int EDITOR_NODES = 1000;
constexpr int EDITOR_EDGES = 1500;

// The flow: nodes of every category in a grid of levels, each edge from one
// level to the next, configurations as an editor writes them.
std::shared_ptr<bench_support::StandingPort> editor_machine() {
  static const std::vector<std::string> kinds = {
      "prompt", "agent", "gate", "transform", "merge", "judge", "subflow", "router", "note", "harness"};
  auto port = std::make_shared<bench_support::StandingPort>();
  editor_records::FlowDefinition flow;
  flow.id = "flow-large";
  flow.name = "A large flow";
  flow.description = "One thousand nodes over fifty levels.";
  flow.tags = std::vector<std::string>{"bench", "large"};
  flow.settings = editor_records::FlowSettingsRead{10.0, 7200, 4, "continue"};
  flow.updated_at = "2025-06-01T10:00:00Z";
  // The list is optional, so it has to be engaged before the loop can push into it; the edges
  // below need the same.
  flow.nodes.emplace();
  for (int i = 0; i < EDITOR_NODES; ++i) {
    editor_records::FlowNodeRead node;
    node.id = "n" + std::to_string(i);
    // Kinds repeat every ten nodes, so n23 gets entry 3, "transform".
    node.node_type = kinds[static_cast<std::size_t>(i) % kinds.size()];
    node.label = "Step " + std::to_string(i);
    node.node_key = "step_" + std::to_string(i);
    node.config =
        json::Value::object({{"prompt", "Summarise the findings of step " + std::to_string(i) + " for the next level."},
                             {"model", "claude-sonnet-4"}});
    // Integer division picks the level and the remainder the row, twenty nodes to a level: n47 is
    // level 2, row 7, placed at (480, 672).
    node.position = editor_records::FlowPoint{(i / 20) * 240.0, (i % 20) * 96.0};
    node.size = editor_records::FlowSize{180.0, 64.0};
    flow.nodes->push_back(std::move(node));
  }
  flow.edges.emplace();
  for (int i = 0; i < EDITOR_EDGES; ++i) {
    // Sources stop at n979, so the last level has no outgoing edges and the modulus needs more
    // than 20 nodes. Edge 980 wraps round to n0.
    const int from = i % (EDITOR_NODES - 20);
    // The second pass over the sources shifts the target by one row, so no edge repeats an earlier
    // one: edge 0 joins n0 to n20, edge 980 joins n0 to n21.
    const int to = from + 20 + (i / (EDITOR_NODES - 20)) % 2;
    editor_records::FlowEdgeRead edge;
    edge.id = "e" + std::to_string(i);
    edge.source = "n" + std::to_string(from);
    edge.target = "n" + std::to_string(std::min(to, EDITOR_NODES - 1));
    edge.edge_type = i % 7 == 0 ? "session" : "data";
    if (i % 5 == 0) edge.source_handle = "out";
    flow.edges->push_back(std::move(edge));
  }
  editor_records::FlowRead read;
  read.flow = std::move(flow);
  read.flow_names = std::vector<editor_records::FlowName>{{"flow-large", "A large flow"}};
  port->answers[contract::Op::FlowsRead] = std::move(read);
  return port;
}

// Both sides of the comparison in one process, sharing a runtime, a port and a client. Members
// initialise in declaration order and each initialiser uses earlier ones (relay and router take
// the port, the server takes the router's handler), so reordering them would read members not yet
// built.
struct EditorRig {
  runtime::Runtime rt{2};
  std::shared_ptr<runtime::SystemClock> clock = std::make_shared<runtime::SystemClock>();
  std::shared_ptr<bench_support::StandingPort> port = editor_machine();
  std::unique_ptr<test_support::RelayMachine> relay = test_support::RelayMachine::start(rt.executor(), port);
  std::shared_ptr<const net::Router> router = [this] {
    tessaline_ui::request::Frame frame;
    frame.base = tessaline_ui::base::LinkBase::constant("/tessalines/m1");
    return std::make_shared<const net::Router>(tessaline_ui::pages::flows::router_at(port, frame));
  }();
  std::unique_ptr<net::Server> server = [this] {
    auto made = std::make_unique<net::Server>(rt.executor(), router->handler());
    return made;
  }();
  // Port 0 lets the system choose a free port; the chosen number is kept for building URLs.
  std::uint16_t server_port = *server->listen("127.0.0.1", 0);
  std::unique_ptr<net::Client> client = [this] {
    net::ClientOptions options;
    options.proxies = net::ProxySettings{};
    return std::make_unique<net::Client>(rt.executor(), options);
  }();

  EditorRig() { server->start(); }
  // The client goes before the servers it talks to. Both stops are waited for here, while the
  // runtime can still run them: rt is declared first and so destroyed last.
  ~EditorRig() {
    client.reset();
    asio::co_spawn(rt.executor(), server->stop(), asio::use_future).wait();
    asio::co_spawn(rt.executor(), relay->stop(), asio::use_future).wait();
  }

  // Blocks the calling thread until the fetch, which runs on the runtime, has finished. A failed
  // fetch and any status other than 200 both come back as nullopt.
  std::optional<net::ClientAnswer> get(std::string url, std::optional<std::string> bearer) {
    net::ClientRequest request;
    request.method = "GET";
    request.url = std::move(url);
    request.headers.add("Accept", "application/json");
    if (bearer) request.headers.add("Authorization", "Bearer " + *bearer);
    auto answer = asio::co_spawn(rt.executor(), client->fetch(std::move(request), 1 << 24), asio::use_future).get();
    if (!answer || answer->status != 200) return std::nullopt;
    return std::move(*answer);
  }
};

// Built on the first call and kept until the process exits, so repeated benchmark runs reuse the
// same servers and client.
EditorRig& editor_rig() {
  static EditorRig r;
  return r;
}

// The rig is fetched before the timed loop, which keeps its construction out of the measurement.
// The counter holds the size of the last body read.
void run(benchmark::State& state, const std::string& url, std::optional<std::string> bearer) {
  EditorRig& r = editor_rig();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto answer = r.get(url, bearer);
    if (!answer) {
      state.SkipWithError("the read failed");
      return;
    }
    bytes = answer->body.size();
    benchmark::DoNotOptimize(answer->body.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void EditorApiRead(benchmark::State& state) {
  EditorRig& r = editor_rig();
  run(state,
      "http://127.0.0.1:" + std::to_string(r.server_port) + "/flows/flow-large/_api/api/flows/flow-large",
      std::nullopt);
}

// The relay takes its key in the query and its bearer in a header, while the editor route above is
// called with neither.
void RelayFlowsRead(benchmark::State& state) {
  EditorRig& r = editor_rig();
  run(state, r.relay->base() + "flows/read?id=flow-large&k=" + r.relay->key(), r.relay->bearer());
}

}  // namespace

int main(int argc, char** argv) {
  // Alternated, so that both sides see the same machine load.
  for (int round = 0; round < 2; ++round) {
    // Real time is used because the work happens on the runtime's threads while the benchmark
    // thread only waits, so its CPU time would miss most of it. Arg only puts the size in the
    // name; neither function reads it.
    benchmark::RegisterBenchmark("EditorApiRead", EditorApiRead)->Arg(EDITOR_NODES)->UseRealTime();
    benchmark::RegisterBenchmark("RelayFlowsRead", RelayFlowsRead)->Arg(EDITOR_NODES)->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  // These names must match the ones registered above for the reporter to pair the two sides.
  bench::RatioReporter reporter("EditorApiRead", {"RelayFlowsRead"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
