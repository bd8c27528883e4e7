// A chat page's twelve reads through the hosted door, as the desktop's
// machine client makes them: the web host's contract relay
// ({mount}/_api/v1/{machine}/ui-data/v1/) on loopback, with the machine
// behind the organisation's door (the fake platform's, over loopback). One
// page bundle through the relay (`prefetch`, then the twelve calls take
// their answers from it) beside twelve relayed calls, one after another and
// all at once, in the same run; bench/bundle_bench gives the same three
// against a machine reached directly.
//
// The web host is the page host rig's (page_host.hpp: the signed-in
// router behind the desktop guard's stand-in); the machine answers every
// read with the same empty record. Every iteration reads the whole page and
// checks that all twelve answers came back. The ratios printed at the end
// compare the bundle's time with each way of relayed calls.
//
//   taskset -c 6-7 build-rel/bench/door_bundle_bench

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "net/client.hpp"
#include "net/server.hpp"
#include "page_host.hpp"
#include "page_bundle.hpp"
#include "ratios.hpp"
#include "runtime/runtime.hpp"
#include "standing_port.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tessaline_ui_contract;
using tessaline_ui_contract::http::HttpPort;
namespace asio = boost::asio;

struct DoorSetup {
  runtime::Runtime rt{4};
  std::unique_ptr<bench_support::PageHost> rig;
  std::shared_ptr<bench_support::StandingPort> machine = std::make_shared<bench_support::StandingPort>();
  std::unique_ptr<net::Server> host;
  std::unique_ptr<HttpPort> port;

  DoorSetup() {
    // One viewer, far past the real budgets.
    rig = std::make_unique<bench_support::PageHost>(rt.executor(), 1'000'000'000);
    page_bundle::answer(*machine);
    rig->relay(machine);
    host = std::make_unique<net::Server>(rt.executor(), rig->handler());
    const auto listening = host->listen("127.0.0.1", 0);
    if (!listening) throw std::runtime_error("the web host could not listen");
    host->start();
    net::ClientOptions options;
    options.proxies = net::ProxySettings{};
    auto client = std::make_shared<net::Client>(rt.executor(), options);
    // The machine client's base address behind a door: the relay's
    // `{machine}` under the phone API; the port adds "ui-data/v1/".
    auto made = HttpPort::with_client(
        client,
        "http://127.0.0.1:" + std::to_string(*listening) + "/tessalines/_api/v1/" + bench_support::PageHost::MACHINE,
        bench_support::PageHost::TOKEN,
        "");
    if (!made) throw std::runtime_error("no machine port: " + made.error().lines.agent);
    port = std::make_unique<HttpPort>(std::move(*made));
  }

  template <class T>
  T run(asio::awaitable<T> work) {
    return asio::co_spawn(rt.executor(), std::move(work), asio::use_future).get();
  }
};

DoorSetup& setup() {
  static DoorSetup s;
  return s;
}

void door_report(benchmark::State& state, int ok) {
  if (ok != page_bundle::READS) state.SkipWithError("a read failed");
}

void InTurn(benchmark::State& state) {
  DoorSetup& s = setup();
  for (auto _ : state) door_report(state, s.run(page_bundle::read_in_turn(*s.port)));
  state.SetItemsProcessed(state.iterations() * page_bundle::READS);
}

void AllAtOnce(benchmark::State& state) {
  DoorSetup& s = setup();
  for (auto _ : state) {
    std::vector<std::future<bool>> calls;
    for (auto& read : page_bundle::reads(*s.port)) {
      calls.push_back(asio::co_spawn(s.rt.executor(), std::move(read), asio::use_future));
    }
    int ok = 0;
    for (auto& c : calls) ok += c.get();
    door_report(state, ok);
  }
  state.SetItemsProcessed(state.iterations() * page_bundle::READS);
}

void OneBundle(benchmark::State& state) {
  DoorSetup& s = setup();
  for (auto _ : state) {
    HttpPort page = *s.port;
    // The page host offers the reads, then the page reads in turn.
    page_bundle::offer(page, 1200ms);
    door_report(state, s.run(page_bundle::read_in_turn(page)));
  }
  state.SetItemsProcessed(state.iterations() * page_bundle::READS);
}

}  // namespace

int main(int argc, char** argv) {
  // The bundle's INFO line per page would time the log, not the exchange.
  spdlog::set_level(spdlog::level::warn);
  for (int round = 0; round < 3; ++round) {
    benchmark::RegisterBenchmark("OneBundle/relayed", OneBundle)->Unit(benchmark::kMicrosecond)->UseRealTime();
    benchmark::RegisterBenchmark("InTurn/relayed", InTurn)->Unit(benchmark::kMicrosecond)->UseRealTime();
    benchmark::RegisterBenchmark("AllAtOnce/relayed", AllAtOnce)->Unit(benchmark::kMicrosecond)->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter("OneBundle", {"InTurn", "AllAtOnce"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::fflush(nullptr);
  // The fakes and the runtime are left to the process's end.
  std::_Exit(0);
}
