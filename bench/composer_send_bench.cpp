// The message box's send post over loopback: POST
// {mount}/sessions/{channel}/_prompt in place (the composer routes over an
// HTTP port to the relay machine, which relays "sessions/composer_send" to
// the machine's port through `serve`), next to posting the bare
// "sessions/composer_send" to the same relay, in the same run with the same
// client. The machine answers "sent" in the process; the ratio is printed at
// the end.
//
//   build/bench/composer_send_bench

#include <benchmark/benchmark.h>

#include <future>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "net/client.hpp"
#include "net/server.hpp"
#include "ratios.hpp"
#include "runtime/runtime.hpp"
#include "standing_port.hpp"
#include "tessaline_ui/page_module.hpp"
#include "tessaline_ui/pages/composer_bar/composer_bar_module.hpp"
#include "tessaline_ui/pages/composer_bar/composer_bar_routes.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "test_support/relay_machine.hpp"

namespace {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;

// A machine that takes every message as sent; every other operation is
// unknown to it.
std::shared_ptr<bench_support::StandingPort> sending_machine() {
  auto port = std::make_shared<bench_support::StandingPort>();
  contract::ops::sessions::SessionAction action;
  action.channel = "orders-api";
  action.outcome = "sent";
  // The record is stored under its operation, so every send gets this same answer and the figures
  // hold no work by a real session. Its channel is the one both benchmarks post to.
  port->answers[contract::Op::SessionsComposerSend] = action;
  return port;
}

// Members are initialised in the order they are declared, and each initialiser uses earlier ones:
// the relay needs the runtime and the machine, the router needs the client and the relay's port
// and keys, the server needs the router. Keep that order when adding a member. The runtime comes
// first, so it is also destroyed last.
struct SendRig {
  runtime::Runtime rt{2};
  std::shared_ptr<bench_support::StandingPort> machine = sending_machine();
  std::unique_ptr<test_support::RelayMachine> relay = test_support::RelayMachine::start(rt.executor(), machine);
  std::shared_ptr<net::Client> client = [this] {
    net::ClientOptions options;
    options.proxies = net::ProxySettings{};
    return std::make_shared<net::Client>(rt.executor(), options);
  }();
  // The routes reach the relay with the same client that post() uses. So one SendPost iteration
  // makes two HTTP exchanges, client to composer server and composer to relay, where
  // RelayComposerSend makes only the second.
  std::shared_ptr<const net::Router> router = [this] {
    auto port = contract::http::HttpPort::with_client(
        client, "http://127.0.0.1:" + std::to_string(relay->port()), relay->bearer(), relay->key());
    if (!port) throw std::runtime_error("cannot reach the relay machine");
    namespace routes = tessaline_ui::pages::composer_bar::routes;
    routes::PageState state;
    state.frame.base = tessaline_ui::base::LinkBase::constant("/tessalines/m1");
    state.port = std::make_shared<contract::http::HttpPort>(std::move(*port));
    return std::make_shared<const net::Router>(
        tessaline_ui::page_module::router_over(routes::MODULE, {state.port, state.frame, nullptr}));
  }();
  std::unique_ptr<net::Server> server = std::make_unique<net::Server>(rt.executor(), router->handler());
  // Port 0 lets the system choose a free port; the number that comes back is the one SendPost puts
  // in its URL.
  std::uint16_t server_port = *server->listen("127.0.0.1", 0);

  SendRig() { server->start(); }
  // The server stops first, while the relay its routes depend on is still up. Both waits end
  // before any member is destroyed, so the runtime is still there to run the stops.
  ~SendRig() {
    asio::co_spawn(rt.executor(), server->stop(), asio::use_future).wait();
    asio::co_spawn(rt.executor(), relay->stop(), asio::use_future).wait();
  }

  // Blocks the calling thread until the answer is in, so a benchmark has one request under way at
  // a time. A failed fetch and a status of 300 or more both come back as nullopt.
  std::optional<net::ClientAnswer> post(std::string url, std::string type, std::string body,
                                        std::optional<std::string> bearer, bool in_place) {
    net::ClientRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers.add("Content-Type", std::move(type));
    if (in_place) request.headers.add("X-Tessaline-Composer", "in-place");
    if (bearer) request.headers.add("Authorization", "Bearer " + *bearer);
    request.body = std::move(body);
    auto answer = asio::co_spawn(rt.executor(), client->fetch(std::move(request), 1 << 20), asio::use_future).get();
    if (!answer || answer->status >= 300) return std::nullopt;
    return std::move(*answer);
  }
};

// Built at the first call, which each benchmark makes before its timed loop, and then shared by
// all the runs.
SendRig& send_rig() {
  static SendRig r;
  return r;
}

void SendPost(benchmark::State& state) {
  SendRig& r = send_rig();
  const std::string url = "http://127.0.0.1:" + std::to_string(r.server_port) + "/sessions/orders-api/_prompt";
  for (auto _ : state) {
    auto answer = r.post(url,
                         "application/x-www-form-urlencoded",
                         "message=Run+the+tests+and+fix+what+fails.&model=claude-sonnet-5&effort=high",
                         std::nullopt,
                         true);
    // post() lets any status below 300 through; here only 204 counts, so a 200 with a body ends
    // the run as an error.
    if (!answer || answer->status != 204) {
      state.SkipWithError("the send post failed");
      return;
    }
  }
}

// Sends as JSON the same message, model and effort that SendPost sends as a form, with the key in
// the query and the bearer in a header.
void RelayComposerSend(benchmark::State& state) {
  SendRig& r = send_rig();
  const std::string url = r.relay->base() + "sessions/composer_send?k=" + r.relay->key();
  for (auto _ : state) {
    auto answer = r.post(url,
                         "application/json",
                         R"({"channel":"orders-api","message":"Run the tests and fix what fails.",)"
                         R"("model":"claude-sonnet-5","effort":"high","permission_mode":null,"images":null})",
                         r.relay->bearer(),
                         false);
    if (!answer) {
      state.SkipWithError("the relayed send failed");
      return;
    }
    benchmark::DoNotOptimize(answer->body.data());
  }
}

}  // namespace

// Alternated, so that both sides see the same machine load.
BENCHMARK(SendPost)->UseRealTime();
// Real time is measured because the benchmark's thread mostly waits on a future while the
// runtime's threads do the work, which its own CPU time would miss.
BENCHMARK(RelayComposerSend)->UseRealTime();
BENCHMARK(SendPost)->UseRealTime();
BENCHMARK(RelayComposerSend)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter("SendPost", {"RelayComposerSend"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
