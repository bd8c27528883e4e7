// 1,000 open pages each holding the sessions watch of one machine on one
// host: the heap each watch stream costs and the time one print change
// takes to reach every page, beside the landed stream fan-out (the relay
// router's live streams, relay_fanout.hpp) in the same run.
//
// Each page's GET is answered as the watch route answers it once it has
// chosen the machine's own watch: the rail's watch task over the machine's
// `sessions/watch` (`rail::watch_stream`), written as the event stream of
// `rail_watch::sse`, on a `net::Server` on loopback. The machine is scripted
// in the process, one `sessions/watch` stream a page as a machine's daemon
// answers each; a print change is one `sessions_changed` event put on every
// one of them. Readers are bare sockets with one fixed buffer each; they
// count events by the '{' each event's data holds (the answer has none
// elsewhere), "watching" first. The scripted machine and the streams run on
// a clock that stands still, so no idle limit or keep-alive falls inside
// the run.
//
// The two alternate, five rounds of at least 2 s each; the run ends with the
// watch's time per change over the relay's time per frame (medians).
//
//   taskset -c 2-7 build-rel/bench/rail_watch_fanout_bench [--readers=N]

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>
#include <spdlog/spdlog.h>

#include "fanout.hpp"
#include "json/json.hpp"
#include "json/secret_mask.hpp"
#include "net/router.hpp"
#include "net/server.hpp"
#include "ratios.hpp"
#include "relay_fanout.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "tessaline_ui/pages/rail/rail_watch.hpp"
#include "tessaline_ui_contract/ops/live.hpp"
#include "tessaline_web/stream/frames.hpp"
#include "tessaline_web/rail_watch/rail_watch.hpp"
#include "test_support/scripted_port.hpp"

namespace {

namespace asio = boost::asio;
namespace live = tessaline_ui_contract::ops::live;
using bench::fanout::Arrivals;
using bench::fanout::Reader;
using bench::fanout::RelayFanout;
using bench::fanout::RUNTIME_THREADS;
using tcp = asio::ip::tcp;
using tessaline_ui_contract::Op;

std::size_t watch_reader_count = 1000;

// The machine's announcement of a changed list with the `n`th print.
live::LiveFrame changed(std::uint64_t position, std::uint64_t n) {
  char print[17];
  std::snprintf(print, sizeof print, "%016llx", static_cast<unsigned long long>(n));
  live::LiveEvent event;
  event.position = position;
  event.source = "sessions_changed";
  event.event = json::Value::object({{"print", json::Value(std::string(print))}});
  return live::LiveFrame{std::move(event)};
}

// The watch streams' set-up, made once for the process.
struct WatchFanout {
  runtime::Runtime runtime{RUNTIME_THREADS};
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<test_support::ScriptedPort> port =
      std::make_shared<test_support::ScriptedPort>(runtime.executor(), clock);
  std::vector<std::shared_ptr<test_support::StreamFeed>> feeds;
  std::shared_ptr<const net::Router> router;
  std::unique_ptr<net::Server> server;
  std::vector<std::unique_ptr<Reader>> readers;
  Arrivals arrivals{watch_reader_count};
  // Events every reader has had: "watching", then one a change.
  std::uint64_t events = 0;
  double heap_per_stream = 0;
  double resident_per_stream = 0;
  std::string first_read;

  WatchFanout() {
    for (std::size_t i = 0; i < watch_reader_count; ++i) feeds.push_back(port->on<Op::SessionsWatch>().stream("watch"));
    auto routes = std::make_shared<net::Router>();
    routes->get("/m/sessions/_watch", [this](net::Request) -> asio::awaitable<net::Response> {
      std::shared_ptr<const tessaline_ui_contract::UiPort> machine = port;
      auto receiver = tessaline_ui::pages::rail::watch_stream(std::move(machine), runtime.executor());
      co_return tessaline_web::rail_watch::sse(
          tessaline_web::stream::from_channel(std::move(receiver)),
          json::SecretMask(json::REDACTED, {"tok-viewer"}, json::SecretMask::Forms::encoded),
          clock,
          runtime.executor());
    });
    router = routes;
    net::ServerOptions options;
    options.clock = clock;
    server = std::make_unique<net::Server>(runtime.executor(), router->handler(), options);
    const auto listening = server->listen("127.0.0.1", 0);
    if (!listening) throw std::runtime_error("the watch route could not listen");
    server->start();
    for (std::size_t i = 0; i < watch_reader_count; ++i)
      readers.push_back(std::make_unique<Reader>(runtime.executor()));
    readers.front()->tap = &first_read;
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), *listening);
    const std::string request =
        "GET /m/sessions/_watch HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";

    malloc_trim(0);
    const std::size_t heap_before = bench::fanout::heap_in_use();
    const std::size_t resident_before = bench::fanout::resident_bytes();
    for (auto& reader : readers) {
      reader->socket.connect(endpoint);
      asio::co_spawn(runtime.executor(), bench::fanout::read_stream(*reader, request, arrivals, '{'), asio::detached);
    }
    // A stream counts as open once its "watching" and its first change
    // have reached its reader.
    arrivals.wait_for(++events);
    send_change();
    heap_per_stream =
        static_cast<double>(bench::fanout::heap_in_use() - heap_before) / static_cast<double>(watch_reader_count);
    resident_per_stream = static_cast<double>(bench::fanout::resident_bytes() - resident_before) /
                          static_cast<double>(watch_reader_count);
    asio::post(readers.front()->socket.get_executor(), [&reader = *readers.front()] { reader.tap = nullptr; });
  }

  // Whether the first reader read "watching" and then the first change.
  bool read_as_expected() const {
    const auto watching = first_read.find("event: watching");
    const auto change = first_read.find("event: rail_changed");
    return watching != std::string::npos && change != std::string::npos && watching < change &&
           first_read.find(R"("print":"0000000000000001")") != std::string::npos;
  }

  void send_change() {
    const std::uint64_t n = events;  // the changes so far, and this one
    for (auto& feed : feeds) feed->frame(changed(n, n));
    arrivals.wait_for(++events);
  }
};

WatchFanout& watch_fanout() {
  static WatchFanout instance;
  return instance;
}

RelayFanout& relay_fanout() {
  static RelayFanout instance(watch_reader_count);
  return instance;
}

void OneChangeToEveryWatch(benchmark::State& state) {
  WatchFanout& f = watch_fanout();
  if (!f.read_as_expected()) {
    state.SkipWithError(("the first watch did not read \"watching\" then the change: " + f.first_read).c_str());
    return;
  }
  state.SetLabel(std::to_string(watch_reader_count) + " streams");
  const double cpu_before = bench::fanout::process_cpu_seconds();
  for (auto _ : state) f.send_change();
  state.counters["process_cpu_ms/change"] =
      (bench::fanout::process_cpu_seconds() - cpu_before) * 1e3 / static_cast<double>(state.iterations());
  state.counters["heap_per_stream_B"] = f.heap_per_stream;
  state.counters["resident_per_stream_B"] = f.resident_per_stream;
}

void OneFrameToEveryReader(benchmark::State& state) {
  RelayFanout& f = relay_fanout();
  if (f.answer_head().empty()) {
    state.SkipWithError("the relay's first frame was not one chunk of the frame's bytes");
    return;
  }
  state.SetLabel(std::to_string(watch_reader_count) + " streams");
  const double cpu_before = bench::fanout::process_cpu_seconds();
  for (auto _ : state) f.send_frame();
  state.counters["process_cpu_ms/frame"] =
      (bench::fanout::process_cpu_seconds() - cpu_before) * 1e3 / static_cast<double>(state.iterations());
  state.counters["heap_per_stream_B"] = f.heap_per_stream;
  state.counters["resident_per_stream_B"] = f.resident_per_stream;
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  for (int round = 0; round < 5; ++round) {
    benchmark::RegisterBenchmark("OneChangeToEveryWatch", OneChangeToEveryWatch)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0)
        ->UseRealTime();
    benchmark::RegisterBenchmark("OneFrameToEveryReader", OneFrameToEveryReader)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0)
        ->UseRealTime();
  }
  bench::RatioReporter reporter("OneChangeToEveryWatch", {"OneFrameToEveryReader"});
  bench::fanout::run(argc, argv, "--readers=", watch_reader_count, &reporter);
  std::fflush(nullptr);
  // The streams' coroutines still wait in their runtimes; end here.
  std::_Exit(0);
}
