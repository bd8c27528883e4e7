// The observe page's whole-replay reading (`read_window`: every record's
// person view, the log context folded, the last 50 kept) against a bare read
// of the same frames from the same bytes without folding, over replays of
// 57,000 and 500,000 records. The frames come from memory in 64 KiB chunks,
// as an HTTP answer's body would bring them.
//
// BM_ReadWindow/N   `read_window` over a replay of N records; its counters
//                   give the fold's peak retained bytes (tool-result and
//                   receipt facts, the figure the 64 MiB bound limits) and
//                   the window's records.
// BM_BareRead/N     the same frames read and counted, nothing folded.
//
// The history is deterministic: turns of a prompt, runs of tool calls with
// their results, an occasional permission receipt, a Markdown reply, a turn
// duration and a result.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <variant>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "json/record.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "ratios.hpp"
#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui/pages/observe/observe.hpp"
#include "tessaline_ui_contract/ops/live.hpp"
#include "tessaline_ui_contract/ops/live_events.hpp"

namespace {

namespace asio = boost::asio;
namespace live = tessaline_ui_contract::ops::live;
namespace observe = tessaline_ui::pages::observe;

constexpr std::size_t WINDOW_CHUNK = 64 * 1024;

std::string window_timestamp(std::int64_t seconds) {
  const auto t = std::chrono::sys_seconds(std::chrono::seconds(seconds));
  const auto day = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{t - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z",
                     static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()),
                     hms.hours().count(),
                     hms.minutes().count(),
                     hms.seconds().count());
}

// The records of a transcript, as JSON text.
std::vector<std::string> make_records(std::size_t count) {
  std::vector<std::string> texts;
  texts.reserve(count);
  std::mt19937 random(20261218);
  std::int64_t seconds = 1'767'607'200;
  auto stamp = [&] {
    seconds += 1 + static_cast<std::int64_t>(random() % 40);
    return window_timestamp(seconds);
  };
  std::string reply;
  json::append_escaped(reply,
                       "I looked at `src/billing/invoice.ts`. The rounding is **duplicated** in `quote.ts`.\n\n"
                       "- move it to `tax.ts`\n- call it from both\n\nNext I'll run the billing tests.");
  std::uint64_t turn = 0;
  while (texts.size() < count) {
    ++turn;
    texts.push_back(fmt::format(
        R"({{"type":"user","window_timestamp":"{}","message":{{"role":"user","content":"Check the billing rounding again."}}}})",
        stamp()));
    const int calls = 2 + static_cast<int>(random() % 10);
    for (int c = 0; c < calls; ++c) {
      const std::string id = fmt::format("toolu_{}", texts.size());
      const bool bash = random() % 2 == 0;
      texts.push_back(fmt::format(
          R"({{"type":"assistant","window_timestamp":"{}","message":{{"id":"msg_{}","role":"assistant","content":[{{"type":"tool_use","id":"{}","name":"{}","input":{}}}]}}}})",
          stamp(),
          texts.size(),
          id,
          bash ? "Bash" : "Read",
          bash ? R"({"command":"npm test -- billing"})" : R"({"file_path":"/src/billing/invoice.ts"})"));
      if (random() % 12 == 0) {
        texts.push_back(fmt::format(
            R"({{"type":"system","subtype":"permission_decision","outcome":"allowed","request_id":"r{}","tool_use_id":"{}","window_timestamp":"{}"}})",
            texts.size(),
            id,
            stamp()));
      }
      texts.push_back(fmt::format(
          R"({{"type":"user","window_timestamp":"{}","message":{{"role":"user","content":[{{"type":"tool_result","tool_use_id":"{}","content":"4 passed, 0 failed"}}]}}}})",
          stamp(),
          id));
    }
    texts.push_back(fmt::format(
        R"({{"type":"assistant","window_timestamp":"{}","message":{{"id":"msg_r{}","role":"assistant","content":[{{"type":"text","text":{}}}]}}}})",
        stamp(),
        turn,
        reply));
    texts.push_back(
        fmt::format(R"({{"type":"system","subtype":"turn_duration","durationMs":{},"window_timestamp":"{}"}})",
                    30000 + random() % 9000,
                    stamp()));
  }
  texts.resize(count);
  return texts;
}

// The whole replay as the machine sends it: one event frame a record, then
// the replay's end with its count, as NDJSON.
struct Replay {
  std::string ndjson;
};

const Replay& replay_of(std::size_t count) {
  static std::map<std::size_t, std::unique_ptr<Replay>> made;
  auto& slot = made[count];
  if (slot) return *slot;
  slot = std::make_unique<Replay>();
  std::uint64_t position = 0;
  std::uint64_t index = 0;
  for (const std::string& text : make_records(count)) {
    auto value = json::value_of_text(text);
    if (!value) throw std::runtime_error("record does not read: " + text);
    live::LiveEvent event;
    event.position = ++position;
    event.source = "transcript_replay";
    event.transcript_index = index++;
    event.event = std::move(*value);
    live::write_frame(slot->ndjson, live::LiveFrame{std::move(event)});
    slot->ndjson += '\n';
  }
  live::LiveFrame::ReplayComplete done;
  done.position = ++position;
  done.replay_count = count;
  live::write_frame(slot->ndjson, live::LiveFrame{std::move(done)});
  slot->ndjson += '\n';
  return *slot;
}

// An answer body held in memory, handed out in chunks.
class WindowBody final : public live::BodySource {
 public:
  explicit WindowBody(const std::string& bytes) : bytes_(bytes) {}
  asio::awaitable<live::BodyChunk> next_chunk() override {
    if (at_ >= bytes_.size()) co_return live::BodyChunk::ended();
    const std::size_t n = std::min(WINDOW_CHUNK, bytes_.size() - at_);
    std::string piece = bytes_.substr(at_, n);
    at_ += n;
    co_return live::BodyChunk::data(std::move(piece));
  }

 private:
  const std::string& bytes_;
  std::size_t at_ = 0;
};

live::LiveEvents events_of(const Replay& replay) {
  return live::LiveEvents::upstream("observe", std::nullopt, std::make_unique<WindowBody>(replay.ndjson));
}

template <typename T>
T run(asio::io_context& io, asio::awaitable<T> work) {
  std::optional<T> out;
  asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T value) {
    if (e) std::rethrow_exception(e);
    out = std::move(value);
  });
  io.restart();
  io.run();
  if (!out) throw std::runtime_error("the reading did not end");
  return std::move(*out);
}

// The fold's peak retained bytes over the replay: the same frames pushed
// into a window as `read_window` pushes them, the peak noted after each.
std::uint64_t peak_retained(asio::io_context& io, const Replay& replay,
                            const tessaline_ui::events::Environment& environment) {
  auto events = std::make_shared<live::LiveEvents>(events_of(replay));
  auto walk = [](std::shared_ptr<live::LiveEvents> events,
                 const tessaline_ui::events::Environment* environment) -> asio::awaitable<std::uint64_t> {
    observe::Window window(std::nullopt);
    std::uint64_t peak = 0;
    while (true) {
      auto next = co_await events->next_frame();
      if (!next || !*next) break;
      if (auto* event = std::get_if<live::LiveEvent>(&(*next)->data); event != nullptr && event->event) {
        window.push(*environment, *event->event);
        peak = std::max(peak, window.retained_bytes());
      }
    }
    co_return peak;
  };
  return run(io, walk(events, &environment));
}

void BM_ReadWindow(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const Replay& replay = replay_of(count);
  tessaline_ui::events::Environment environment;
  asio::io_context io;
  std::size_t kept = 0;
  for (auto _ : state) {
    auto events = std::make_shared<live::LiveEvents>(events_of(replay));
    auto history = run(io, observe::read_window(*events, std::nullopt, environment));
    if (!history || history->total != count) {
      state.SkipWithError(history ? "the window's total is wrong" : history.error().lines.agent.c_str());
      return;
    }
    kept = history->records.size();
    benchmark::DoNotOptimize(history);
  }
  state.counters["peak_retained_B"] = static_cast<double>(peak_retained(io, replay, environment));
  state.counters["window"] = static_cast<double>(kept);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * replay.ndjson.size()));
}

void BM_BareRead(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const Replay& replay = replay_of(count);
  asio::io_context io;
  for (auto _ : state) {
    auto events = std::make_shared<live::LiveEvents>(events_of(replay));
    auto read = [](std::shared_ptr<live::LiveEvents> events) -> asio::awaitable<std::size_t> {
      std::size_t frames = 0;
      while (true) {
        auto next = co_await events->next_frame();
        if (!next || !*next) break;
        ++frames;
      }
      co_return frames;
    };
    const std::size_t frames = run(io, read(events));
    if (frames != count + 1) {
      state.SkipWithError("the bare read did not read every frame");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * replay.ndjson.size()));
}

}  // namespace

// Alternated, so that both see the same machine load.
BENCHMARK(BM_ReadWindow)->Arg(57000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareRead)->Arg(57000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadWindow)->Arg(500000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareRead)->Arg(500000)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::RatioReporter reporter("BM_ReadWindow", {"BM_BareRead"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
