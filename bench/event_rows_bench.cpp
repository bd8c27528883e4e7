// Log rows per second over a realistic session history of 5,000 transcript
// events: turns of a prompt, replies with Markdown, thinking and tool calls,
// tool results (file contents past the preview cut, command output, errors,
// a picture now and then), permission receipts, turn results and the
// bookkeeping events a harness writes, with the window's log context.
//
// BM_RowsOfHistory draws every event as its finished row (dispatch, row,
// decoration) inside an environment scope; BM_ReadAndRowsOfHistory also
// reads each event from its JSON text first, as a page does with a
// machine's window answer. Items are rows; bytes are HTML written.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <random>
#include <string>
#include <vector>

#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui/events/log_context.hpp"
#include "tessaline_ui/events/previews.hpp"
#include "tessaline_ui/events/rows.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace {

namespace events = tessaline_ui::events;
using json::Value;

// The finished history holds exactly this many events: the generator checks the count before it
// adds more, and pads a short tail.
constexpr std::size_t HISTORY_EVENTS = 5000;

constexpr std::string_view ROW_REPLY =
    "I looked at `src/server.rs` and the retry loop. The problem is that **every** failure is retried, "
    "including the ones that can never succeed; see https://docs.example.test/retries for the policy.\n\n"
    "- split `send_all` into `send_one` and `retry`\n- stop on 4xx answers\n- keep the back-off bounded\n\n"
    "```rust\nfn retry<F: Fn() -> Result<(), Error>>(f: F) -> Result<(), Error> {\n    for n in 0..3 {\n"
    "        if f().is_ok() { return Ok(()); }\n        sleep(backoff(n));\n    }\n    f()\n}\n```\n\n"
    "Next I'll run the tests.";

// 91 characters with its newline, so 22 copies make 2,002, the first count past a 2,000-character
// cut. File results below use 10 to 69 copies, and four in five of those counts go past it.
constexpr std::string_view SOURCE_LINE =
    "    let answer = client.send(request).await.map_err(|e| Error::Transport(e.to_string()))?;\n";

// Callers splice the result in as a complete JSON string and put no quotes around it, so
// `append_escaped` has to write the quotes as well as the escapes.
std::string json_quoted(std::string_view text) {
  std::string out;
  json::append_escaped(out, text);
  return out;
}

std::string repeat_event(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// `texts` and `events` run in parallel: the same index is an event's sequence number in both, and
// the keys in `ctx` use that number too. Inserting or dropping an event after the context is
// filled would attach its entries to the wrong rows.
struct History {
  std::vector<std::string> texts;
  std::vector<Value> events;
  events::LogContext ctx;
};

// A deterministic history: the same events, times and sizes on every run.
History make_row_history() {
  History h;
  // Every draw comes from this one engine, so adding, removing or moving a draw changes everything
  // generated after it, and with it the figures compared between runs.
  std::mt19937 random(20260105);
  // The remainder runs from 0 to 99, so `chance(8)` holds for 0 to 7.
  auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
  std::int64_t seconds = 1'767'607'200;  // 2026-01-05T10:00:00Z
  // Each call moves the clock on by 1 to 40 seconds, so timestamps strictly rise as long as an
  // event calls it once, in the order events are added. The day is floored off first and the rest
  // split into a clock time: 36,000 seconds past midnight gives 10:00:00.
  auto stamp = [&] {
    seconds += 1 + static_cast<std::int64_t>(random() % 40);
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
  };
  auto add = [&](std::string text) { h.texts.push_back(std::move(text)); };
  std::uint64_t turn = 0;
  std::string day;
  while (h.texts.size() < HISTORY_EVENTS) {
    ++turn;
    // Taken before `add`, when the size is still the index the prompt is about to get; it keys
    // `turn_meta` below.
    const std::uint64_t prompt_seq = h.texts.size();
    add(R"({"type":"user","uuid":"p-)" + std::to_string(prompt_seq) + R"(","timestamp":")" + stamp() + R"(","turn":)" +
        std::to_string(turn) +
        R"(,"message":{"content":"Please fix the retry loop in src/server.rs; it retries 4xx answers forever. )"
        R"(The failing run is at https://ci.example.test/run/8812"}})");
    std::uint32_t tools = 0;
    const int calls = 2 + static_cast<int>(random() % 6);
    for (int c = 0; c < calls && h.texts.size() < HISTORY_EVENTS; ++c) {
      const std::uint64_t call_seq = h.texts.size();
      // This one draw decides the tool's name, input, output and context label, which keeps a call
      // and its result consistent.
      const bool bash = chance(50);
      const std::string id = "toolu_" + std::to_string(call_seq);
      const std::string input = bash ? R"({"command":"cargo test -p server retry -- --nocapture"})"
                                     : R"({"file_path":"/src/server.rs","limit":400,"offset":120})";
      std::string content = R"([)";
      // Counts the blocks written ahead of the tool call, which is its index within the message:
      // with both thinking and text it is 2, with neither 0. The optional blocks can end in a
      // comma because the `tool_use` block always follows.
      std::size_t call_block = 0;
      if (chance(40)) {
        content += R"({"type":"thinking","thinking":"The loop has no exit on client errors."},)";
        ++call_block;
      }
      if (chance(50)) {
        content += R"({"type":"text","text":)" + json_quoted(ROW_REPLY) + "},";
        ++call_block;
      }
      content += R"({"type":"tool_use","id":")" + id + R"(","name":")" + (bash ? "Bash" : "Read") + R"(","input":)" +
                 input + "}]";
      add(R"({"type":"assistant","uuid":"a-)" + std::to_string(call_seq) + R"(","timestamp":")" + stamp() +
          R"(","turn":)" + std::to_string(turn) + R"(,"message":{"content":)" + content + "}}");
      ++tools;
      if (chance(8) && h.texts.size() < HISTORY_EVENTS) {
        add(R"({"type":"system","subtype":"permission_decision","outcome":"allowed","who":"member:7",)"
            R"("request_id":"r)" +
            std::to_string(call_seq) + R"(","tool_use_id":")" + id + R"(","timestamp":")" + stamp() + R"("})");
      }
      // The history can fill up right after a call or its receipt. That last call then has no
      // result and gets no context entries.
      if (h.texts.size() >= HISTORY_EVENTS) break;
      // Read only now, since a receipt may have taken the place right after the call.
      const std::uint64_t result_seq = h.texts.size();
      std::string output;
      bool error = false;
      if (!bash) {
        output = json_quoted(repeat_event(SOURCE_LINE, 10 + random() % 60));  // often past the 2,000-character cut
      } else if (chance(15)) {
        error = true;
        output = json_quoted("error[E0308]: mismatched types\n  --> src/server.rs:141:9\n" + repeat_event("   |\n", 8));
      } else {
        output = json_quoted("running 14 tests\n" + repeat_event("test retry::stops_on_client_error ... ok\n", 14) +
                             "test result: ok. 14 passed; 0 failed");
      }
      std::string blocks = R"([{"type":"tool_result","tool_use_id":")" + id + R"(",)" +
                           (error ? R"("is_error":true,)" : "") + R"("content":)" + output + "}";
      // The picture is a second block, under an id no call here uses, so the real result stays
      // block 0, as the context key below expects.
      if (chance(3)) {
        blocks += R"(,{"type":"tool_result","tool_use_id":"shot","content":[{"type":"image","source":)"
                  R"({"type":"machine","media_type":"image/png"}}]})";
      }
      blocks += "]";
      add(R"({"type":"user","uuid":"r-)" + std::to_string(result_seq) + R"(","timestamp":")" + stamp() +
          R"(","turn":)" + std::to_string(turn) + R"(,"message":{"content":)" + blocks + "}}");
      const std::int64_t ms = 200 + static_cast<std::int64_t>(random() % 9000);
      // The context is filled by hand alongside the events. The result's block leads back to its
      // call through `call_seq` and `call_block`, and the label is written out here, so a change
      // to the inputs above has to be repeated.
      h.ctx.result_calls[events::BlockKey{result_seq, 0}] =
          events::ToolCall{std::nullopt,
                           bash ? "Bash" : "Read",
                           bash ? "cargo test -p server retry -- --nocapture" : "file_path=/src/server.rs · limit=400",
                           call_seq,
                           call_block};
      // Time and outcome are keyed by the call's block, not the result's.
      h.ctx.tool_ms[events::BlockKey{call_seq, call_block}] = static_cast<std::uint64_t>(ms);
      h.ctx.tool_outcomes[events::BlockKey{call_seq, call_block}] =
          error ? events::ToolOutcome::failed : events::ToolOutcome::ran;
      if (chance(20) && h.texts.size() < HISTORY_EVENTS) {
        add(R"({"type":"progress","message":"Running cargo test","timestamp":")" + stamp() + R"("})");
      }
    }
    // The three closing events go in together or not at all: at 4,997 they just fit, at 4,998 the
    // turn stays open and gets no `turn_meta`.
    if (h.texts.size() + 3 > HISTORY_EVENTS) break;
    add(R"({"type":"assistant","timestamp":")" + stamp() + R"(","turn":)" + std::to_string(turn) +
        R"(,"message":{"content":[{"type":"text","text":)" + json_quoted(ROW_REPLY) + "}]}}");
    add(R"({"type":"system","subtype":"turn_duration","durationMs":)" + std::to_string(30000 + random() % 200000) +
        R"(,"timestamp":")" + stamp() + R"("})");
    add(R"({"type":"result","subtype":"success","cost_usd":0.0132,"duration_ms":84211,"timestamp":")" + stamp() +
        R"(","result":"Fixed."})");
    // The duration repeats the `duration_ms` of the result event above, not the random one in
    // `turn_duration`.
    h.ctx.turn_meta[prompt_seq] = events::TurnMeta{84211, tools};
  }
  while (h.texts.size() < HISTORY_EVENTS) add(R"({"type":"queue-operation","operation":"dequeue"})");
  for (std::size_t seq = 0; seq < h.texts.size(); ++seq) {
    auto value = json::value_of_text(h.texts[seq]);
    // Stopping here on a text that does not read is what lets the reading benchmark dereference
    // its values unchecked.
    if (!value) throw std::runtime_error("history event does not read: " + h.texts[seq]);
    h.events.push_back(std::move(*value));
    // Date starts fall at fixed places whatever the timestamps say: 0, 700 and so on to 4,900,
    // eight in all.
    if (seq % 700 == 0) h.ctx.date_starts.insert(seq);
  }
  return h;
}

// Built on the first call and shared after that. The library may call a benchmark function several
// times to settle its iteration count, and both benchmarks fetch the history before their timed
// loop.
const History& history() {
  static const History h = make_row_history();
  return h;
}

events::Environment row_environment() {
  events::Environment e;
  // The same member the permission receipts name in `who`.
  e.viewer = "member:7";
  e.time_zone = events::Environment::find_zone("Europe/Berlin");
  return e;
}

void BM_RowsOfHistory(benchmark::State& state) {
  const History& h = history();
  const events::Environment env = row_environment();
  std::int64_t bytes = 0;
  for (auto _ : state) {
    env.scope([&] {
      for (std::size_t seq = 0; seq < h.events.size(); ++seq) {
        const ::markup::Markup row = events::render_event_partial_ctx(seq, h.events[seq], h.ctx);
        // Adds up over all iterations, so it is reported as it stands, while the item count is
        // multiplied by the iterations.
        bytes += static_cast<std::int64_t>(row.size());
        benchmark::DoNotOptimize(row);
      }
    });
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * h.events.size()));
  state.SetBytesProcessed(bytes);
}

void BM_ReadAndRowsOfHistory(benchmark::State& state) {
  const History& h = history();
  const events::Environment env = row_environment();
  std::int64_t bytes = 0;
  for (auto _ : state) {
    env.scope([&] {
      for (std::size_t seq = 0; seq < h.texts.size(); ++seq) {
        // Parsing sits inside the timed loop, so the gap to `BM_RowsOfHistory` is roughly the cost
        // of reading. The context is still the prepared one and is not rebuilt.
        const auto event = json::value_of_text(h.texts[seq]);
        const ::markup::Markup row = events::render_event_partial_ctx(seq, *event, h.ctx);
        bytes += static_cast<std::int64_t>(row.size());
        benchmark::DoNotOptimize(row);
      }
    });
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * h.texts.size()));
  state.SetBytesProcessed(bytes);
}

// One iteration is the whole history, so the milliseconds shown are for 5,000 rows.
BENCHMARK(BM_RowsOfHistory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndRowsOfHistory)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines `main`, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
