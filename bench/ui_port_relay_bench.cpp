// A small machine read on the whole client path over loopback:
//
//   HttpPort::capabilities -> net::Client -> 127.0.0.1 -> net::Server ->
//   serve (the relay router) -> ScriptedPort -> the same way back
//
//   BM_CapabilitiesRoundTrip/callers:1/idle:32    one caller, one call after
//                                                another
//   BM_CapabilitiesRoundTrip/callers:64/idle:32   64 callers at once on one port
//                                                whose client keeps the default
//                                                32 idle connections per route
//                                                (the other 32 connect afresh)
//   BM_CapabilitiesRoundTrip/callers:64/idle:128  the same with room in the pool
//                                                for every caller's connection
//
// Each benchmark iteration runs every caller through CALLS_EACH calls. The
// calls per second are the items per second; the counters median_us and
// p99_us are the latencies of single calls as each caller saw them. Client,
// server and port share one runtime of RUNTIME_THREADS threads, as they
// would in the application.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include "net/client.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "tessaline_ui_contract/ui_port.hpp"
#include "test_support/relay_machine.hpp"
#include "test_support/scripted_port.hpp"

namespace {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
using contract::Op;

constexpr std::size_t RUNTIME_THREADS = 4;
constexpr int CALLS_EACH = 20;

struct Relay {
  runtime::Runtime rt{RUNTIME_THREADS};
  std::shared_ptr<runtime::SystemClock> clock = std::make_shared<runtime::SystemClock>();
  std::shared_ptr<test_support::ScriptedPort> scripted =
      std::make_shared<test_support::ScriptedPort>(rt.executor(), clock);
  std::unique_ptr<test_support::RelayMachine> machine = test_support::RelayMachine::start(rt.executor(), scripted);
  contract::ops::slice::Capabilities capabilities = [] {
    contract::ops::slice::Capabilities caps{};
    caps.contract_major = 1u;
    caps.stream_ndjson_sse = true;
    caps.daemon_version = "1.0.1";
    return caps;
  }();
  // A port whose client keeps at most `idle` idle connections to the machine.
  std::optional<contract::http::HttpPort> port_with(std::size_t idle) {
    net::ClientOptions options;
    options.clock = clock;
    options.proxies = net::ProxySettings{};
    options.idle_per_route = idle;
    options.idle_total = std::max<std::size_t>(idle, options.idle_total);
    auto client = std::make_shared<net::Client>(rt.executor(), options);
    auto made = contract::http::HttpPort::with_client(
        client, "http://127.0.0.1:" + std::to_string(machine->port()), machine->bearer(), machine->key());
    return made ? std::optional(std::move(*made)) : std::nullopt;
  }
  std::optional<contract::http::HttpPort> default_pool = port_with(32);
  std::optional<contract::http::HttpPort> wide_pool = port_with(128);

  ~Relay() {
    auto stopped = asio::co_spawn(rt.executor(), machine->stop(), asio::use_future);
    stopped.wait();
  }
};

Relay& relay() {
  static Relay r;
  return r;
}

asio::awaitable<void> caller(const contract::http::HttpPort& port, std::vector<double>& latencies,
                             std::atomic<int>& failures) {
  for (int i = 0; i < CALLS_EACH; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto answer = co_await port.capabilities({});
    const auto took = std::chrono::steady_clock::now() - start;
    if (!answer) failures.fetch_add(1, std::memory_order_relaxed);
    latencies.push_back(std::chrono::duration<double, std::micro>(took).count());
  }
}

void BM_CapabilitiesRoundTrip(benchmark::State& state) {
  Relay& r = relay();
  const std::optional<contract::http::HttpPort>& port = state.range(1) > 32 ? r.wide_pool : r.default_pool;
  if (!port) {
    state.SkipWithError("the port could not be made");
    return;
  }
  const auto callers = static_cast<std::size_t>(state.range(0));
  std::vector<std::vector<double>> latencies(callers);
  std::vector<double> all;
  std::atomic<int> failures{0};
  for (auto _ : state) {
    state.PauseTiming();
    // One scripted answer per call of this round.
    for (std::size_t i = 0; i < callers * CALLS_EACH; ++i) r.scripted->on<Op::Capabilities>().answer(r.capabilities);
    state.ResumeTiming();
    std::vector<std::future<void>> done;
    done.reserve(callers);
    for (std::size_t c = 0; c < callers; ++c) {
      done.push_back(asio::co_spawn(r.rt.executor(), caller(*port, latencies[c], failures), asio::use_future));
    }
    for (auto& f : done) f.get();
  }
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  if (failures.load() != 0) state.SkipWithError("a call failed");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(callers) *
                          CALLS_EACH);
  if (!all.empty()) {
    state.counters["median_us"] = all[all.size() / 2];
    state.counters["p99_us"] = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
}

BENCHMARK(BM_CapabilitiesRoundTrip)
    ->ArgNames({"callers", "idle"})
    ->Args({1, 32})
    ->Args({64, 32})
    ->Args({64, 128})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
