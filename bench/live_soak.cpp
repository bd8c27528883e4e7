// A soak of the live path: many live readers of one session through the
// session hub for minutes on end, readers joining and leaving all the
// while, and the process's memory reported as it goes.
//
// The machine is a scripted port served on loopback by the relay router
// (`RelayMachine`); the hub reads its page events through the machine
// client (`HttpPort`) over that connection, as the web host reads a
// daemon's. Every reader is a view of the one upstream (`Hub::subscribe`),
// read by a coroutine of its own on a runtime of two threads, as the page
// links and event streams of open tabs read it. The machine's stream goes
// at the pace of a busy agent: a journal event every 250 ms (a tool call's
// worth of JSON) and a streaming reply piece every 50 ms. Every second a
// few readers leave (at their next item) and as many new ones join.
//
// What it checks, and exits non-zero when broken:
// - a reader sees the journal's positions one after the other, each once,
//   from where it joined to where it left or the run ended (nothing lost,
//   nothing reordered);
// - a reader that left is freed (its coroutine frame is gone) and no longer
//   counted by the upstream (its views and its piece receivers match the
//   readers still there);
// - the upstream is opened once and never fails.
// It prints the resident set (RSS) and the heap in use at the start (every
// reader joined), every minute and at the end.
//
//   live_soak [--readers=N] [--minutes=M] [--churn=K]
//
// Not run by the test set (a run is ten minutes by default); see README.

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>
#include <spdlog/spdlog.h>

#include "fanout.hpp"
#include "json/record.hpp"
#include "net/client.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "tessaline_ui_contract/ops/live.hpp"
#include "tessaline_web/hub/hub.hpp"
#include "tessaline_web/session_objects/session_objects.hpp"
#include "test_support/relay_machine.hpp"
#include "test_support/scripted_port.hpp"

namespace live_soak {
namespace {

namespace asio = boost::asio;
namespace hub = tessaline_web::hub;
namespace live = tessaline_ui_contract::ops::live;
using tessaline_ui_contract::Op;
using Clock = std::chrono::steady_clock;

constexpr std::size_t RUNTIME_THREADS = 2;
constexpr auto EVENT_EVERY = std::chrono::milliseconds(250);
constexpr auto PIECE_EVERY = std::chrono::milliseconds(50);
// The replay ends at this position; the journal's events follow it.
constexpr std::uint64_t REPLAY_END = 1;

struct Options {
  std::size_t readers = 1000;
  double minutes = 10;
  std::size_t churn = 10;  // readers that leave (and join) each second
};

// One reader's record, shared by its coroutine and the bench.
struct Reader {
  // Joined before the run's clock started.
  bool original = false;
  std::atomic<bool> leave{false};
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> first{0};
  std::atomic<std::uint64_t> last{0};
  std::atomic<std::uint64_t> pieces{0};
  std::mutex fault_mutex;
  std::string fault;
  // Held by the coroutine's frame: expired once the frame is freed.
  std::weak_ptr<int> frame_token;

  void broke(std::string why) {
    std::lock_guard lock(fault_mutex);
    if (fault.empty()) fault = std::move(why);
  }
  std::string fault_text() {
    std::lock_guard lock(fault_mutex);
    return fault;
  }
};

live::LiveFrame event_at(std::uint64_t position) {
  live::LiveEvent event;
  event.position = position;
  event.source = "live_broadcast";
  auto value = json::value_of_text(
      R"({"type":"tool_use","name":"Read","input":{"file_path":"/home/dev/project/src/module_)" +
      std::to_string(position % 97) + R"(.cpp","limit":200},"uuid":"e)" + std::to_string(position) +
      R"(","text":"Reading the module to see where the parser keeps its state before the change."})");
  if (value) event.event = std::move(*value);
  return live::LiveFrame{std::move(event)};
}

struct Soak {
  Options options;
  runtime::Runtime rt{RUNTIME_THREADS};
  std::shared_ptr<runtime::Clock> clock = std::make_shared<runtime::SystemClock>();
  std::shared_ptr<test_support::ScriptedPort> scripted =
      std::make_shared<test_support::ScriptedPort>(rt.executor(), clock);
  std::shared_ptr<test_support::StreamFeed> feed = scripted->on<Op::LivePageEvents>().stream("soak");
  std::unique_ptr<test_support::RelayMachine> machine = test_support::RelayMachine::start(rt.executor(), scripted);
  std::optional<tessaline_ui_contract::http::HttpPort> port;
  hub::Hub hub{tessaline_web::session_objects::SessionObjects::without_store(clock), clock, rt.executor()};
  hub::HubKey key;

  std::mutex readers_mutex;
  std::vector<std::shared_ptr<Reader>> present;
  std::vector<std::shared_ptr<Reader>> gone;
  std::atomic<std::uint64_t> position{REPLAY_END};
  std::atomic<std::uint64_t> pieces_sent{0};
  std::atomic<std::size_t> failures{0};

  explicit Soak(Options o) : options(o) {
    net::ClientOptions client;
    client.clock = clock;
    client.proxies = net::ProxySettings{};
    auto made =
        tessaline_ui_contract::http::HttpPort::with_client(std::make_shared<net::Client>(rt.executor(), client),
                                                           "http://127.0.0.1:" + std::to_string(machine->port()),
                                                           machine->bearer(),
                                                           machine->key());
    if (!made) {
      std::fprintf(stderr, "live_soak: no machine client\n");
      std::exit(2);
    }
    port = std::move(*made);
    key.session = "soak";
    feed->frame(live::LiveFrame{live::LiveFrame::ReplayComplete{REPLAY_END, std::nullopt, std::nullopt, std::nullopt}});
  }

  // One reader: joins, then checks every journal position it is handed
  // until it is told to leave or the upstream ends.
  asio::awaitable<void> follow(std::shared_ptr<Reader> reader, std::shared_ptr<int> token) {
    auto joined = co_await hub.subscribe(key, *port);
    if (!joined) {
      reader->broke("could not join: " + json::to_text(joined.error()));
      failures.fetch_add(1);
      reader->done = true;
      co_return;
    }
    {
      hub::Subscription view = std::move(*joined);
      view.with_pieces();
      while (!reader->leave.load()) {
        auto item = co_await view.next();
        using Kind = hub::Subscription::Item::Kind;
        if (item.kind == Kind::piece) {
          reader->pieces.fetch_add(1, std::memory_order_relaxed);
          continue;
        }
        if (item.kind != Kind::frame) {
          reader->broke(std::string("the view ended: ") +
                        (item.error ? json::to_text(*item.error) : std::to_string(static_cast<int>(item.kind))));
          failures.fetch_add(1);
          break;
        }
        const auto at = item.frame->position();
        if (!at) continue;
        const std::uint64_t last = reader->last.load();
        if (last != 0 && *at != last + 1) {
          reader->broke("position " + std::to_string(*at) + " after " + std::to_string(last));
          failures.fetch_add(1);
          break;
        }
        if (last == 0) reader->first = *at;
        reader->last = *at;
      }
    }
    token.reset();
    reader->done = true;
  }

  void join(bool original = false) {
    auto reader = std::make_shared<Reader>();
    reader->original = original;
    auto token = std::make_shared<int>(0);
    reader->frame_token = token;
    {
      std::lock_guard lock(readers_mutex);
      present.push_back(reader);
    }
    asio::co_spawn(rt.executor(), follow(reader, std::move(token)), asio::detached);
  }

  // The machine's side: events and pieces at their pace until `until`.
  void drive(Clock::time_point until) {
    auto next_event = Clock::now();
    auto next_piece = Clock::now();
    std::uint64_t piece = 0;
    while (Clock::now() < until) {
      if (Clock::now() >= next_event) {
        feed->frame(event_at(position.fetch_add(1) + 1));
        next_event += EVENT_EVERY;
      }
      if (Clock::now() >= next_piece) {
        // The message's id built in place: g++ 12 at -O2 and above takes
        // `"m" + text` for an overlapping copy (a false -Wrestrict), and the
        // build keeps -Werror.
        std::string message = "m";
        message += std::to_string(piece / 200);
        feed->frame(live::LiveFrame{live::LivePiece{1, std::move(message), 0, piece % 200 * 12, "twelve chars"}});
        ++piece;
        pieces_sent.fetch_add(1);
        next_piece += PIECE_EVERY;
      }
      std::this_thread::sleep_until(std::min(next_event, next_piece));
    }
  }

  // Views and piece receivers the upstream counts.
  std::pair<std::size_t, std::size_t> upstream_counts() {
    const auto table = hub.table();
    if (table.empty()) return {0, 0};
    std::lock_guard lock(table.front()->state_mutex);
    return {table.front()->state.views, table.front()->pieces.receivers()};
  }
  // The body the upstream keeps for views that join: its frames and their
  // JSON size.
  std::pair<std::size_t, std::uint64_t> kept() {
    const auto table = hub.table();
    if (table.empty()) return {0, 0};
    std::lock_guard lock(table.front()->state_mutex);
    return {table.front()->state.frames.size(), table.front()->state.kept_bytes};
  }

  void report(const char* when, double minute) {
    malloc_trim(0);
    const auto [views, receivers] = upstream_counts();
    std::size_t here = 0, left = 0;
    {
      std::lock_guard lock(readers_mutex);
      here = present.size();
      left = gone.size();
    }
    const auto [frames, kept_bytes] = kept();
    std::printf(
        "%-6s %5.1f min  RSS %7.1f MB  heap %7.1f MB  kept %zu frames %6.1f KB  readers %zu  views %zu  "
        "piece receivers %zu  events %llu  pieces %llu  left %zu\n",
        when,
        minute,
        static_cast<double>(bench::fanout::resident_bytes()) / 1e6,
        static_cast<double>(bench::fanout::heap_in_use()) / 1e6,
        frames,
        static_cast<double>(kept_bytes) / 1e3,
        here,
        views,
        receivers,
        static_cast<unsigned long long>(position.load() - REPLAY_END),
        static_cast<unsigned long long>(pieces_sent.load()),
        left);
    std::fflush(stdout);
  }

  int run() {
    for (std::size_t i = 0; i < options.readers; ++i) join(true);
    // Every reader in before the clock starts: each has seen the replay's end.
    while (true) {
      std::size_t in = 0;
      {
        std::lock_guard lock(readers_mutex);
        for (auto& r : present) in += r->last.load() != 0 || r->done.load();
      }
      if (in == options.readers) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    report("start", 0);

    const auto started = Clock::now();
    const auto until = started + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double, std::ratio<60>>(options.minutes));
    std::thread machine_side([&] { drive(until); });
    std::mt19937 random(113);
    int minutes_reported = 0;
    while (Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      // Some readers leave; as many join.
      {
        std::lock_guard lock(readers_mutex);
        for (std::size_t i = 0; i < options.churn && !present.empty(); ++i) {
          const std::size_t at = random() % present.size();
          present[at]->leave = true;
          gone.push_back(present[at]);
          present.erase(present.begin() + static_cast<std::ptrdiff_t>(at));
        }
      }
      for (std::size_t i = 0; i < options.churn; ++i) join();
      const auto minute = std::chrono::duration<double, std::ratio<60>>(Clock::now() - started).count();
      if (static_cast<int>(minute) > minutes_reported) {
        minutes_reported = static_cast<int>(minute);
        report("minute", minute);
      }
    }
    machine_side.join();
    // The last event reaches every reader still there.
    const std::uint64_t final_position = position.load();
    const auto settle = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < settle) {
      std::size_t behind = 0;
      {
        std::lock_guard lock(readers_mutex);
        for (auto& r : present) behind += r->last.load() < final_position && !r->done.load();
      }
      if (behind == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The readers that left have reached an item since and ended.
    feed->frame(live::LiveFrame{live::LivePiece{1, "end", 0, 0, "."}});
    const auto freed_by = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < freed_by) {
      std::size_t running = 0;
      {
        std::lock_guard lock(readers_mutex);
        for (auto& r : gone) running += !r->done.load() || !r->frame_token.expired();
      }
      if (running == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    report("end", std::chrono::duration<double, std::ratio<60>>(Clock::now() - started).count());
    return verdict(final_position);
  }

  int verdict(std::uint64_t final_position) {
    std::size_t lost = 0, stayed = 0, not_freed = 0;
    std::size_t originals = 0, short_of_pieces = 0;
    std::lock_guard lock(readers_mutex);
    for (auto& r : present) {
      ++stayed;
      if (!r->fault_text().empty()) {
        if (lost++ < 5) std::printf("reader broke: %s\n", r->fault_text().c_str());
      } else if (r->last.load() != final_position) {
        if (lost++ < 5) {
          std::printf("reader stopped at %llu of %llu\n",
                      static_cast<unsigned long long>(r->last.load()),
                      static_cast<unsigned long long>(final_position));
        }
      }
      // A reader there from the start sees every piece (the last one
      // marks the end).
      if (r->original) {
        ++originals;
        short_of_pieces += r->pieces.load() < pieces_sent.load() + 1;
      }
    }
    for (auto& r : gone) {
      if (!r->fault_text().empty()) {
        if (lost++ < 5) std::printf("reader that left broke: %s\n", r->fault_text().c_str());
      }
      not_freed += !r->done.load() || !r->frame_token.expired();
    }
    const auto [views, receivers] = upstream_counts();
    const bool counts_ok = views == present.size() && receivers == present.size();
    const bool opened_once = hub.opens() == 1;
    std::printf(
        "readers stayed %zu, left %zu (not freed %zu); broken or short %zu; upstream views %zu, piece "
        "receivers %zu; upstreams opened %llu; last position %llu; of %zu readers there throughout, %zu missed "
        "pieces (of %llu)\n",
        stayed,
        gone.size(),
        not_freed,
        lost,
        views,
        receivers,
        static_cast<unsigned long long>(hub.opens()),
        static_cast<unsigned long long>(final_position),
        originals,
        short_of_pieces,
        static_cast<unsigned long long>(pieces_sent.load() + 1));
    const bool ok =
        lost == 0 && not_freed == 0 && short_of_pieces == 0 && counts_ok && opened_once && failures.load() == 0;
    std::printf("%s\n", ok ? "live_soak: held" : "live_soak: FAILED");
    return ok ? 0 : 1;
  }

  ~Soak() {
    {
      std::lock_guard lock(readers_mutex);
      for (auto& r : present) r->leave = true;
    }
    feed->end();
    asio::co_spawn(rt.executor(), hub.shutdown(), asio::use_future).wait();
    asio::co_spawn(rt.executor(), machine->stop(), asio::use_future).wait();
    rt.shutdown();
  }
};

bool option(std::string_view arg, std::string_view name, double& out) {
  if (!arg.starts_with(name)) return false;
  out = std::stod(std::string(arg.substr(name.size())));
  return true;
}

}  // namespace
}  // namespace live_soak

int main(int argc, char** argv) {
  live_soak::Options options;
  for (int i = 1; i < argc; ++i) {
    double value = 0;
    const std::string_view arg = argv[i];
    if (live_soak::option(arg, "--readers=", value)) {
      options.readers = static_cast<std::size_t>(value);
    } else if (live_soak::option(arg, "--minutes=", value)) {
      options.minutes = value;
    } else if (live_soak::option(arg, "--churn=", value)) {
      options.churn = static_cast<std::size_t>(value);
    } else {
      std::fprintf(stderr, "usage: live_soak [--readers=N] [--minutes=M] [--churn=K]\n");
      return 2;
    }
  }
  spdlog::set_level(spdlog::level::warn);
  std::printf("live_soak: %zu readers of one session for %.1f minutes, %zu leaving and joining each second\n",
              options.readers,
              options.minutes,
              options.churn);
  live_soak::Soak soak(options);
  return soak.run();
}
