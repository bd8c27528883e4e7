// The log window and the log context fold against the time to merely read
// the same events with the contract's JSON reader.
//
// A deterministic history of turns: a prompt, runs of tool calls and their
// results (long enough that most runs fold), permission receipts, a Markdown
// reply, a turn duration and a turn result.
//
// BM_ReadEvents/N       reads N events from their JSON text.
// BM_LogWindow/5000     folds the context of 5,000 events and draws them as
//                       the log window (tool runs folded, rows decorated).
// BM_FoldContext/50000  folds the context of 50,000 events.
// BM_FoldHostile/N      a hostile history: N/2 tool results and N/2 receipts
//                       under one tool_use id, which makes an unbounded
//                       receipt merge quadratic; with its step budget the
//                       fold stays linear (compare the time per item across N).
// BM_FoldKeptHostile/N  the same history folded as a page's window below a
//                       limit folds it: a kept range of the first ten
//                       events, pruned every 256 events, every result and
//                       receipt after it still kept for the merge (compare
//                       the time per item across N).
// BM_ReadHostile/N      reads that hostile history.
// Items are events.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tessaline_ui/events/context_fold.hpp"
#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui/events/log_window.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace {

namespace events = tessaline_ui::events;
using json::Value;

constexpr std::string_view REPLY =
    "I looked at `src/server.rs` and the retry loop. The problem is that **every** failure is retried.\n\n"
    "- split `send_all` into `send_one` and `retry`\n- stop on 4xx answers\n\nNext I'll run the tests.";

std::string timestamp(std::int64_t seconds) {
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

std::vector<std::string> make_history(std::size_t count) {
  std::vector<std::string> texts;
  std::mt19937 random(20260105);
  std::int64_t seconds = 1'767'607'200;
  auto stamp = [&] {
    seconds += 1 + static_cast<std::int64_t>(random() % 40);
    return timestamp(seconds);
  };
  std::uint64_t turn = 0;
  while (texts.size() < count) {
    ++turn;
    texts.push_back(fmt::format(
        R"({{"type":"user","uuid":"p-{}","timestamp":"{}","turn":{},"message":{{"content":"Please fix the retry loop."}}}})",
        texts.size(),
        stamp(),
        turn));
    const int calls = 2 + static_cast<int>(random() % 14);
    for (int c = 0; c < calls; ++c) {
      const std::string id = fmt::format("toolu_{}", texts.size());
      const bool bash = random() % 2 == 0;
      texts.push_back(fmt::format(
          R"({{"type":"assistant","timestamp":"{}","turn":{},"message":{{"content":[{{"type":"tool_use","id":"{}","name":"{}","input":{}}}]}}}})",
          stamp(),
          turn,
          id,
          bash ? "Bash" : "Read",
          bash ? R"({"command":"cargo test -p server retry"})" : R"({"file_path":"/src/server.rs","limit":400})"));
      if (random() % 12 == 0) {
        texts.push_back(fmt::format(
            R"({{"type":"system","subtype":"permission_decision","outcome":"allowed","who":"member:7","request_id":"r{}","tool_use_id":"{}","timestamp":"{}"}})",
            texts.size(),
            id,
            stamp()));
      }
      const bool error = random() % 10 == 0;
      texts.push_back(fmt::format(
          R"({{"type":"user","timestamp":"{}","turn":{},"message":{{"content":[{{"type":"tool_result","tool_use_id":"{}",{}"content":"running 14 tests\ntest retry::stops_on_client_error ... ok\ntest result: ok. 14 passed"}}]}}}})",
          stamp(),
          turn,
          id,
          error ? R"("is_error":true,)" : ""));
      if (random() % 5 == 0) {
        texts.push_back(
            fmt::format(R"({{"type":"progress","message":"Running cargo test","timestamp":"{}"}})", stamp()));
      }
    }
    std::string reply;
    json::append_escaped(reply, REPLY);
    texts.push_back(fmt::format(
        R"({{"type":"assistant","timestamp":"{}","turn":{},"message":{{"content":[{{"type":"text","text":{}}}]}}}})",
        stamp(),
        turn,
        reply));
    texts.push_back(fmt::format(R"({{"type":"system","subtype":"turn_duration","durationMs":{},"timestamp":"{}"}})",
                                30000 + random() % 200000,
                                stamp()));
    texts.push_back(
        fmt::format(R"({{"type":"result","subtype":"success","timestamp":"{}","result":"Fixed."}})", stamp()));
  }
  texts.resize(count);
  return texts;
}

std::vector<std::string> make_hostile(std::size_t count) {
  std::vector<std::string> texts;
  texts.push_back(R"({"type":"user","message":{"content":"go"}})");
  while (texts.size() < count / 2) {
    texts.push_back(
        R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"same","content":"x"}]}})");
  }
  while (texts.size() < count) {
    texts.push_back(
        R"({"type":"system","subtype":"permission_decision","outcome":"denied","request_id":"r","tool_use_id":"same"})");
  }
  return texts;
}

std::vector<Value> read_all(const std::vector<std::string>& texts) {
  std::vector<Value> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) {
    auto value = json::value_of_text(text);
    if (!value) throw std::runtime_error("event does not read: " + text);
    out.push_back(std::move(*value));
  }
  return out;
}

events::Environment environment() {
  events::Environment e;
  e.viewer = "member:7";
  e.time_zone = events::Environment::find_zone("Europe/Berlin");
  return e;
}

void read_texts(benchmark::State& state, const std::vector<std::string>& texts) {
  for (auto _ : state) {
    for (const std::string& text : texts) {
      auto value = json::value_of_text(text);
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * texts.size()));
}

void BM_ReadEvents(benchmark::State& state) {
  read_texts(state, make_history(static_cast<std::size_t>(state.range(0))));
}

void BM_LogWindow(benchmark::State& state) {
  const std::vector<Value> events = read_all(make_history(static_cast<std::size_t>(state.range(0))));
  const events::Environment env = environment();
  std::size_t folds = 0;
  for (auto _ : state) {
    env.scope([&] {
      const ::markup::Markup list =
          events::render_event_log_with_receipts("main", events, 0, ::markup::Markup(), ::markup::Markup(), {});
      folds = 0;
      for (std::size_t at = 0; (at = list.view().find("event-tool-fold", at)) != std::string_view::npos; ++at) ++folds;
      benchmark::DoNotOptimize(list);
    });
  }
  state.counters["folds"] = static_cast<double>(folds);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * events.size()));
}

void fold_events(benchmark::State& state, const std::vector<Value>& events) {
  const events::Environment env = environment();
  for (auto _ : state) {
    env.scope([&] {
      events::LogContext ctx = events::build_log_context(events, 0);
      benchmark::DoNotOptimize(ctx);
    });
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * events.size()));
}

void BM_FoldContext(benchmark::State& state) {
  fold_events(state, read_all(make_history(static_cast<std::size_t>(state.range(0)))));
}

void BM_ReadHostile(benchmark::State& state) {
  read_texts(state, make_hostile(static_cast<std::size_t>(state.range(0))));
}

void BM_FoldHostile(benchmark::State& state) {
  fold_events(state, read_all(make_hostile(static_cast<std::size_t>(state.range(0)))));
  state.SetComplexityN(state.range(0));
}

void BM_FoldKeptHostile(benchmark::State& state) {
  const std::vector<Value> events = read_all(make_hostile(static_cast<std::size_t>(state.range(0))));
  const events::Environment env = environment();
  for (auto _ : state) {
    env.scope([&] {
      events::LogContextFold fold(0, events::SeqRange{0, 10});
      fold.raise_keep_from(0);
      for (const Value& event : events) fold.push(event);
      events::FinishedFold done = std::move(fold).finish(events::MERGE_STEPS_PER_EVENT * (events.size() + 1));
      benchmark::DoNotOptimize(done);
    });
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * events.size()));
  state.SetComplexityN(state.range(0));
}

}  // namespace

BENCHMARK(BM_ReadEvents)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogWindow)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FoldContext)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadHostile)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FoldHostile)->Arg(5000)->Arg(20000)->Arg(50000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_FoldKeptHostile)
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(50000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK_MAIN();
