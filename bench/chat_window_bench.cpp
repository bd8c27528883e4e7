// The chat page's re-reading of a transcript answer near the machine
// client's 10 MiB answer cap, against the page's 1.2 s read deadline:
//
//   as_wire        the contract record written as JSON and read back as the
//                  chat view's wire record (what the window read adds to the
//                  machine call);
//   from_wire      the check into the `Window`, each event through a person
//                  view (a copy of the event here, the heaviest a view can be);
//   whole          the answer's text read as the contract record, then both
//                  steps: everything this side does with the bytes.
//
// The counter "of_deadline" is the share of the 1.2 s deadline one run
// takes.
//
//   build/bench/chat_window_bench --benchmark_min_time=1

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "json/record.hpp"
#include "tessaline_ui/pages/chat_view/chat_window.hpp"
#include "tessaline_ui_contract/ops/sessions_transcript.hpp"

namespace {

using tessaline_ui::pages::chat_view::as_wire;
using tessaline_ui::pages::chat_view::Window;
using tessaline_ui::pages::chat_view::WindowWire;
using tessaline_ui_contract::ops::sessions::SessionTranscript;

constexpr double DEADLINE_SECONDS = 1.2;
constexpr std::size_t TARGET_BYTES = 10 * 1024 * 1024 - 256 * 1024;  // just under the cap

// A chat window of realistic turns (a prompt, two assistant replies with
// Markdown and a tool call, a tool result, the result record) until the
// text is near the cap.
std::string transcript_text() {
  const std::string reply_text(1400, 'x');
  std::string turns;
  std::size_t count = 0;
  std::uint64_t seq = 0;
  while (turns.size() < TARGET_BYTES) {
    if (count) turns += ',';
    ++count;
    char head[64];
    std::snprintf(head, sizeof head, R"({"number":%zu,"events":[)", count);
    turns += head;
    // Appended piece by piece: g++ 12 at -O3 takes `"[" + text` for an
    // overlapping copy (a false -Wrestrict), and the build keeps -Werror.
    const auto pair = [&](const std::string& event, bool last = false) {
      turns += '[';
      turns += std::to_string(seq++);
      turns += ',';
      turns += event;
      turns += ']';
      if (!last) turns += ',';
    };
    pair(
        R"({"type":"user","uuid":"u-)" + std::to_string(seq) +
        R"(","timestamp":"2026-03-01T12:00:00Z","message":{"role":"user","content":"Please fix the failing build in the parser module and explain the cause."}})");
    pair(R"({"type":"assistant","uuid":"a-)" + std::to_string(seq) +
         R"(","message":{"model":"m-1","content":[{"type":"text","text":"## Cause\n\n)" + reply_text +
         R"("},{"type":"tool_use","id":"t1","name":"Bash","input":{"command":"make check"}}]}})");
    pair(R"({"type":"user","uuid":"r-)" + std::to_string(seq) +
         R"(","message":{"content":[{"type":"tool_result","tool_use_id":"t1","content":"all 214 tests passed"}]}})");
    pair(R"({"type":"assistant","uuid":"b-)" + std::to_string(seq) +
         R"(","message":{"content":[{"type":"text","text":")" + reply_text + R"("}]}})");
    pair(R"({"type":"result","cost_usd":0.0123,"duration_ms":18250,"is_error":false})", true);
    turns += "]}";
  }
  return R"({"channel":"c1","status":"running","working":false,"turn_count":)" + std::to_string(count) +
         R"(,"window_start":0,"window_end":)" + std::to_string(count) + R"(,"page":)" + std::to_string(count) +
         R"(,"transcript_total":)" + std::to_string(seq) + R"(,"replayable":true,"turns":[)" + turns + "]}";
}

std::optional<json::Value> copy_view(const json::Value& event) { return event; }

const std::string& text() {
  static const std::string t = transcript_text();
  return t;
}

void report(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
  state.counters["answer_MiB"] = static_cast<double>(text().size()) / (1024.0 * 1024.0);
  state.counters["of_deadline"] = benchmark::Counter(static_cast<double>(state.iterations()) * DEADLINE_SECONDS,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void as_wire_only(benchmark::State& state) {
  const SessionTranscript record = *json::from_text<SessionTranscript>(text());
  for (auto _ : state) {
    auto wire = as_wire(record);
    benchmark::DoNotOptimize(wire);
  }
  report(state);
}
BENCHMARK(as_wire_only)->Name("as_wire")->Unit(benchmark::kMillisecond);

void from_wire_only(benchmark::State& state) {
  const WindowWire wire = *as_wire(*json::from_text<SessionTranscript>(text()));
  for (auto _ : state) {
    auto window = Window::from_wire(wire, &copy_view);
    benchmark::DoNotOptimize(window);
  }
  report(state);
}
BENCHMARK(from_wire_only)->Name("from_wire")->Unit(benchmark::kMillisecond);

void whole(benchmark::State& state) {
  for (auto _ : state) {
    auto record = json::from_text<SessionTranscript>(text());
    auto wire = as_wire(std::move(*record));
    auto window = Window::from_wire(std::move(*wire), &copy_view);
    if (!window) state.SkipWithError("the window did not check");
    benchmark::DoNotOptimize(window);
  }
  report(state);
}
BENCHMARK(whole)->Name("whole")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
