// The hub watch of a session: the order of a fresh view's items, a page
// that opens while the hub holds turns it already drew, the body wait with
// its own notices (30 s, then 86,400 s) and the upstream's relayed ones, a
// resumed view's head and window retried every second, the frame steps as
// a table, typed callers, and the direct stream's reopening during its
// replay. Time runs on the manual clock; the machine is scripted.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/detached.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "hub_fixture.hpp"
#include "mask_fixture.hpp"
#include "stream_fixture.hpp"
#include "tessaline_web/stream/direct.hpp"
#include "tessaline_web/stream/failures.hpp"
#include "tessaline_web/stream/watch.hpp"
#include "tessaline_ui/events/stream_events.hpp"
#include "test_support/spawned.hpp"

namespace {

using namespace std::chrono_literals;
using namespace hub_rig;
namespace stream = tessaline_web::stream;
using stream_fixture::frame;
using stream_fixture::live_frame;
using stream_fixture::replayed_frame;
using test_support::eventually;

// An item as one short line: "event|data|id" per fragment, "slow step
// waited limit" in whole seconds, "failed agent-code", "gap".
std::vector<std::string> lines_of(const stream::Item& item) {
  // Every fragment line ends in the frame's position or in "-", so tests find a frame with
  // ends_with: a fragment with event "stream" and id 4 ends in "|4". An empty fragment list gives
  // no lines at all, so size() counts lines, not items.
  std::vector<std::string> out;
  if (const auto* fragments = std::get_if<std::vector<stream::Fragment>>(&item)) {
    for (const auto& f : *fragments) {
      // The data is cut to its first 40 bytes. A line can therefore be compared whole only for
      // short data; tests that look inside a drawn row read WatchSent::rows, which keeps it uncut.
      std::string data = f.data.size() > 40 ? f.data.substr(0, 40) : f.data;
      out.push_back(fmt::format("{}|{}|{}", f.event, data, f.id ? std::to_string(*f.id) : "-"));
    }
  } else if (const auto* slow = std::get_if<stream::Slow>(&item)) {
    out.push_back(fmt::format("slow {} {} {}",
                              slow->step,
                              std::chrono::duration_cast<std::chrono::seconds>(slow->waited).count(),
                              std::chrono::duration_cast<std::chrono::seconds>(slow->limit).count()));
  } else if (const auto* failed = std::get_if<tessaline_ui_contract::PortError>(&item)) {
    // The code is what stands before the first ';' of the agent line. Without a ';' find returns
    // npos and substr keeps the whole line.
    out.push_back("failed " + failed->lines.agent.substr(0, failed->lines.agent.find(';')));
  } else {
    out.push_back("gap");
  }
  return out;
}

// What a watch sent so far, and whether it ended.
struct WatchSent {
  // The sink writes on the rig's runtime while the test reads from its own thread, so every field
  // below is touched under this mutex. It is not recursive: code that holds it must not call
  // copy(), size(), done() or names().
  std::mutex mutex;
  std::vector<std::string> lines;
  // The whole data of every "stream" fragment, and of every pushed card list.
  std::vector<std::string> rows;
  std::vector<std::string> cards;
  bool ended = false;

  // Returns a copy so that the caller can index and print the lines after the lock is released,
  // while the watch may still be appending.
  std::vector<std::string> copy() {
    std::lock_guard lock(mutex);
    return lines;
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return lines.size();
  }
  bool done() {
    std::lock_guard lock(mutex);
    return ended;
  }
  // The event names (or whole lines for other items), in order.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    // A "slow" or "failed" line holds no '|', so find returns npos and the whole line stays: "slow
    // sessions/head 5 15" is its own name, while "hello|connected:s|-" becomes "hello".
    for (const auto& l : copy()) out.push_back(l.substr(0, l.find('|')));
    return out;
  }
};

stream::WatchFacts facts_on(Rig& rig, bool typed = false) {
  stream::WatchFacts facts;
  facts.link_base = "/tessalines/m1";
  facts.secrets = mask_fixture::plain({"tok-viewer", "", "", ""});
  facts.member = "u1";
  facts.time_zone = "UTC";
  facts.typed = typed;
  // The watch runs on the rig's manual clock, so its waits end when a test advances that clock and
  // not with real time.
  facts.clock = rig.clock;
  facts.executor = rig.rt.executor();
  return facts;
}

// Runs the items on the rig's runtime into `seen`.
void start(Rig& rig, std::shared_ptr<stream::Items> items, std::shared_ptr<WatchSent> seen) {
  // The lambda captures nothing and takes both pointers as parameters. A coroutine's frame keeps
  // its parameters, but captures live in the closure, which is gone once start returns while the
  // coroutine is still running.
  auto run = [](std::shared_ptr<stream::Items> items, std::shared_ptr<WatchSent> seen) -> asio::awaitable<void> {
    stream::Sink sink = [seen](stream::Item item) -> asio::awaitable<bool> {
      // The lock is held over the whole item, so a reader sees either none or all of the lines an
      // item gives. Nothing is awaited while it is held.
      std::lock_guard lock(seen->mutex);
      for (auto& l : lines_of(item)) seen->lines.push_back(std::move(l));
      if (const auto* fragments = std::get_if<std::vector<stream::Fragment>>(&item)) {
        for (const auto& f : *fragments) {
          // The page listens only for the declared events.
          EXPECT_NE(tessaline_ui::events::find_stream_event(f.event), nullptr) << f.event << " is not declared";
          if (f.event == "stream") seen->rows.push_back(f.data);
          if (f.event == "permissions_update") seen->cards.push_back(f.data);
        }
      }
      co_return true;
    };
    co_await items->run(std::move(sink));
    // The flag is set after run has returned, so once done() is true this watch adds no further
    // lines, and a test can compare the complete list.
    std::lock_guard lock(seen->mutex);
    seen->ended = true;
  };
  asio::co_spawn(rig.rt.executor(), run(std::move(items), std::move(seen)), asio::detached);
}

std::shared_ptr<stream::Items> open_watch(Rig& rig, stream::Watch watch, const hub::HubKey& key, bool typed = false) {
  std::shared_ptr<const tessaline_ui_contract::UiPort> port = rig.port;
  // The value is taken before the test goes on, so the watch is already open on the hub when this
  // returns, but no item flows until start runs it. Frames fed in between are there when the watch
  // begins to read.
  auto got = rig.take_value(stream::watch_items(rig.hub, key, port, std::move(watch), facts_on(rig, typed)));
  EXPECT_TRUE(got.has_value());
  // The null return lets the caller stop with ASSERT_TRUE(items), since an ASSERT cannot be used
  // in a function that returns a value.
  if (!got) return nullptr;
  return std::make_shared<stream::Items>(std::move(*got));
}

constexpr const char* EMPTY_LOG_CONTEXT =
    R"({"turn_meta":[],"tool_ms":[],"result_calls":[],"date_starts":[],"tool_outcomes":[],"result_permissions":[],)"
    R"("merged_receipts":[]})";

// The end of the two-row replay: position 3, and a transcript boundary of 2 for the rows at
// indexes 0 and 1. The replay_count is null, so a count the page gets must come from the rows
// themselves.
constexpr const char* SNAPSHOT_DONE =
    R"({"kind":"replay_complete","data":{"position":3,"replay_count":null,"transcript_boundary":2,)"
    R"("snapshot":{"status":"idle","cost":{"channel":"s","total_usd":0.5,"turn_count":1},"context":null}}})";

// Uses positions 1 to 3 and transcript indexes 0 and 1. Frames a test adds after it therefore go
// on from position 4, and a live row with an explicit index from index 2.
void feed_replay(test_support::StreamFeed& feed) {
  feed.frame(replayed_frame(1, 0, R"({"type":"user_prompt","content":"first","uuid":"a1"})"));
  feed.frame(replayed_frame(2, 1, R"({"type":"user_prompt","content":"second","uuid":"a2"})"));
  feed.frame(frame(SNAPSHOT_DONE));
}

TEST(StreamWatchFresh, SendsItsItemsInOrder) {
  Rig rig;
  auto feed = rig.stream();
  const auto key = key_of("s");
  auto items = open_watch(rig, stream::Watch{std::nullopt, std::nullopt, "s", false}, key);
  ASSERT_TRUE(items);
  auto seen = std::make_shared<WatchSent>();
  feed_replay(*feed);
  start(rig, items, seen);
  // Nine lines are the fresh view up to and including catchup_complete. Waiting for them makes
  // sure the live frames below arrive after the replay has been drawn and not in the middle of it.
  ASSERT_TRUE(eventually([&] { return seen->size() >= 9; }));
  feed->frame(live_frame(4, R"({"type":"user_prompt","content":"live one","uuid":"a3"})"));
  // This frame gives no entry in the expected list below: the watch was opened with its goal flag
  // false, and the step drops it.
  feed->frame(frame(R"({"kind":"goal_update","data":{"goal":null}})"));
  feed->frame(live_frame(5, R"({"type":"turn_complete"})"));
  feed->end();
  ASSERT_TRUE(eventually([&] { return seen->done(); }));
  // The last five names come from two live frames: the prompt at position 4 gives a row and both
  // status fragments, and the turn's end at position 5 gives the two status fragments alone.
  EXPECT_EQ(seen->names(),
            (std::vector<std::string>{"hello",
                                      "permissions_pushed",
                                      "cost_update",
                                      "status_update",
                                      "status_dot_update",
                                      "ready",
                                      "stream",
                                      "stream",
                                      "catchup_complete",
                                      "stream",
                                      "status_update",
                                      "status_dot_update",
                                      "status_update",
                                      "status_dot_update"}));
  const auto lines = seen->copy();
  EXPECT_EQ(lines[0], "hello|connected:s|-");
  EXPECT_EQ(lines[5], "ready|connected:s|-");
  // The replayed rows keep their positions; the replay's end counts them.
  EXPECT_TRUE(lines[6].ends_with("|1"));
  EXPECT_TRUE(lines[7].ends_with("|2"));
  // Data 2 is the number of replayed rows and id 3 the position of the replay_complete frame.
  EXPECT_EQ(lines[8], "catchup_complete|2|3");
  EXPECT_TRUE(lines[11].ends_with("|4"));
  EXPECT_TRUE(lines[13].ends_with("|5"));
}

TEST(StreamWatchFresh, SinceDropsReplayedRowsBelowIt) {
  Rig rig;
  auto feed = rig.stream();
  auto items = open_watch(rig, stream::Watch{std::nullopt, 1, "s", false}, key_of("s"));
  ASSERT_TRUE(items);
  auto seen = std::make_shared<WatchSent>();
  feed_replay(*feed);
  // With since at 1, the row at index 0 that follows would be dropped like the first one. The
  // reset starts the transcript over at boundary 0, so the old limit must no longer hold for it.
  feed->frame(frame(R"({"kind":"boundary_reset","data":{"position":4,"transcript_boundary":0}})"));
  feed->frame(replayed_frame(5, 0, R"({"type":"user_prompt","content":"again","uuid":"a9"})"));
  // The stream is ended before the watch starts, so all frames are already queued and the test can
  // wait for the watch's end instead of counting lines.
  feed->end();
  start(rig, items, seen);
  ASSERT_TRUE(eventually([&] { return seen->done(); }));
  const auto names = seen->names();
  // Only index 1 of the replay; after the reset, index 0 is shown again.
  EXPECT_EQ(std::count(names.begin(), names.end(), "stream"), 2);
  const auto lines = seen->copy();
  EXPECT_NE(std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.ends_with("|5"); }), lines.end());
  // Position 1 was the replayed row at index 0, below since. Neither that row nor any other
  // fragment may carry its id.
  EXPECT_EQ(std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.ends_with("|1"); }), lines.end());
}

// The turn numbers the page's prompt rows carry, in order ("-" for a bare
// row), as a watch draws them.
std::vector<std::string> prompt_numbers(WatchSent& seen) {
  // Takes the text between the quotes of the attribute: a row with data-copy-at="4" gives "4". It
  // locks the mutex itself, so the caller must not hold it.
  std::vector<std::string> out;
  constexpr std::string_view AT = "data-copy-at=\"";
  std::lock_guard lock(seen.mutex);
  for (const auto& line : seen.rows) {
    // Replies, tool results and other rows are passed over, so the list has one entry per prompt
    // row even when other rows stand between them.
    if (line.find("event--user_prompt") == std::string::npos) continue;
    const std::size_t at = line.find(AT);
    out.push_back(at == std::string::npos
                      ? std::string("-")
                      : line.substr(at + AT.size(), line.find('"', at + AT.size()) - at - AT.size()));
  }
  return out;
}

// The last two values of a Watch here are the turns the page has counted and the transcript index
// it counted them at. Numbers are given when that index equals since: with 3 turns counted at
// index 1, the replayed prompt at index 1 becomes 4 and the live one 5.
TEST(StreamWatchFresh, PromptsAreNumberedOnlyFromWhereThePageCounted) {
  struct Row {
    const char* name;
    stream::Watch watch;
    std::vector<std::string> numbers;
  };
  // The rows with since at 1 expect two prompts, as index 0 is dropped; without since all three
  // are drawn. A bare "-" is expected wherever the page's count cannot be tied to the start of the
  // replay.
  const std::vector<Row> rows = {
      {"counted where the replay starts", {std::nullopt, 1, "s", false, 3, 1}, {"4", "5"}},
      {"counted elsewhere", {std::nullopt, 1, "s", false, 3, 0}, {"-", "-"}},
      {"no since", {std::nullopt, std::nullopt, "s", false, 3, 1}, {"-", "-", "-"}},
      {"not told", {std::nullopt, 1, "s", false}, {"-", "-"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    auto feed = rig.stream();
    auto items = open_watch(rig, row.watch, key_of("s"));
    ASSERT_TRUE(items);
    auto seen = std::make_shared<WatchSent>();
    feed_replay(*feed);
    // The event says turn 2 while the first table row expects "5" for it, so the number drawn
    // follows the page's own count and not the event's field.
    feed->frame(live_frame(4, R"({"type":"user_prompt","content":"live one","uuid":"a3","turn":2})"));
    feed->end();
    start(rig, items, seen);
    ASSERT_TRUE(eventually([&] { return seen->done(); }));
    EXPECT_EQ(prompt_numbers(*seen), row.numbers);
  }
}

// A chat page opened just after a turn ended, while the hub still holds
// the session's upstream: the page drew the transcript up to index 8, the
// stream's catch-up holds back the upstream's live rows of what it drew,
// and the next prompt, which the machine writes in the same second as the
// turn before it ended (its times are to the second), is drawn as a turn
// of its own, numbered as the page counts, and its reply after it.
TEST(StreamWatchLate, APageOpenedJustAfterATurnEndedDrawsTheNextPromptAsItsOwnTurn) {
  // All events share this one timestamp, so nothing in the test can tell the turns apart by time;
  // uuid, turn and transcript index have to do it.
  const std::string at = "2026-01-01T10:00:05Z";
  // These helpers join JSON by hand and escape nothing, so the words passed in must not hold
  // quotes or backslashes.
  const auto prompt = [&](std::string uuid, int turn, std::string words) {
    return R"({"type":"user","uuid":")" + uuid + R"(","turn":)" + std::to_string(turn) + R"(,"timestamp":")" + at +
           R"(","message":{"role":"user","content":")" + words + R"("}})";
  };
  const auto reply = [&](std::string uuid, int turn, std::string words) {
    return R"({"type":"assistant","uuid":")" + uuid + R"(","turn":)" + std::to_string(turn) + R"(,"timestamp":")" + at +
           R"(","message":{"role":"assistant","content":[{"type":"text","text":")" + words + R"("}]}})";
  };
  const auto ended = [&](std::string uuid, int turn) {
    return R"({"type":"turn_complete","uuid":")" + uuid + R"(","turn":)" + std::to_string(turn) + R"(,"timestamp":")" +
           at + R"("})";
  };
  // Transcript indexes 2 to 7, two turns that ran live while a first page
  // watched.
  const std::vector<std::string> turns = {prompt("p2", 2, "Run the tests"),
                                          reply("r2", 2, "I left it alone."),
                                          ended("e2", 2),
                                          prompt("p3", 3, "Run the tests"),
                                          reply("r3", 3, "212 passed."),
                                          ended("e3", 3)};
  Rig rig;
  auto feed = rig.stream();
  const auto key = key_of("s");
  // This subscription stands for the first page. It brings the upstream up and is kept for the
  // whole test, so the hub already holds the turns when the second page opens its watch.
  auto first = rig.subscribe(key);
  ASSERT_TRUE(first.has_value());
  feed_replay(*feed);
  for (std::size_t i = 0; i < turns.size(); ++i) {
    // The six events take positions 4 to 9 and indexes 2 to 7, following the replay's position 3
    // and index 1.
    feed->frame(stream_fixture::event_frame(4 + i, "live_broadcast", 2 + i, turns[i]));
  }
  // The hub reads the feed on its own threads. A resume at 9 succeeds once position 9 has been
  // taken in; opening the watch earlier could make these rows reach it as new live frames and test
  // something else.
  ASSERT_TRUE(eventually([&] { return rig.hub.resume(key, 9).has_value(); }));

  // The page's window, as the catch-up reads it.
  tessaline_ui_contract::ops::sessions::SessionTranscript window;
  window.channel = "s";
  window.start = 2;
  // The end is exclusive: indexes 2 to 7 are the six events put in below.
  window.end = 8;
  window.events.emplace();
  for (const auto& event : turns) window.events->push_back(stream_fixture::value(event));
  rig.port->on<Op::SessionsRawWindow>().answer(window);
  // The page drew everything below index 8 and counted 3 turns there, so the prompt at index 8 is
  // the first row it lacks and gets number 4.
  auto items = open_watch(rig, stream::Watch{std::nullopt, 8, "s", false, 3, 8}, key);
  ASSERT_TRUE(items);
  auto seen = std::make_shared<WatchSent>();
  start(rig, items, seen);
  // The upstream's body read through to its last frame: nothing the page
  // drew is drawn again.
  const auto through = [&](std::string_view position) {
    // A watch that ends early also stops the wait, so the ASSERT_FALSE on done() after each use
    // fails at once and prints the lines, instead of the wait running out with no hint.
    return eventually([&] {
      const auto lines = seen->copy();
      return seen->done() || (!lines.empty() && lines.back().ends_with(position));
    });
  };
  ASSERT_TRUE(through("|9"));
  ASSERT_FALSE(seen->done()) << ::testing::PrintToString(seen->copy());
  EXPECT_TRUE(prompt_numbers(*seen).empty());
  {
    // The lock has its own block because the calls further down lock the same mutex again; holding
    // it here would also stop the sink from taking the next frames.
    std::lock_guard lock(seen->mutex);
    EXPECT_TRUE(seen->rows.empty()) << ::testing::PrintToString(seen->rows);
  }

  feed->frame(stream_fixture::event_frame(10, "live_broadcast", 8, prompt("p4", 4, "Walk me through it")));
  feed->frame(stream_fixture::event_frame(11, "live_broadcast", 9, reply("r4", 4, "Step by step.")));
  ASSERT_TRUE(through("|11"));
  ASSERT_FALSE(seen->done()) << ::testing::PrintToString(seen->copy());
  // This comes before the lock below, since prompt_numbers takes the mutex itself.
  EXPECT_EQ(prompt_numbers(*seen), (std::vector<std::string>{"4"}));
  std::lock_guard lock(seen->mutex);
  ASSERT_EQ(seen->rows.size(), 2u) << ::testing::PrintToString(seen->rows);
  EXPECT_NE(seen->rows[0].find("Walk me through it"), std::string::npos) << seen->rows[0];
  EXPECT_NE(seen->rows[1].find("Step by step."), std::string::npos) << seen->rows[1];
}

// The data of every "permissions_update" a watch sent, in order.
std::vector<std::string> pushed_cards(WatchSent& seen) {
  std::vector<std::string> out;
  std::lock_guard lock(seen.mutex);
  for (const auto& data : seen.cards) out.push_back(data);
  return out;
}

TEST(StreamWatchFresh, TheCardsAreReadOnceForEveryPageOfTheHubWhenARequestOpensOrCloses) {
  namespace live = tessaline_ui_contract::ops::live;
  using tessaline_ui_contract::Op;
  Rig rig;
  auto feed = rig.stream();
  const auto key = key_of("s");
  live::PermissionFact bash;
  bash.request_id = "r1";
  bash.tool_name = "Bash";
  bash.input = stream_fixture::value(R"({"command":"npm test"})");
  bash.requires_user_interaction = false;
  // Each call queues one answer for the permission read, and the answers are used up in order. A
  // fourth read would find none, and a read less would leave one over; both ends are checked at
  // the bottom of the test.
  const auto cards = [&](std::vector<live::PermissionFact> requests) {
    rig.port->on<Op::LivePermissions>().answer(live::LivePermissions{"s", std::move(requests), true});
  };
  cards({});      // the prompt's busy status: nothing known yet, one read
  cards({bash});  // the request's row
  cards({});      // the decision's row
  // Both watches use the same key and so share one upstream. That is what lets one read of the
  // cards serve two pages.
  auto one = open_watch(rig, stream::Watch{std::nullopt, std::nullopt, "s", false}, key);
  auto two = open_watch(rig, stream::Watch{std::nullopt, std::nullopt, "s", false}, key);
  ASSERT_TRUE(one && two);
  auto seen_one = std::make_shared<WatchSent>();
  auto seen_two = std::make_shared<WatchSent>();
  feed_replay(*feed);
  start(rig, one, seen_one);
  start(rig, two, seen_two);
  ASSERT_TRUE(eventually([&] { return seen_one->size() >= 9 && seen_two->size() >= 9; }));
  // One frame at a time, each taken by both pages (with its cards) before
  // the next: the pushes each page gets after each frame.
  struct Step {
    // The pushes are a running total, not the number this frame causes: 1, 1, 1, 2, 3 means that
    // the frames at positions 5 and 6 push nothing.
    std::uint64_t position;
    std::string event;
    std::size_t pushes;
  };
  const std::vector<Step> steps = {
      {4, R"({"type":"user_prompt","content":"run it","uuid":"a3"})", 1},
      // The turn ends with nothing open, and the next starts: no read.
      {5, R"({"type":"turn_complete"})", 1},
      {6, R"({"type":"user_prompt","content":"again","uuid":"a4"})", 1},
      {7, R"({"type":"permission_request","request_id":"r1","uuid":"a5"})", 2},
      {8, R"({"type":"system","subtype":"permission_decision","uuid":"a6"})", 3},
  };
  const auto took = [](WatchSent& seen, std::uint64_t position, std::size_t pushes) {
    const auto lines = seen.copy();
    // Seeing the frame's position is not enough, as the cards can come after the row, and the
    // count alone would be true at once for steps that push nothing. Both must hold before the
    // next frame is fed.
    const std::string end = "|" + std::to_string(position);
    return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.ends_with(end); }) &&
           pushed_cards(seen).size() == pushes;
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.position);
    feed->frame(live_frame(step.position, step.event));
    ASSERT_TRUE(eventually(
        [&] { return took(*seen_one, step.position, step.pushes) && took(*seen_two, step.position, step.pushes); }));
  }
  feed->end();
  ASSERT_TRUE(eventually([&] { return seen_one->done() && seen_two->done(); }));
  // Two pages got three pushes each, six in all, from three reads.
  EXPECT_EQ(rig.port->requests<Op::LivePermissions>().size(), 3u);
  const auto pushed = pushed_cards(*seen_one);
  EXPECT_EQ(pushed_cards(*seen_two), pushed);
  ASSERT_EQ(pushed.size(), 3u);
  // An empty list is still pushed, as empty data; it is how the page learns that no card is open,
  // here and again after the decision.
  EXPECT_EQ(pushed[0], "");
  EXPECT_NE(pushed[1].find("class=\"xkr-card permission-card\""), std::string::npos);
  EXPECT_NE(pushed[1].find("/permissions/r1\""), std::string::npos);
  // In an event stream a line break ends the data field, so the card's markup has to reach the
  // page as a single line.
  EXPECT_EQ(pushed[1].find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(pushed[2], "");
  EXPECT_EQ(rig.port->replies_left(), 0u);
}

TEST(StreamWatchFresh, TheBodyWaitNoticesAfter30SecondsThenOnlyAfterADay) {
  Rig rig;
  auto feed = rig.stream();
  auto items = open_watch(rig, stream::Watch{std::nullopt, std::nullopt, "s", false}, key_of("s"));
  ASSERT_TRUE(items);
  auto seen = std::make_shared<WatchSent>();
  // All deadlines below are counted from this instant. The clock moves when the test advances it,
  // so the watch's first wait starts exactly here.
  const auto began = rig.clock->now();
  start(rig, items, seen);
  ASSERT_TRUE(eventually([&] { return seen->size() == 1; }));  // hello
  // The watch's own wait and the machine stream's idle limit.
  ASSERT_TRUE(rig.clock->wait_for_sleeper_at(began + 30s, 2));
  // The machine keeps its stream alive, so the upstream waits on; the
  // watch's own notice comes at 30 seconds.
  auto keep_alive = [&] {
    // Waiting for the feed's taken count to rise proves the frame was read before the clock moves
    // again. Otherwise the idle limit could still count from the older frame and fire during the
    // next advance.
    const auto before = feed->taken();
    feed->frame(frame(R"({"kind":"keep_alive"})"));
    ASSERT_TRUE(eventually([&] { return feed->taken() > before; }));
  };
  // At 29 s the keep-alive moves the machine's idle limit from 30 s to 59 s. The next second then
  // ends the watch's own wait and nothing else, so the notice can be told from a silent machine.
  rig.clock->advance(29s);
  keep_alive();
  rig.clock->advance(1s);
  ASSERT_TRUE(eventually([&] { return seen->size() == 2; })) << ::testing::PrintToString(seen->copy());
  EXPECT_EQ(seen->copy()[1], "slow live/page_events replay 30 30");
  // The next own notice is a day away.
  ASSERT_TRUE(rig.clock->wait_for_sleeper_at(began + 30s + 86400s));
  // Two steps of 20 s with a keep-alive after each stay under the 30 s idle limit, while the clock
  // reaches 70 s. A notice repeated every 30 s would have come at 60 s, so the unchanged size
  // shows the longer wait.
  rig.clock->advance(20s);
  keep_alive();
  rig.clock->advance(20s);
  keep_alive();
  EXPECT_EQ(seen->size(), 2u);
  feed_replay(*feed);
  // After a slow notice the first fragment is events_dropped. A view that was never told to wait,
  // as in SendsItsItemsInOrder, goes from hello straight to its first state.
  ASSERT_TRUE(eventually([&] { return seen->names().size() >= 3 && seen->names()[2] == "events_dropped"; }));
  EXPECT_EQ(seen->copy()[2], "events_dropped|<!-- preparation complete -->|-");
  feed->end();
  ASSERT_TRUE(eventually([&] { return seen->done(); }));
}

TEST(StreamWatchFresh, AnUpstreamNoticeIsRelayedAndRestartsTheWait) {
  Rig rig;
  auto feed = rig.stream();
  const auto key = key_of("s");
  auto items = open_watch(rig, stream::Watch{std::nullopt, std::nullopt, "s", false}, key);
  ASSERT_TRUE(items);
  auto seen = std::make_shared<WatchSent>();
  start(rig, items, seen);
  ASSERT_TRUE(eventually([&] { return seen->size() == 1; }));
  const auto up = rig.only(key);
  ASSERT_TRUE(up);
  // The watch's own wait would end at 30 s. The notice relayed at 12 s moves that end to 42 s,
  // which is what the last check looks for.
  rig.clock->advance(12s);
  {
    std::lock_guard lock(up->state_mutex);
    // The test plays the upstream here: generation and phase change together under the state's
    // mutex, and changed() is called after the lock is released, so the watch can take it to read
    // the new phase.
    ++up->state.generation;
    up->state.phase = hub::Phase{"live/page_events opening", 12s, 15s};
  }
  up->changed();
  ASSERT_TRUE(eventually([&] { return seen->size() == 2; }));
  EXPECT_EQ(seen->copy()[1], "slow live/page_events opening 12 15");
  // The own wait starts again from the relayed notice.
  EXPECT_TRUE(rig.clock->wait_for_sleeper_at(rig.clock->now() + 30s));
}

TEST(StreamWatchResume, APositionTheHubNoLongerHoldsIsTheResumeGap) {
  Rig rig;
  std::shared_ptr<const tessaline_ui_contract::UiPort> port = rig.port;
  // Nothing has subscribed to this key, so the hub holds no position 7 to go on from. The refusal
  // comes back from watch_items itself, before any item is sent, which is why open_watch with its
  // expectation of a value is not used.
  auto got = rig.take_value(
      stream::watch_items(rig.hub, key_of("s"), port, stream::Watch{7, std::nullopt, "s", false}, facts_on(rig)));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().code, tessaline_ui_contract::ErrorCode::refused);
  EXPECT_EQ(stream::refusal_code(got.error().lines.agent), stream::RefusalCode::resume_gap);
  EXPECT_EQ(got.error().lines.human, stream::RESUME_GAP_HUMAN);
}

// Each step waits for the notice of the one before: a sleeper of another
// coroutine due at the same instant must not be taken for the retry's.
TEST(StreamWatchResume, SlowHeadAndWindowAreAskedAgainEverySecond) {
  Rig rig;
  auto feed = rig.stream();
  const auto key = key_of("s");
  auto first = rig.subscribe(key);
  ASSERT_TRUE(first.has_value());
  feed_replay(*feed);
  feed->frame(live_frame(4, R"({"type":"user_prompt","content":"live one","uuid":"a3"})"));
  // The watch resumes at position 3, so the hub must hold position 4 before it opens; that frame
  // is the single row the resumed view still has to draw.
  ASSERT_TRUE(eventually([&] { return rig.hub.resume(key, 4).has_value(); }));

  // The script for the head is slow after 5 s, slow after 5 s, then an answer; for the window it
  // is slow at once, then an answer. On the clock the head is asked at 0, 6 and 12 s and the
  // window at 12 and 13 s.
  rig.port->on<Op::SessionsHead>().fail(PortError::slow()).after(5s);
  rig.port->on<Op::SessionsHead>().fail(PortError::slow()).after(5s);
  tessaline_ui_contract::ops::sessions::SessionHead head;
  head.channel = "s";
  head.cost.emplace();
  head.cost->channel = "s";
  rig.port->on<Op::SessionsHead>().answer(head);
  rig.port->on<Op::SessionsRawWindow>().fail(PortError::slow());
  tessaline_ui_contract::ops::sessions::SessionTranscript window;
  window.total = 2;
  window.log_context = stream_fixture::value(EMPTY_LOG_CONTEXT);
  rig.port->on<Op::SessionsRawWindow>().answer(window);

  auto items = open_watch(rig, stream::Watch{3, std::nullopt, "s", false}, key);
  ASSERT_TRUE(items);
  auto seen = std::make_shared<WatchSent>();
  start(rig, items, seen);
  ASSERT_TRUE(eventually([&] { return seen->size() >= 1; }));  // hello
  for (std::size_t attempt = 0; attempt < 2; ++attempt) {
    // The head call waits its 5 s, fails slow and says so; the retry
    // waits a second.
    ASSERT_TRUE(rig.clock->wait_for_sleeper_at(rig.clock->now() + 5s));
    rig.clock->advance(5s);
    // The notice is waited for before the one-second sleeper is looked for: round 0 needs two
    // lines, hello and the first notice, and round 1 needs three.
    ASSERT_TRUE(eventually([&] { return seen->size() >= 2 + attempt; })) << ::testing::PrintToString(seen->copy());
    ASSERT_TRUE(rig.clock->wait_for_sleeper_at(rig.clock->now() + 1s));
    rig.clock->advance(1s);
  }
  // The window fails slow at once; its retry waits a second too.
  ASSERT_TRUE(eventually([&] { return seen->size() >= 4; })) << ::testing::PrintToString(seen->copy());
  ASSERT_TRUE(rig.clock->wait_for_sleeper_at(rig.clock->now() + 1s));
  rig.clock->advance(1s);
  ASSERT_TRUE(eventually([&] {
    const auto n = seen->copy();
    return !n.empty() && n.back().ends_with("|4");
  })) << ::testing::PrintToString(seen->copy());
  const auto lines = seen->copy();
  EXPECT_EQ(lines[1], "slow sessions/head 5 15");
  EXPECT_EQ(lines[2], "slow sessions/head 5 15");
  // The waited time is 0 because this failure came without a delay, unlike the two head calls that
  // took their 5 s.
  EXPECT_EQ(lines[3], "slow sessions/raw_window 0 15");
  EXPECT_EQ(lines[4], "events_dropped|<!-- preparation complete -->|-");
  EXPECT_EQ(lines[5], "permissions_pushed|1|-");
  EXPECT_EQ(lines[7], "ready|connected:s|-");
  // Only the frame after the position: the live row at 4.
  const auto names = seen->names();
  // The replayed rows at positions 1 and 2 lie before the resume position and are not drawn again.
  EXPECT_EQ(std::count(names.begin(), names.end(), "stream"), 1);
}

// The chat page's stream follows its newest turn from what it opened with,
// the replay of a fresh view or the window a resumed view reads: a tool
// result that comes live carries the turn's whole tool fold, its call in it.
TEST(StreamWatchResume, ALiveToolResultCarriesTheTurnsFoldFreshOrResumed) {
  const std::string prompt = R"({"type":"user_prompt","content":"Run it","uuid":"b1","turn":1})";
  const std::string call = R"({"type":"assistant","uuid":"b2","turn":1,"message":{"content":[)"
                           R"({"type":"tool_use","id":"t1","name":"Bash","input":{"command":"npm test"}}]}})";
  const std::string result = R"({"type":"user","uuid":"b3","turn":1,"message":{"content":[)"
                             R"({"type":"tool_result","tool_use_id":"t1","content":"12 passing"}]}})";
  for (const bool resumed : {false, true}) {
    SCOPED_TRACE(resumed ? "resumed" : "fresh");
    Rig rig;
    auto feed = rig.stream();
    const auto key = key_of("s");
    std::optional<stream::Watch> watch;
    if (resumed) {
      auto first = rig.subscribe(key);
      ASSERT_TRUE(first.has_value());
      // The hub's replay holds two plain prompts and no tool call. In the resumed case the call in
      // the fold can therefore come from nowhere but the window scripted below.
      feed_replay(*feed);
      feed->frame(stream_fixture::event_frame(4, "live_broadcast", 2, result));
      ASSERT_TRUE(eventually([&] { return rig.hub.resume(key, 4).has_value(); }));
      tessaline_ui_contract::ops::sessions::SessionHead head;
      head.channel = "s";
      head.cost.emplace();
      head.cost->channel = "s";
      rig.port->on<Op::SessionsHead>().answer(head);
      tessaline_ui_contract::ops::sessions::SessionTranscript window;
      // A total of 2 matches the two events at indexes 0 and 1; the live result follows at index
      // 2.
      window.total = 2;
      window.start = 0;
      window.events = std::vector<json::Value>{stream_fixture::value(prompt), stream_fixture::value(call)};
      window.log_context = stream_fixture::value(EMPTY_LOG_CONTEXT);
      rig.port->on<Op::SessionsRawWindow>().answer(window);
      watch = stream::Watch{3, std::nullopt, "s", false, 1, 2};
    } else {
      feed->frame(replayed_frame(1, 0, prompt));
      feed->frame(replayed_frame(2, 1, call));
      feed->frame(frame(SNAPSHOT_DONE));
      feed->frame(stream_fixture::event_frame(4, "live_broadcast", 2, result));
      feed->end();
      // Since is 2, so the replayed prompt and call are not drawn again, yet the renderer must
      // still follow them: without the call at index 1 the live result's fold would lack its tool.
      watch = stream::Watch{std::nullopt, 2, "s", false, 1, 2};
    }
    auto items = open_watch(rig, *watch, key);
    ASSERT_TRUE(items);
    auto seen = std::make_shared<WatchSent>();
    start(rig, items, seen);
    std::string row;
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(seen->mutex);
      for (const auto& r : seen->rows) {
        // The row is copied out under the lock, so the checks below can read it while the resumed
        // watch, whose feed is not ended, still runs.
        if (r.find("event--tool_result") != std::string::npos) row = r;
      }
      return !row.empty();
    }));
    // The later searches start at this offset, so the call and its output must stand after the
    // fold's opening tag; the same text earlier in the row does not count.
    const std::size_t at = row.find(R"(<template class="event__fold" data-turn="1">)");
    ASSERT_NE(at, std::string::npos) << row;
    EXPECT_NE(row.find(R"(data-tool-call="t1" data-tool-name="Bash")", at), std::string::npos) << row;
    EXPECT_NE(row.find("12 passing", at), std::string::npos) << row;
  }
}

TEST(StreamWatchResume, AWindowWithoutATotalFailsUnreadable) {
  Rig rig;
  auto feed = rig.stream();
  const auto key = key_of("s");
  auto first = rig.subscribe(key);
  ASSERT_TRUE(first.has_value());
  feed_replay(*feed);
  ASSERT_TRUE(eventually([&] { return rig.hub.resume(key, 3).has_value(); }));
  tessaline_ui_contract::ops::sessions::SessionHead head;
  head.channel = "s";
  rig.port->on<Op::SessionsHead>().answer(head);
  tessaline_ui_contract::ops::sessions::SessionTranscript window;
  window.log_context = stream_fixture::value(EMPTY_LOG_CONTEXT);
  rig.port->on<Op::SessionsRawWindow>().answer(window);
  auto items = open_watch(rig, stream::Watch{3, std::nullopt, "s", false}, key);
  auto seen = std::make_shared<WatchSent>();
  start(rig, items, seen);
  // The feed is still open here, so the watch ended by itself. A slow reply is asked for again
  // after a second, but this failure is sent as one item and closes the view.
  ASSERT_TRUE(eventually([&] { return seen->done(); }));
  EXPECT_EQ(seen->copy(), (std::vector<std::string>{"hello|connected:s|-", "failed page_stream_invalid"}));
}

TEST(StreamWatchTyped, TypedCallersGetNoTurnAndNoPieces) {
  for (const bool typed : {false, true}) {
    SCOPED_TRACE(typed);
    Rig rig;
    auto feed = rig.stream();
    const auto key = key_of("s");
    auto items = open_watch(rig, stream::Watch{std::nullopt, std::nullopt, "s", false}, key, typed);
    ASSERT_TRUE(items);
    // Approvals are handed out with the items to typed callers, while the page gets its cards
    // pushed in the stream.
    EXPECT_EQ(items->approvals.has_value(), typed);
    {
      const auto up = rig.only(key);
      std::lock_guard lock(up->state_mutex);
      // The turn is set once the watch has opened the upstream and before it starts, so the first
      // state it sends already knows turn 7.
      up->state.turn = 7;
    }
    feed_replay(*feed);
    auto seen = std::make_shared<WatchSent>();
    start(rig, items, seen);
    // The piece is fed after the catch-up, so that it counts as live text and its absence for a
    // typed caller is due to the caller and not to the replay.
    ASSERT_TRUE(eventually([&] {
      const auto n = seen->names();
      return std::find(n.begin(), n.end(), "catchup_complete") != n.end();
    }));
    feed->frame(piece_of("Hello there, "));
    feed->frame(live_frame(4, R"({"type":"turn_complete"})"));
    feed->end();
    ASSERT_TRUE(eventually([&] { return seen->done(); }));
    const auto names = seen->names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "stream_turn"), typed ? 0 : 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "piece"), typed ? 0 : 1);
    // Only the page's stream pushes the session's cards.
    EXPECT_EQ(std::count(names.begin(), names.end(), "permissions_pushed"), typed ? 0 : 1);
    if (!typed) {
      EXPECT_EQ(seen->copy()[1], "permissions_pushed|1|-");
      EXPECT_EQ(seen->copy()[2], "stream_turn|7|-");
    }
  }
}

// The frame steps, one frame at a time, on a renderer at rest.
TEST(StreamFrameSteps, EachStepAsATable) {
  struct Row {
    const char* name;
    std::optional<std::uint64_t> after;
    std::optional<std::uint64_t> since;
    bool goal;
    const char* frame;
    std::vector<std::string> events;  // empty: dropped
  };
  // The limits are tried on both sides. With after at 9, position 9 is dropped and 10 passes; with
  // since at 5, index 4 is dropped and 5 is drawn.
  const std::vector<Row> rows = {
      {"hello", {}, {}, true, R"({"kind":"hello","data":{"channel":"s"}})", {}},
      {"goal_off", {}, {}, false, R"({"kind":"goal_update","data":{"goal":null}})", {}},
      {"goal_on", {}, {}, true, R"({"kind":"goal_update","data":{"goal":null}})", {"goal_update"}},
      {"at_resume", 9, {}, true, R"({"kind":"boundary","data":{"position":9,"transcript_boundary":3}})", {}},
      {"after_resume",
       9,
       {},
       true,
       R"({"kind":"boundary","data":{"position":10,"transcript_boundary":3}})",
       {"boundary"}},
      {"below_since",
       {},
       5,
       true,
       R"({"kind":"event","data":{"position":3,"source":"transcript_replay","transcript_index":4,)"
       R"("event":{"type":"user_prompt","content":"x"}}})",
       {}},
      {"at_since",
       {},
       5,
       true,
       R"({"kind":"event","data":{"position":3,"source":"transcript_replay","transcript_index":5,)"
       R"("event":{"type":"user_prompt","content":"x"}}})",
       {"stream"}},
      {"replay_complete_counts",
       {},
       {},
       true,
       R"({"kind":"replay_complete","data":{"position":4,"replay_count":99,"transcript_boundary":2,"snapshot":null}})",
       {"catchup_complete"}},
  };
  runtime::Runtime rt{1};
  auto clock = std::make_shared<runtime::ManualClock>();
  test_support::ScriptedPort port(rt.executor(), clock);
  stream::WatchFacts facts;
  facts.link_base = "/tessalines/m1";
  const auto context = stream::stream_context(facts);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row gets its own steps and renderer, so no count, limit or drawn row carries over from
    // one table row to the next.
    stream::FrameSteps steps;
    live::LiveSnapshot snapshot;
    snapshot.cost.emplace();
    snapshot.cost->channel = "s";
    auto made = stream::Renderer::new_at({}, snapshot, 2, false, {}, 0, clock);
    ASSERT_TRUE(made.has_value());
    steps.renderer = std::move(*made);
    steps.after = row.after;
    steps.since = row.since;
    steps.goal = row.goal;
    auto got = test_support::take(
        test_support::spawn_future(rt.executor(), steps.frame(frame(row.frame), port, "s", context, false, *clock)));
    ASSERT_TRUE(got.has_value());
    std::vector<std::string> names;
    for (const auto& f : *got) names.emplace_back(f.event);
    EXPECT_EQ(names, row.events);
    if (std::string(row.name) == "replay_complete_counts") {
      // The frame claims 99 replayed rows, but these steps have seen none, so the page is told 0:
      // the count is their own.
      EXPECT_EQ((*got)[0].data, "0");
    }
  }
}

TEST(StreamDirect, ASlowReplayReopensTheStreamAfterASecond) {
  runtime::Runtime rt{2};
  auto clock = std::make_shared<runtime::ManualClock>();
  auto port = std::make_shared<test_support::ScriptedPort>(rt.executor(), clock);
  // The replies are used in this order: a stream whose replay never completes, an opening that
  // fails slow, and the stream that finally serves the view. Each of them stands for one request.
  auto first = port->on<Op::LivePageEvents>().stream("s");
  port->on<Op::LivePageEvents>().fail(PortError::slow());
  auto second = port->on<Op::LivePageEvents>().stream("s");
  stream::WatchFacts facts;
  facts.link_base = "/tessalines/m1";
  facts.time_zone = "UTC";
  facts.clock = clock;
  facts.executor = rt.executor();
  std::shared_ptr<const tessaline_ui_contract::UiPort> shared = port;
  // The lambda holds its captures by reference to this test's locals; that works because the
  // result is taken before the test goes on and the coroutine has finished by then.
  auto opened = test_support::take(
      test_support::spawn_future(rt.executor(), [&]() -> asio::awaitable<std::optional<stream::Producer>> {
        stream::Watch watch{std::nullopt, std::nullopt, "s", false};
        std::shared_ptr<const tessaline_ui_contract::UiPort> for_open = shared;
        stream::WatchFacts for_stream = facts;
        auto got = co_await stream::open_at(std::move(for_open), std::move(watch), std::move(for_stream));
        if (!got) co_return std::nullopt;
        co_return std::move(*got);
      }()));
  ASSERT_TRUE(opened.has_value());
  auto seen = std::make_shared<WatchSent>();
  // The running coroutine gets its own share of the producer, which has to outlive the whole call
  // and not just this statement.
  auto producer = std::make_shared<stream::Producer>(std::move(*opened));
  asio::co_spawn(
      rt.executor(),
      [](std::shared_ptr<stream::Producer> producer, std::shared_ptr<WatchSent> seen) -> asio::awaitable<void> {
        stream::Sink sink = [seen](stream::Item item) -> asio::awaitable<bool> {
          std::lock_guard lock(seen->mutex);
          for (auto& l : lines_of(item)) seen->lines.push_back(std::move(l));
          co_return true;
        };
        co_await (*producer)(std::move(sink));
        std::lock_guard lock(seen->mutex);
        seen->ended = true;
      }(producer, seen),
      asio::detached);
  ASSERT_TRUE(eventually([&] { return seen->size() == 1; }));
  const auto began = clock->now();
  // A machine that keeps the stream alive but never completes its replay:
  // one notice at 30 seconds, then the wait goes on.
  ASSERT_TRUE(clock->wait_for_sleeper_at(began + 30s, 2));  // the replay wait and the idle limit
  // The keep-alive at 29 s moves the idle limit to 59 s. The wait for a sleeper at that instant
  // proves the frame was read before the clock goes on; otherwise both deadlines would fall at 30
  // s.
  clock->advance(29s);
  first->frame(frame(R"({"kind":"keep_alive"})"));
  ASSERT_TRUE(clock->wait_for_sleeper_at(began + 59s));
  clock->advance(1s);
  ASSERT_TRUE(eventually([&] { return seen->size() == 2; }));
  // Then the machine falls silent for 30 seconds: a slow replay, opened anew
  // after a second; that opening is slow too.
  clock->advance(29s);
  ASSERT_TRUE(eventually([&] { return seen->size() == 3; }));
  ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + 1s));
  // The new opening fails without a delay, which gives the fourth line with 0 s waited. Its own
  // retry then sleeps another second, so the clock has to be advanced twice to reach the second
  // stream.
  clock->advance(1s);
  ASSERT_TRUE(eventually([&] { return seen->size() == 4; }));
  ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + 1s));
  clock->advance(1s);
  feed_replay(*second);
  second->end();
  ASSERT_TRUE(eventually([&] { return seen->done(); }));
  const auto lines = seen->copy();
  EXPECT_EQ(lines[0], "hello|connected:s|-");
  EXPECT_EQ(lines[1], "slow live/page_events replay 30 30");
  // The 59 s are counted from the start of the replay wait, not from the notice at 30 s or the
  // last keep-alive, while the limit shown stays 30.
  EXPECT_EQ(lines[2], "slow live/page_events replay 59 30");
  EXPECT_EQ(lines[3], "slow live/page_events opening 0 15");
  EXPECT_EQ(lines[4], "events_dropped|<!-- preparation complete -->|-");
  // The first opening, the slow one and the last make three requests, and a reopening must ask for
  // the same things as the first.
  EXPECT_EQ(port->requests<Op::LivePageEvents>().size(), 3u);
  for (const auto& asked : port->requests<Op::LivePageEvents>()) {
    EXPECT_EQ(asked.raw, "1");
    EXPECT_FALSE(asked.pieces);
    EXPECT_FALSE(asked.goal);
  }
}

}  // namespace
