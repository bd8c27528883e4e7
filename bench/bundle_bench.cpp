// A chat page's twelve reads against a machine over loopback, both ways in
// the same run: one page bundle (`prefetch`, then the twelve calls take their
// answers from it) next to twelve direct calls, one after another and all at
// once. The machine is the contract router over a scripted in-memory port,
// served on 127.0.0.1 with its `_bundle` endpoint; the client is the real
// HTTP client with its connection pool. Every iteration reads the whole
// page and checks that all twelve answers came back.

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "net/client.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "json/json.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "test_support/relay_machine.hpp"
#include "test_support/scripted_port.hpp"
#include "page_bundle.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tessaline_ui_contract;
using tessaline_ui_contract::http::HttpPort;
using test_support::RelayMachine;
using test_support::ScriptedPort;
namespace asio = boost::asio;

// The bundle's INFO line per page would time the log, not the exchange.
[[maybe_unused]] const bool quiet_log = [] {
  spdlog::set_level(spdlog::level::warn);
  return true;
}();

struct Setup {
  runtime::Runtime rt{2};
  std::shared_ptr<runtime::Clock> clock = std::make_shared<runtime::SystemClock>();
  std::shared_ptr<ScriptedPort> scripted = std::make_shared<ScriptedPort>(rt.executor(), clock);
  std::unique_ptr<RelayMachine> machine = RelayMachine::start(rt.executor(), scripted, {}, clock);
  HttpPort port = make_port();

  HttpPort make_port() {
    net::ClientOptions options;
    options.clock = clock;
    options.proxies = net::ProxySettings{};
    auto client = std::make_shared<net::Client>(rt.executor(), options);
    return *HttpPort::with_client(
        client, "http://127.0.0.1:" + std::to_string(machine->port()), machine->bearer(), machine->key());
  }

  template <class T>
  T run(asio::awaitable<T> work) {
    return asio::co_spawn(rt.executor(), std::move(work), asio::use_future).get();
  }
};

void report(benchmark::State& state, int ok) {
  if (ok != page_bundle::READS) state.SkipWithError("a read failed");
}

void BM_Page_DirectInTurn(benchmark::State& state) {
  Setup s;
  for (auto _ : state) {
    state.PauseTiming();
    page_bundle::script(*s.scripted);
    state.ResumeTiming();
    report(state, s.run(page_bundle::read_in_turn(s.port)));
  }
  state.SetItemsProcessed(state.iterations() * page_bundle::READS);
}

void BM_Page_DirectAllAtOnce(benchmark::State& state) {
  Setup s;
  for (auto _ : state) {
    state.PauseTiming();
    page_bundle::script(*s.scripted);
    state.ResumeTiming();
    std::vector<std::future<bool>> calls;
    for (auto& read : page_bundle::reads(s.port)) {
      calls.push_back(asio::co_spawn(s.rt.executor(), std::move(read), asio::use_future));
    }
    int ok = 0;
    for (auto& c : calls) ok += c.get();
    report(state, ok);
  }
  state.SetItemsProcessed(state.iterations() * page_bundle::READS);
}

void BM_Page_OneBundle(benchmark::State& state) {
  Setup s;
  for (auto _ : state) {
    state.PauseTiming();
    page_bundle::script(*s.scripted);
    HttpPort page = s.port;
    state.ResumeTiming();
    // The page host offers the reads, then the page reads in turn.
    page_bundle::offer(page, 1200ms);
    report(state, s.run(page_bundle::read_in_turn(page)));
  }
  state.SetItemsProcessed(state.iterations() * page_bundle::READS);
  if (s.scripted->replies_left() != 0) state.SkipWithError("a read went its own way");
}

BENCHMARK(BM_Page_DirectInTurn)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Page_DirectAllAtOnce)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Page_OneBundle)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
