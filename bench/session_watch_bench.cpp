// 1, 10 and 100 views of one session following it live: through the session
// hub (`stream::watch_items`, one machine stream shared by every view) and
// on the direct path (`stream::open_at`, one machine stream per view, as a
// raw view reads it), in the same run. For each, the time one live frame
// takes to reach every view and the process CPU it costs.
//
// The machine is scripted in the process: a fresh view is answered with a
// two-row replay and its end, then every iteration puts one live row (a
// person's prompt) on the machine's stream (the one stream of the hub, or
// every view's own). Each view runs its whole frame steps (catch-up, hold,
// renderer) on a runtime of two threads and hands its fragments to a sink
// that counts the live row; an iteration ends when every view has it. The
// two paths alternate, three rounds each; the run ends with the hub's time
// per frame over the direct path's.
//
// The hub keeps a session's frames for the views that join until they grow
// 4 MiB past the replay (about 32,000 of these rows), then rotates the
// upstream: every view is told its live position is gone (`Gap`) and its
// watch ends. The hub's views then do what the page does: each opens a
// fresh watch, which opens a fresh upstream, whose machine stream replays
// up to the last row and follows on; the row that the old upstream could
// not keep is sent again on the new stream. The iteration that rotates
// pays for it, as a page would; the run prints how many rotations it met.
//
//   taskset -c 2-7 build-rel/bench/session_watch_bench

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <optional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>
#include <spdlog/spdlog.h>

#include "fanout.hpp"
#include "json/json.hpp"
#include "json/secret_mask.hpp"
#include "ratios.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "tessaline_ui_contract/ops/live.hpp"
#include "tessaline_web/hub/hub.hpp"
#include "tessaline_web/session_objects/session_objects.hpp"
#include "tessaline_web/stream/direct.hpp"
#include "tessaline_web/stream/watch.hpp"
#include "test_support/scripted_port.hpp"

namespace {

namespace asio = boost::asio;
namespace hub = tessaline_web::hub;
namespace live = tessaline_ui_contract::ops::live;
namespace stream = tessaline_web::stream;
using bench::fanout::Arrivals;
using tessaline_ui_contract::Op;

constexpr std::size_t WATCH_RUNTIME_THREADS = 2;
// The replay ends at this position; live rows come after it.
constexpr std::uint64_t REPLAY_END = 3;

live::LiveFrame frame_of(std::string_view text) {
  auto read = live::parse_frame(text);
  if (!read) throw std::runtime_error("unreadable frame");
  return std::move(*read);
}

live::LiveFrame row_at(std::uint64_t position, std::string_view source, std::optional<std::uint64_t> index,
                       const std::string& content) {
  live::LiveEvent event;
  event.position = position;
  event.source = std::string(source);
  event.transcript_index = index;
  auto value = json::value_of_text(R"({"type":"user_prompt","content":")" + content + R"(","uuid":"u)" +
                                   std::to_string(position) + R"("})");
  if (!value) throw std::runtime_error("unreadable row");
  event.event = std::move(*value);
  return live::LiveFrame{std::move(event)};
}

// What a fresh view's machine stream starts with: the replay, ending at
// position `end`.
void replay(test_support::StreamFeed& feed, std::uint64_t end = REPLAY_END) {
  feed.frame(row_at(1, "transcript_replay", 0, "first"));
  feed.frame(row_at(2, "transcript_replay", 1, "second"));
  feed.frame(frame_of(R"({"kind":"replay_complete","data":{"position":)" + std::to_string(end) +
                      R"(,"replay_count":null,"transcript_boundary":2,)"
                      R"("snapshot":{"status":"idle","cost":{"channel":"s","total_usd":0.5,"turn_count":1},)"
                      R"("context":null}}})"));
}

// `n` views of session "s" on one path, made once for the process.
struct Views {
  runtime::Runtime rt{WATCH_RUNTIME_THREADS};
  std::shared_ptr<runtime::Clock> clock = std::make_shared<runtime::SystemClock>();
  std::shared_ptr<test_support::ScriptedPort> port = std::make_shared<test_support::ScriptedPort>(rt.executor(), clock);
  hub::Hub hub{tessaline_web::session_objects::SessionObjects::without_store(clock), clock, rt.executor()};
  // The machine's streams: one for the hub, one a view on the direct path.
  std::vector<std::shared_ptr<test_support::StreamFeed>> feeds;
  std::vector<std::shared_ptr<stream::Items>> watches;
  std::vector<std::shared_ptr<stream::Items>> retired;
  std::vector<std::shared_ptr<stream::Producer>> producers;
  Arrivals arrivals;
  std::uint64_t position = REPLAY_END;
  // Each view's count of live rows handed over and the last position it
  // handed over, kept across the watches it opens.
  struct Seen {
    std::size_t rows = 0;
    std::uint64_t last = REPLAY_END;
  };
  std::vector<std::shared_ptr<Seen>> seen;
  // The views told of a gap since the last rotation, and the rotations.
  std::atomic<std::size_t> gaps{0};
  std::size_t rotations = 0;

  Views(std::size_t n, bool direct) : arrivals(n) {
    for (std::size_t i = 0; i < (direct ? n : 1); ++i) {
      feeds.push_back(port->on<Op::LivePageEvents>().stream("s"));
      replay(*feeds.back());
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (direct) {
        auto opened = asio::co_spawn(rt.executor(), open_direct(), asio::use_future).get();
        auto producer = std::make_shared<stream::Producer>(std::move(opened));
        producers.push_back(producer);
        asio::co_spawn(rt.executor(), (*producer)(counting_sink()), asio::detached);
      } else {
        seen.push_back(std::make_shared<Seen>());
        watches.push_back(start_watch(i));
      }
    }
    send_frame();
  }

  std::shared_ptr<stream::Items> start_watch(std::size_t view) {
    auto opened = asio::co_spawn(rt.executor(), open_watch(), asio::use_future).get();
    asio::co_spawn(rt.executor(), opened->run(counting_sink(seen[view])), asio::detached);
    return opened;
  }

  stream::WatchFacts facts() {
    stream::WatchFacts out;
    out.link_base = "/tessalines/m1";
    out.secrets = json::SecretMask(json::REDACTED, {"tok-viewer"}, json::SecretMask::Forms::encoded);
    out.member = "u1";
    out.time_zone = "UTC";
    out.clock = clock;
    out.executor = rt.executor();
    return out;
  }

  asio::awaitable<std::shared_ptr<stream::Items>> open_watch() {
    hub::HubKey key;
    key.session = "s";
    std::shared_ptr<const tessaline_ui_contract::UiPort> machine = port;
    stream::Watch watch{std::nullopt, std::nullopt, "s", false};
    auto got = co_await stream::watch_items(hub, std::move(key), std::move(machine), std::move(watch), facts());
    if (!got) throw std::runtime_error("the hub refused the watch");
    co_return std::make_shared<stream::Items>(std::move(*got));
  }

  asio::awaitable<stream::Producer> open_direct() {
    std::shared_ptr<const tessaline_ui_contract::UiPort> machine = port;
    stream::Watch watch{std::nullopt, std::nullopt, "s", false};
    auto got = co_await stream::open_at(std::move(machine), std::move(watch), facts());
    if (!got) throw std::runtime_error("the machine refused the direct stream");
    co_return std::move(*got);
  }

  // A view's sink: counts the live frames it has finished handing over
  // (a fresh watch's replay hands over again what the view had), and the
  // gap that ends a watch.
  stream::Sink counting_sink(std::shared_ptr<Seen> view = std::make_shared<Seen>()) {
    return [this, view](stream::Item item) -> asio::awaitable<bool> {
      if (const auto* fragments = std::get_if<std::vector<stream::Fragment>>(&item)) {
        for (const auto& fragment : *fragments) {
          // Only the last fragment of a frame carries its position.
          if (fragment.id && *fragment.id > view->last) {
            view->last = *fragment.id;
            arrivals.seen(++view->rows);
          }
        }
      } else if (std::holds_alternative<stream::Gap>(item)) {
        gaps.fetch_add(1);
        arrivals.wake();
      }
      co_return true;
    };
  }

  void send_frame() {
    ++position;
    for (const auto& feed : feeds) feed->frame(row_at(position, "live_broadcast", std::nullopt, "live"));
    const std::size_t views = seen.size();
    while (!arrivals.wait_for_unless(position - REPLAY_END, [&] { return views > 0 && gaps.load() == views; })) {
      rotate();
    }
  }

  // Every hub view was told of the gap: the old stream ends, a fresh one
  // replays up to the last row every view has, and each view opens a fresh
  // watch; the row the old upstream did not keep follows on the new stream.
  void rotate() {
    ++rotations;
    gaps = 0;
    feeds.front()->end();
    feeds.front() = port->on<Op::LivePageEvents>().stream("s");
    replay(*feeds.front(), position - 1);
    // The ended watches' tasks may still be returning from the sink: kept.
    for (std::size_t i = 0; i < watches.size(); ++i) retired.push_back(std::exchange(watches[i], start_watch(i)));
    feeds.front()->frame(row_at(position, "live_broadcast", std::nullopt, "live"));
  }
};

std::map<std::pair<std::size_t, bool>, std::unique_ptr<Views>>& made_views() {
  static std::map<std::pair<std::size_t, bool>, std::unique_ptr<Views>> made;
  return made;
}

Views& views(std::size_t n, bool direct) {
  auto& slot = made_views()[{n, direct}];
  if (!slot) slot = std::make_unique<Views>(n, direct);
  return *slot;
}

// Each run's CPU per frame, by path and view count, for the CPU ratios.
std::map<std::pair<bool, std::size_t>, std::vector<double>>& cpu_runs() {
  static std::map<std::pair<bool, std::size_t>, std::vector<double>> runs;
  return runs;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void measure(benchmark::State& state, bool direct) {
  const auto n = static_cast<std::size_t>(state.range(0));
  Views& v = views(n, direct);
  state.SetLabel(std::to_string(n) + (n == 1 ? " view" : " views"));
  const double cpu_before = bench::fanout::process_cpu_seconds();
  for (auto _ : state) v.send_frame();
  const double cpu =
      (bench::fanout::process_cpu_seconds() - cpu_before) * 1e6 / static_cast<double>(state.iterations());
  state.counters["cpu_us/frame"] = cpu;
  cpu_runs()[{direct, n}].push_back(cpu);
}

void HubWatch(benchmark::State& state) { measure(state, false); }
void DirectStream(benchmark::State& state) { measure(state, true); }

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  for (int round = 0; round < 3; ++round) {
    for (const std::int64_t n : {1, 10, 100}) {
      benchmark::RegisterBenchmark("HubWatch", HubWatch)->Arg(n)->Unit(benchmark::kMicrosecond)->UseRealTime();
      benchmark::RegisterBenchmark("DirectStream", DirectStream)->Arg(n)->Unit(benchmark::kMicrosecond)->UseRealTime();
    }
  }
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter("HubWatch", {"DirectStream"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const auto& [key, v] : made_views()) {
    if (key.second) continue;
    const std::size_t n = key.first;
    std::printf("%3zu hub views: %llu rows, %zu rotations of the upstream\n",
                n,
                static_cast<unsigned long long>(v->position - REPLAY_END),
                v->rotations);
  }
  std::printf("\nprocess CPU per live frame, medians (us): hub, direct, hub over direct\n");
  for (const std::size_t n : {1, 10, 100}) {
    const double hub = median(cpu_runs()[{false, n}]);
    const double direct = median(cpu_runs()[{true, n}]);
    if (hub > 0 && direct > 0) std::printf("%3zu views %10.1f %10.1f %8.2f\n", n, hub, direct, hub / direct);
  }
  std::fflush(nullptr);
  // The views' coroutines still wait in their runtimes; end here.
  std::_Exit(0);
}
