// The observe page's transcript window: a whole replay folded into its last
// 50 records, a tail replay checked, their refusals, the gap moved by
// arithmetic, the 600 s limit on the manual clock and the 64 MiB bound.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "json/record.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/pages/observe/observe.hpp"
#include "tessaline_ui_contract/ops/live_events.hpp"
#include "test_support/stream_feed.hpp"

namespace observe_window_test {

namespace asio = boost::asio;
namespace live = tessaline_ui_contract::ops::live;
namespace observe = tessaline_ui::pages::observe;
using tessaline_ui_contract::PortError;
using tessaline_ui_contract::Result;

const std::string INCOMPLETE = observe::history_incomplete().lines.agent;

json::Value value_of(const std::string& text) {
  auto got = json::value_of_text(text);
  EXPECT_TRUE(got) << text;
  return got ? std::move(*got) : json::Value();
}

// A user prompt whose text names its index, at a time of the given day.
json::Value prompt(std::uint64_t i, int day = 1) {
  return value_of(R"({"type":"user","timestamp":"2026-03-0)" + std::to_string(day) +
                  R"(T10:00:00Z","message":{"role":"user","content":"record )" + std::to_string(i) + R"("}})");
}

// Journal positions grow with every frame, whatever the indexes do.
std::uint64_t next_position = 0;

live::LiveFrame event_frame(std::uint64_t index, std::optional<json::Value> event) {
  live::LiveEvent e;
  e.position = ++next_position;
  e.transcript_index = index;
  e.event = std::move(event);
  return live::LiveFrame{std::move(e)};
}

live::LiveFrame done_frame(std::optional<std::uint64_t> replay_count, std::optional<std::uint64_t> boundary,
                           std::optional<live::ObserveWindowFact> window = std::nullopt) {
  live::LiveFrame::ReplayComplete done;
  done.position = ++next_position;
  done.replay_count = replay_count;
  done.transcript_boundary = boundary;
  if (window) {
    done.snapshot = live::LiveSnapshot{};
    done.snapshot->observe_window = std::move(window);
  }
  return live::LiveFrame{std::move(done)};
}

// The text of a record's prompt, or "null".
std::string text_of(const json::Value& record) {
  if (record.is_null()) return "null";
  const json::Value* message = record.find("message");
  const json::Value* content = message ? message->find("content") : nullptr;
  const std::string* text = content ? content->as_string() : nullptr;
  return text ? *text : "?";
}

class ObserveWindow : public ::testing::Test {
 public:
  asio::io_context io;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<test_support::StreamFeed> feed = std::make_shared<test_support::StreamFeed>(io.get_executor(), 4096);
  tessaline_ui::events::Environment environment;

  live::LiveEvents stream() {
    return live::LiveEvents::upstream("observe", std::nullopt, test_support::StreamFeed::body(feed), clock);
  }

  void records(std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t i = from; i < to; ++i) feed->frame(event_frame(i, prompt(i)));
  }

  // Runs one reading to its end; `timed` races the whole-replay read
  // against its limit on the manual clock.
  Result<observe::History> run(bool tail, std::optional<std::uint64_t> before = std::nullopt) {
    std::optional<Result<observe::History>> got;
    auto events = std::make_shared<live::LiveEvents>(stream());
    asio::co_spawn(
        io,
        [&, events]() -> asio::awaitable<Result<observe::History>> {
          if (tail) co_return co_await observe::tail_history(*events, before, environment);
          co_return co_await observe::read_window_within(*events, before, environment, *clock);
        },
        [&](std::exception_ptr e, Result<observe::History> r) {
          if (!e) got = std::move(r);
        });
    io.restart();
    io.poll();
    EXPECT_TRUE(got) << "the reading did not end";
    return got ? std::move(*got) : Result<observe::History>(std::unexpected(PortError::offline()));
  }
};

std::vector<std::string> texts(const observe::History& h) {
  std::vector<std::string> out;
  for (const auto& r : h.records) out.push_back(text_of(r));
  return out;
}

std::vector<std::uint64_t> range(std::uint64_t from, std::uint64_t to) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t i = from; i < to; ++i) out.push_back(i);
  return out;
}

TEST_F(ObserveWindow, KeepsTheLastFiftyOfAWholeReplay) {
  records(0, 120);
  feed->frame(done_frame(120, 120));
  auto h = run(false);
  ASSERT_TRUE(h) << h.error().lines.agent;
  EXPECT_EQ(h->indexes, range(70, 120));
  EXPECT_EQ(h->records.size(), 50u);
  EXPECT_EQ(text_of(h->records.front()), "record 70");
  EXPECT_EQ(text_of(h->records.back()), "record 119");
  EXPECT_EQ(h->total, 120u);
  EXPECT_EQ(h->start, 70u);
  // Every record falls on one day: the window's first one opens its date.
  EXPECT_EQ(h->context.date_starts, (std::unordered_set<std::uint64_t>{70}));
}

TEST_F(ObserveWindow, BeforeKeepsTheRecordsBelowIt) {
  records(0, 120);
  feed->frame(done_frame(120, 120));
  auto h = run(false, 30);
  ASSERT_TRUE(h) << h.error().lines.agent;
  EXPECT_EQ(h->indexes, range(0, 30));
  EXPECT_EQ(text_of(h->records.back()), "record 29");
  EXPECT_EQ(h->start, 0u);
  EXPECT_EQ(h->total, 120u);
}

TEST_F(ObserveWindow, AStreamThatEndsWithoutItsControl) {
  records(0, 3);
  feed->end();
  auto h = run(false);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->total, 3u);
}

TEST_F(ObserveWindow, TailNeedsItsControl) {
  records(0, 3);
  feed->end();
  auto h = run(true);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().lines.agent, INCOMPLETE);
}

TEST_F(ObserveWindow, GapsAndBoundaries) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> indexes;
    std::optional<std::uint64_t> replay_count;
    std::optional<std::uint64_t> boundary;
    std::optional<std::vector<std::string>> window;  // none: refused as incomplete
    std::uint64_t total = 0;
  };
  const std::vector<Case> cases = {
      {"a gap no count accounts for", {0, 1, 5}, std::nullopt, std::nullopt, std::nullopt},
      {"a gap the count accounts for",
       {0, 1, 5},
       3,
       std::nullopt,
       std::vector<std::string>{"record 0", "record 1", "null", "null", "null", "record 5"},
       6},
      {"a boundary ahead with its count",
       {0, 1, 2, 3, 4, 5},
       6,
       10,
       std::vector<std::string>{
           "record 0", "record 1", "record 2", "record 3", "record 4", "record 5", "null", "null", "null", "null"},
       10},
      {"a boundary ahead without a count", {0, 1, 2, 3, 4, 5}, std::nullopt, 10, std::nullopt},
      {"a boundary behind the records", {0, 1, 2, 3, 4, 5}, 6, 4, std::nullopt},
      {"a count that disagrees", {0, 1, 2}, 4, std::nullopt, std::nullopt},
      {"an index repeated", {0, 1, 1}, 3, std::nullopt, std::nullopt},
      {"an index stepping back", {0, 2, 1}, 3, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    for (std::uint64_t i : c.indexes) feed->frame(event_frame(i, prompt(i)));
    feed->frame(done_frame(c.replay_count, c.boundary));
    auto h = run(false);
    if (!c.window) {
      ASSERT_FALSE(h) << c.name;
      EXPECT_EQ(h.error().lines.agent, INCOMPLETE) << c.name;
    } else {
      ASSERT_TRUE(h) << c.name;
      EXPECT_EQ(texts(*h), *c.window) << c.name;
      EXPECT_EQ(h->total, c.total) << c.name;
    }
    feed = std::make_shared<test_support::StreamFeed>(io.get_executor(), 4096);
  }
}

TEST_F(ObserveWindow, RecordsWithoutAnIndexOrAnEvent) {
  live::LiveEvent unindexed;
  unindexed.position = 1;
  unindexed.event = prompt(0);
  feed->frame(live::LiveFrame{unindexed});
  auto h = run(false);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().lines.agent, INCOMPLETE);

  feed = std::make_shared<test_support::StreamFeed>(io.get_executor(), 4096);
  feed->frame(event_frame(0, std::nullopt));
  h = run(false);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().lines.agent, INCOMPLETE);
}

// An index near the top of the range is a jump the reading takes by
// arithmetic: it ends at once with the last 50 indexes, nulls and the one
// record, never pushing a null per missing index.
TEST_F(ObserveWindow, AHugeIndexEndsAtOnce) {
  constexpr std::uint64_t HUGE = std::uint64_t{1} << 63;
  records(0, 2);
  feed->frame(event_frame(HUGE, prompt(HUGE)));
  feed->frame(done_frame(3, HUGE + 1));
  // Padded one null at a time, the run would never end and the test's time
  // limit fails it.
  auto h = run(false);
  ASSERT_TRUE(h) << h.error().lines.agent;
  EXPECT_EQ(h->total, HUGE + 1);
  EXPECT_EQ(h->start, HUGE + 1 - 50);
  EXPECT_EQ(h->indexes, range(HUGE + 1 - 50, HUGE + 1));
  EXPECT_EQ(text_of(h->records.back()), "record " + std::to_string(HUGE));
  EXPECT_EQ(text_of(h->records.front()), "null");

  // A boundary far ahead pads the same way.
  feed = std::make_shared<test_support::StreamFeed>(io.get_executor(), 4096);
  records(0, 2);
  feed->frame(done_frame(2, HUGE));
  h = run(false);
  ASSERT_TRUE(h) << h.error().lines.agent;
  EXPECT_EQ(h->total, HUGE);
  EXPECT_EQ(h->indexes.size(), 50u);
  EXPECT_EQ(texts(*h), std::vector<std::string>(50, "null"));
}

TEST_F(ObserveWindow, AReplayStillRunningAfterSixHundredSeconds) {
  std::optional<Result<observe::History>> got;
  auto events = std::make_shared<live::LiveEvents>(stream());
  records(0, 3);  // then nothing: the machine keeps the replay open
  const auto deadline = clock->now() + observe::READ_LIMIT;
  asio::co_spawn(io,
                 observe::read_window_within(*events, std::nullopt, environment, *clock),
                 [&](std::exception_ptr e, Result<observe::History> r) {
                   if (!e) got = std::move(r);
                 });
  io.restart();
  io.poll();
  ASSERT_FALSE(got) << (*got ? std::string("a history") : got->error().lines.agent);
  ASSERT_EQ(clock->sleepers_at(deadline), 1u);
  // The machine keeps the stream alive every 20 s, so its idle limit never
  // ends the reading; only the whole reading's limit does.
  const auto step = std::chrono::seconds(20);
  for (auto spent = std::chrono::seconds(0); spent + step < observe::READ_LIMIT; spent += step) {
    feed->frame(live::LiveFrame{live::LiveFrame::KeepAlive{}});
    io.restart();
    io.poll();
    clock->advance(step);
    io.restart();
    io.poll();
    ASSERT_FALSE(got) << spent.count() << " s: " << (*got ? std::string("a history") : got->error().lines.agent);
  }
  feed->frame(live::LiveFrame{live::LiveFrame::KeepAlive{}});
  io.restart();
  io.poll();
  clock->advance(std::chrono::seconds(19));
  io.restart();
  io.poll();
  ASSERT_FALSE(got);
  clock->advance(std::chrono::seconds(1));
  io.restart();
  io.poll();
  ASSERT_TRUE(got);
  ASSERT_FALSE(*got);
  EXPECT_EQ(got->error().lines.agent,
            "observe_history_too_large; cause: the replay did not end within 600 s; fix: retry later; the page reads "
            "the whole replay but keeps only its 50 rows, and gives up after 600 s or 64 MiB of retained tool-result "
            "and receipt facts");
  EXPECT_EQ(got->error().http_status(), 403);
}

// Permission receipts are retained facts (a person's view keeps them
// whole); a few large ones past 64 MiB stop the reading.
TEST_F(ObserveWindow, RetainedFactsAboveSixtyFourMebibytes) {
  const std::string reason(9 * 1024 * 1024, 'x');
  for (std::uint64_t i = 0; i < 8; ++i) {
    feed->frame(event_frame(i,
                            value_of(R"({"type":"system","subtype":"permission_decision","tool_use_id":"t)" +
                                     std::to_string(i) + R"(","decision":"allow","reason":")" + reason + R"("})")));
  }
  feed->frame(done_frame(8, 8));
  auto h = run(false);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().lines.agent,
            observe::history_too_large("tool-result and receipt facts exceed 64 MiB").lines.agent);
}

TEST_F(ObserveWindow, MachineFailuresPassThrough) {
  records(0, 2);
  feed->frame(live::LiveFrame{PortError::not_found()});
  auto h = run(false);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error(), PortError::not_found());
}

live::ObserveWindowFact window_fact(std::uint64_t start, std::uint64_t end, std::uint64_t total) {
  return live::ObserveWindowFact{start,
                                 end,
                                 total,
                                 value_of(R"({"turn_meta":[],"tool_ms":[],"result_calls":[],"date_starts":[],)"
                                          R"("tool_outcomes":[],"result_permissions":[],"merged_receipts":[]})")};
}

TEST_F(ObserveWindow, TailChecks) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> indexes;
    std::optional<std::uint64_t> replay_count;
    std::optional<std::uint64_t> boundary;
    std::optional<live::ObserveWindowFact> window;
    std::optional<std::uint64_t> before;
    bool passes;
  };
  std::vector<std::uint64_t> fifty = range(70, 120);
  std::vector<std::uint64_t> fifty_late = range(71, 121);
  std::vector<std::uint64_t> fifty_one = range(70, 121);
  const std::vector<Case> cases = {
      {"fifty from the start", fifty, 50, 120, window_fact(70, 120, 120), std::nullopt, true},
      {"fifty not from the start", fifty_late, 50, 121, window_fact(70, 121, 121), std::nullopt, false},
      {"twenty above the start", range(100, 120), 20, 120, window_fact(70, 120, 120), std::nullopt, true},
      {"a fifty-first record", fifty_one, 51, 121, window_fact(70, 121, 121), std::nullopt, false},
      {"without the window", fifty, 50, 120, std::nullopt, std::nullopt, false},
      {"a boundary not the total", fifty, 50, 119, window_fact(70, 120, 120), std::nullopt, false},
      {"an end not the bound", range(0, 30), 30, 120, window_fact(0, 120, 120), 30, false},
      {"before lowers the bound", range(0, 30), 30, 120, window_fact(0, 30, 120), 30, true},
      {"a count that disagrees", fifty, 49, 120, window_fact(70, 120, 120), std::nullopt, false},
      {"an index outside the window", range(60, 70), 10, 120, window_fact(70, 120, 120), std::nullopt, false},
      {"an index repeated", {100, 100}, 2, 120, window_fact(70, 120, 120), std::nullopt, false},
  };
  for (const Case& c : cases) {
    for (std::uint64_t i : c.indexes) feed->frame(event_frame(i, prompt(i)));
    feed->frame(done_frame(c.replay_count, c.boundary, c.window));
    auto h = run(true, c.before);
    if (c.passes) {
      ASSERT_TRUE(h) << c.name << ": " << h.error().lines.agent;
      EXPECT_EQ(h->indexes, c.indexes) << c.name;
      EXPECT_EQ(h->start, c.window->start) << c.name;
      EXPECT_EQ(h->total, c.window->total) << c.name;
      EXPECT_EQ(h->context.date_starts, (std::unordered_set<std::uint64_t>{c.indexes.front()})) << c.name;
    } else {
      ASSERT_FALSE(h) << c.name;
      EXPECT_EQ(h.error().lines.agent, INCOMPLETE) << c.name;
    }
    feed = std::make_shared<test_support::StreamFeed>(io.get_executor(), 4096);
  }
}

TEST_F(ObserveWindow, OnlyTheFirstDatedRecordOpensTheWindowsDate) {
  // 60 records, the window's (10 to 59) spread over two days: only the
  // window's first dated record is marked, not the change of day inside it.
  for (std::uint64_t i = 0; i < 60; ++i) feed->frame(event_frame(i, prompt(i, i < 30 ? 1 : 2)));
  feed->frame(done_frame(60, 60));
  auto h = run(false);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->context.date_starts, (std::unordered_set<std::uint64_t>{10}));
}

// The largest index leaves no room for a count past it.
TEST_F(ObserveWindow, TheLargestIndex) {
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  records(0, 2);
  feed->frame(event_frame(MAX, prompt(MAX)));
  feed->frame(done_frame(3, MAX));
  auto h = run(false);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().lines.agent, INCOMPLETE);

  // One below it is the last index a record can have.
  feed = std::make_shared<test_support::StreamFeed>(io.get_executor(), 4096);
  feed->frame(event_frame(MAX - 1, prompt(MAX - 1)));
  feed->frame(done_frame(1, MAX));
  h = run(false);
  ASSERT_TRUE(h) << h.error().lines.agent;
  EXPECT_EQ(h->total, MAX);
  EXPECT_EQ(text_of(h->records.back()), "record " + std::to_string(MAX - 1));

  feed = std::make_shared<test_support::StreamFeed>(io.get_executor(), 4096);
  feed->frame(event_frame(MAX - 1, prompt(MAX - 1)));
  feed->frame(event_frame(MAX, prompt(MAX)));
  feed->frame(done_frame(2, MAX));
  h = run(false);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().lines.agent, INCOMPLETE);
}

// A hostile replay: a window below `before`, then 100000 tool results with
// a picture (the results a person's view keeps, all under the empty
// tool_use id) and as many receipts under that id, none of which the window
// shows but all of which the fold keeps. Unbounded, the receipt merge at the
// finish would walk 10^10 candidates in one go, where no time limit can end
// it; it stops at its budget and keeps the window's own context. (Unbounded,
// the finish runs for hours and the test's time limit fails it; its speed is
// not measured here.)
TEST_F(ObserveWindow, AHostileMergeEndsAtOnce) {
  observe::Window window(10);
  for (std::uint64_t i = 0; i < 10; ++i) window.push(environment, prompt(i));
  const json::Value result = value_of(
      R"({"type":"user","uuid":"u1","message":{"content":[{"type":"tool_result","tool_use_id":"same","content":[)"
      R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"AA=="}}]}]}})");
  const json::Value receipt =
      value_of(R"({"type":"system","subtype":"permission_decision","tool_use_id":"","outcome":"allowed"})");
  for (int i = 0; i < 100000; ++i) window.push(environment, result);
  for (int i = 0; i < 100000; ++i) window.push(environment, receipt);
  const observe::History h = std::move(window).finish(environment);
  EXPECT_EQ(h.indexes, range(0, 10));
  EXPECT_EQ(texts(h).back(), "record 9");
  EXPECT_EQ(h.total, 200010u);
  EXPECT_TRUE(h.context.merged_receipts.empty());
  EXPECT_EQ(h.context.turn_meta.size(), 10u);
  EXPECT_EQ(h.context.date_starts, (std::unordered_set<std::uint64_t>{0}));
}

}  // namespace observe_window_test
