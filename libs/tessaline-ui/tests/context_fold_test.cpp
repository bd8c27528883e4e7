// The log context folded from a window's events: pairing calls with results,
// durations, outcomes, turns, date starts, the receipt merge (by request and
// by position), pruning to a kept range, and the merge's step budget on a
// hostile history.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "event_rows_support.hpp"
#include "tessaline_ui/events/context_fold.hpp"
#include "tessaline_ui/events/receipts.hpp"

namespace context_fold_tests {

using namespace tessaline_ui::events;
using tessaline_ui::testing::at_utc;
using tessaline_ui::testing::event_of;

std::vector<json::Value> events_of(const std::vector<std::string>& texts) {
  std::vector<json::Value> out;
  for (const std::string& text : texts) out.push_back(event_of(text));
  return out;
}

LogContext fold(const std::vector<std::string>& texts, std::uint64_t first = 0) {
  const auto events = events_of(texts);
  return at_utc([&] { return build_log_context(events, first); });
}

std::string prompt(std::string_view ts = "2026-01-05T10:00:00Z") {
  return fmt::format(R"({{"type":"user","timestamp":"{}","message":{{"content":"hi"}}}})", ts);
}
std::string call(std::string_view id, std::string_view ts = "2026-01-05T10:00:00Z", std::string_view name = "Bash") {
  return fmt::format(
      R"({{"type":"assistant","timestamp":"{}","message":{{"content":[{{"type":"tool_use","id":"{}","name":"{}","input":{{"command":"ls"}}}}]}}}})",
      ts,
      id,
      name);
}
std::string result(std::string_view id, std::string_view ts = "2026-01-05T10:00:01Z", std::string_view extra = "") {
  return fmt::format(
      R"({{"type":"user","timestamp":"{}","message":{{"content":[{{"type":"tool_result","tool_use_id":"{}","content":"ok"{}}}]}}}})",
      ts,
      id,
      extra);
}
std::string receipt(std::string_view id, std::string_view outcome, std::string_view request = "") {
  return fmt::format(R"({{"type":"system","subtype":"permission_decision","tool_use_id":"{}","outcome":"{}"{}}})",
                     id,
                     outcome,
                     request.empty() ? std::string() : fmt::format(R"(,"request_id":"{}")", request));
}
std::string denied_result(std::string_view id, std::string_view request) {
  const std::string denial = fmt::format(
      R"(The operator declined this tool call: No.\n<tessaline-permission>{{\"denied_by\":\"operator\",\"tool_use_id\":\"{}\",\"request_id\":\"{}\"}}</tessaline-permission>)",
      id,
      request);
  return fmt::format(
      R"({{"type":"user","message":{{"content":[{{"type":"tool_result","tool_use_id":"{}","is_error":true,"content":"{}"}}]}}}})",
      id,
      denial);
}

TEST(ContextFold, PairsCallsWithResults) {
  const LogContext ctx = fold({prompt(),
                               call("a", "2026-01-05T10:00:00Z", "Read"),
                               result("a", "2026-01-05T10:00:02.5Z"),
                               result("zzz"),
                               R"({"type":"assistant","message":{"content":[{"type":"tool_use","input":{}}]}})",
                               R"({"type":"system","subtype":"turn_duration","durationMs":900})",
                               R"({"type":"system","subtype":"turn_duration","durationMs":100})"});
  ASSERT_EQ(ctx.result_calls.size(), 1u);
  const ToolCall& c = ctx.result_calls.at(BlockKey{2, 0});
  EXPECT_EQ(c.name, "Read");
  EXPECT_EQ(c.seq, 1u);
  EXPECT_EQ(c.block, 0u);
  EXPECT_EQ(c.args, "command=ls");
  EXPECT_EQ(ctx.tool_ms.at(BlockKey{1, 0}), 2500u);
  EXPECT_EQ(ctx.tool_outcomes.at(BlockKey{1, 0}), ToolOutcome::ran);
  // The call without an id counts for the turn yet waits for nothing.
  EXPECT_EQ(ctx.turn_meta.at(0), (TurnMeta{900, 2}));
  EXPECT_EQ(ctx.date_starts, (std::unordered_set<std::uint64_t>{0}));
}

TEST(ContextFold, EdgesOfPairing) {
  // Same id twice: first result takes first call. A result after a new
  // prompt finds nothing; a result before its call gives 0 ms.
  const LogContext ctx = fold({prompt(),
                               call("x", "2026-01-05T10:00:05Z"),
                               call("x", "2026-01-05T10:00:06Z"),
                               result("x", "2026-01-05T10:00:01Z"),
                               result("x", "2026-01-05T10:00:07Z", R"(,"is_error":true)"),
                               call("y"),
                               prompt(),
                               result("y")});
  EXPECT_EQ(ctx.result_calls.at(BlockKey{3, 0}).seq, 1u);
  EXPECT_EQ(ctx.result_calls.at(BlockKey{4, 0}).seq, 2u);
  EXPECT_EQ(ctx.tool_ms.at(BlockKey{1, 0}), 0u);
  EXPECT_EQ(ctx.tool_ms.at(BlockKey{2, 0}), 1000u);
  EXPECT_EQ(ctx.tool_outcomes.at(BlockKey{2, 0}), ToolOutcome::failed);
  EXPECT_FALSE(ctx.result_calls.contains(BlockKey{7, 0}));
  EXPECT_EQ(ctx.turn_meta.at(0).tool_calls, 3u);
  EXPECT_EQ(ctx.turn_meta.at(6), (TurnMeta{std::nullopt, 0}));
  // Only the first dated event of the day starts a date.
  EXPECT_EQ(ctx.date_starts, (std::unordered_set<std::uint64_t>{0}));
  // A duration before any prompt, negative or fractional, is ignored.
  const LogContext early = fold({R"({"type":"system","subtype":"turn_duration","durationMs":5})",
                                 prompt(),
                                 R"({"type":"system","subtype":"turn_duration","durationMs":-5})",
                                 R"({"type":"system","subtype":"turn_duration","durationMs":1.5})"});
  EXPECT_EQ(early.turn_meta.size(), 1u);
  EXPECT_EQ(early.turn_meta.at(1).duration_ms, std::nullopt);
}

TEST(ContextFold, MergesReceipts) {
  // By request id even when a later call would qualify by position.
  const LogContext by_request =
      fold({prompt(), call("t"), denied_result("t", "r1"), call("t"), result("t"), receipt("t", "denied", "r1")});
  EXPECT_EQ(by_request.merged_receipts.at(5), (BlockKey{2, 0}));
  EXPECT_EQ(by_request.result_permissions.at(BlockKey{2, 0}).receipt_seq, 5u);
  EXPECT_EQ(by_request.tool_outcomes.at(BlockKey{1, 0}), ToolOutcome::denied);

  // By position: the receipt after its call and before the next call's.
  const LogContext by_position = fold({prompt(),
                                       call("t"),
                                       receipt("t", "expired"),
                                       result("t", "2026-01-05T10:00:01Z", R"(,"is_error":false)"),
                                       call("t"),
                                       receipt("t", "allowed"),
                                       result("t")});
  EXPECT_EQ(by_position.merged_receipts.at(2), (BlockKey{3, 0}));
  EXPECT_EQ(by_position.merged_receipts.at(5), (BlockKey{6, 0}));
  EXPECT_EQ(by_position.tool_outcomes.at(BlockKey{1, 0}), ToolOutcome::denied);
  EXPECT_EQ(by_position.tool_outcomes.at(BlockKey{4, 0}), ToolOutcome::ran);

  // Two receipts for one result: the second finds it claimed.
  const LogContext twice = fold({prompt(), call("t"), result("t"), receipt("t", "allowed"), receipt("t", "allowed")});
  EXPECT_EQ(twice.merged_receipts.size(), 1u);
  EXPECT_EQ(twice.merged_receipts.at(3), (BlockKey{2, 0}));
  // A result with no waiting call merges only by request.
  const LogContext orphan = fold({prompt(), result("t"), receipt("t", "allowed")});
  EXPECT_TRUE(orphan.merged_receipts.empty());
}

TEST(ContextFold, PrunesToTheKeptRange) {
  LogContext ctx = at_utc([&] {
    LogContextFold f(0, SeqRange{100, 1000});
    const json::Value filler = event_of(R"({"type":"progress"})");
    for (int i = 0; i < 89; ++i) f.push(event_of(prompt(fmt::format("2026-01-{:02}T10:00:00Z", 1 + i % 28))));
    f.push(event_of(call("old")));    // 89
    f.push(event_of(call("kept")));   // 90
    f.push(event_of(result("old")));  // 91: result outside the range
    for (int i = 92; i < 100; ++i) f.push(filler);
    f.push(event_of(result("kept")));             // 100
    f.push(event_of(receipt("old", "allowed")));  // 101
    for (int i = 102; i < 256; ++i) f.push(filler);
    return std::move(f).finish_bounded(UINT64_MAX).value();
  });
  EXPECT_FALSE(ctx.result_calls.contains(BlockKey{91, 0}));
  EXPECT_TRUE(ctx.result_calls.contains(BlockKey{100, 0}));
  EXPECT_FALSE(ctx.tool_outcomes.contains(BlockKey{89, 0}));
  EXPECT_TRUE(ctx.tool_outcomes.contains(BlockKey{90, 0}));
  EXPECT_TRUE(ctx.turn_meta.empty());
  EXPECT_TRUE(ctx.date_starts.empty());
  // The merge is not pruned: the receipt still finds the result at 91.
  EXPECT_EQ(ctx.merged_receipts.at(101), (BlockKey{91, 0}));
}

// A hostile machine: thousands of results and receipts under one tool_use id
// make every receipt walk every candidate. The merge stops at its budget and
// the window still gets its tables.
TEST(ContextFold, TheMergeStaysWithinItsBudget) {
  std::vector<json::Value> events;
  events.push_back(event_of(prompt()));
  const json::Value r = event_of(result("same"));
  const json::Value p = event_of(receipt("same", "allowed", "nope"));
  constexpr int n = 4000;
  for (int i = 0; i < n; ++i) events.push_back(r);
  for (int i = 0; i < n; ++i) events.push_back(p);
  // Unbounded, this would be 2 × 4000 × 4000 steps; the budget allows 64 per event.
  {
    LogContextFold f(0);
    for (const auto& e : events) f.push(e);
    EXPECT_FALSE(std::move(f).finish_bounded(MERGE_STEPS_PER_EVENT * (events.size() + 1)).has_value());
  }
  const LogContext ctx = at_utc([&] { return build_log_context(events, 0); });
  EXPECT_TRUE(ctx.merged_receipts.empty());  // no candidate has a call or the request
  EXPECT_EQ(ctx.turn_meta.size(), 1u);

  // Receipts that do merge keep the merges made before the budget ran out.
  std::vector<json::Value> mixed = events_of({prompt(), call("k"), result("k"), receipt("k", "denied")});
  for (int i = 0; i < n; ++i) mixed.push_back(r);
  for (int i = 0; i < n; ++i) mixed.push_back(p);
  LogContextFold f(0);
  for (const auto& e : mixed) f.push(e);
  const FinishedFold done = std::move(f).finish(MERGE_STEPS_PER_EVENT * (mixed.size() + 1));
  EXPECT_FALSE(done.merged_all);
  EXPECT_EQ(done.context.merged_receipts.at(3), (BlockKey{2, 0}));
  EXPECT_EQ(done.context.tool_outcomes.at(BlockKey{1, 0}), ToolOutcome::denied);
}

// A fold that follows a rising window start over thousands of calls, denial
// receipts and failed results (with gaps skipped between them) forgets what
// fell before the start, yet a receipt just below the start still merges
// into the result at the start that answers its call.
TEST(ContextFold, ARisingStartForgetsAllButWhatTheWindowNeeds) {
  std::uint64_t last_call = 0;
  const FinishedFold done = at_utc([&] {
    LogContextFold f(0, SeqRange{0, UINT64_MAX});
    for (int i = 0; i < 3000; ++i) {
      if (i > 0) {
        f.skip_to(f.next_seq() + 1000);
        f.raise_keep_from(f.next_seq() - 1);
      }
      const std::string id = "c" + std::to_string(i);
      last_call = f.next_seq();
      for (const std::string& text :
           {call(id), receipt(id, "denied"), result(id, "2026-01-05T10:00:01Z", R"(,"is_error":true)")}) {
        f.push(event_of(text));
        // The window holds only the newest event.
        f.raise_keep_from(f.next_seq() - 1);
      }
    }
    f.prune();
    EXPECT_LT(f.retained_bytes(), 512u);
    return std::move(f).finish(UINT64_MAX);
  });
  EXPECT_EQ(last_call, 2999u * 1003u);
  EXPECT_TRUE(done.merged_all);
  // The last result sits at the start, its receipt and call just below it.
  EXPECT_EQ(done.context.merged_receipts.size(), 1u);
  EXPECT_EQ(done.context.merged_receipts.at(last_call + 1), (BlockKey{last_call + 2, 0}));
  EXPECT_EQ(done.context.tool_outcomes.at(BlockKey{last_call, 0}), ToolOutcome::denied);
  EXPECT_EQ(done.context.result_calls.size(), 1u);
}

// What falls before the start is forgotten as soon as nothing kept can
// answer it, and the retained count then holds exactly what is left: a
// receipt whose call still waits, or whose tool_use id has a result above
// the start, stays, and leaves with the last such result.
TEST(ContextFold, ForgetsWhatNothingKeptCanAnswer) {
  struct Case {
    std::string name;
    std::vector<std::string> before;  // pushed, then the start moved past them
    bool receipt_held;                // the receipt below the start is kept
    std::vector<std::string> after;   // pushed, then the start moved past them too
  };
  const std::vector<Case> cases = {
      {"answered and decided", {call("a"), receipt("a", "allowed"), result("a")}, false, {}},
      {"decided, the call waiting", {call("a"), receipt("a", "denied")}, true, {result("a")}},
      {"a second call waiting", {call("a"), call("a"), result("a"), receipt("a", "allowed")}, true, {result("a")}},
      {"no tool_use id",
       {call("a"), R"({"type":"system","subtype":"permission_decision","outcome":"allowed"})"},
       false,
       {result("a")}},
      {"another id's result", {call("a"), receipt("b", "allowed"), result("a")}, false, {}},
  };
  const std::string filler = R"({"type":"progress"})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    at_utc([&] {
      std::uint64_t receipt_bytes = 0;
      LogContextFold f(0, SeqRange{0, UINT64_MAX});
      for (const std::string& text : c.before) {
        const json::Value event = event_of(text);
        if (permission_receipt_event(event)) {
          LogContextFold alone(0);
          alone.push(event);
          receipt_bytes = alone.retained_bytes();
        }
        f.push(event);
      }
      f.push(event_of(filler));
      f.raise_keep_from(f.next_seq() - 1);
      f.prune();
      EXPECT_EQ(f.retained_bytes(), c.receipt_held ? receipt_bytes : 0u);
      for (const std::string& text : c.after) f.push(event_of(text));
      f.push(event_of(filler));
      f.raise_keep_from(f.next_seq() - 1);
      f.prune();
      EXPECT_EQ(f.retained_bytes(), 0u);
      return 0;
    });
  }
}

}  // namespace context_fold_tests
