// The scripted machine port: replies in order, failures, delays on the test
// clock, streams fed over time, recorded requests, and the port's one
// default operation.

#include <array>
#include <chrono>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "runtime/clock.hpp"
#include "runtime/serial.hpp"
#include "json/json.hpp"
#include "test_support/scripted_port.hpp"
#include "test_support/stream_feed.hpp"

namespace {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace live = contract::ops::live;
namespace machine = contract::ops::machine;
namespace sessions = contract::ops::sessions;
namespace slice = contract::ops::slice;
using contract::Op;
using contract::PortError;
using contract::Result;
using test_support::ScriptedPort;
using namespace std::chrono_literals;

class ScriptedPortTest : public ::testing::Test {
 protected:
  // Starts a coroutine and runs everything that is ready; the result is
  // there once the coroutine has finished.
  template <class T>
  std::shared_ptr<std::optional<T>> start(asio::awaitable<T> work) {
    auto out = std::make_shared<std::optional<T>>();
    asio::co_spawn(ctx, std::move(work), [out](std::exception_ptr error, T value) {
      if (error) {
        ADD_FAILURE() << "a port operation threw";
      } else {
        *out = std::move(value);
      }
    });
    ctx.poll();
    return out;
  }

  template <class T>
  T now(asio::awaitable<T> work) {
    auto done = start(std::move(work));
    if (!done->has_value()) throw std::logic_error("the operation is still waiting");
    return std::move(**done);
  }

  asio::io_context ctx;
  // Keeps `poll` working after the context has run out of ready work.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(ctx);
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  ScriptedPort port{ctx.get_executor(), clock};
};

TEST_F(ScriptedPortTest, RepliesInTheOrderScriptedThenAnswersUnknownOperation) {
  slice::Capabilities first;
  first.daemon_version = "1.0";
  port.on<Op::Capabilities>().answer(first).fail(PortError::offline());

  EXPECT_EQ(now(port.capabilities({})), Result<slice::Capabilities>(first));
  EXPECT_EQ(now(port.capabilities({})), Result<slice::Capabilities>(std::unexpected(PortError::offline())));
  EXPECT_EQ(now(port.capabilities({})), Result<slice::Capabilities>(std::unexpected(PortError::unknown_op())));
  EXPECT_EQ(port.replies_left(), 0u);
}

TEST_F(ScriptedPortTest, RecordsEveryRequestOfEveryFamilyInOrder) {
  port.on<Op::SessionsRail>().answer(sessions::SessionRows{});
  port.on<Op::FlowsRead>().fail(PortError::not_found());
  machine::MachineMutation deleted;
  deleted.id = "a1";
  port.on<Op::AgentsDelete>().answer(deleted);

  sessions::SessionListRequest rail;
  rail.limit = 20;
  EXPECT_TRUE(now(port.sessions_rail(rail)).has_value());
  EXPECT_EQ(now(port.flows_read(machine::MachineTarget{"f1"})).error(), PortError::not_found());
  EXPECT_EQ(now(port.agents_delete(machine::MachineTarget{"a1"}))->id, "a1");
  EXPECT_FALSE(now(port.live_cost(live::LiveTarget{"c"})).has_value());  // not scripted

  const auto calls = port.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].op, Op::SessionsRail);
  EXPECT_EQ(json::to_text(calls[0].request), R"({"limit":20,"offset":null,"q":null,"tag":null})");
  EXPECT_EQ(calls[1].op, Op::FlowsRead);
  EXPECT_EQ(calls[2].op, Op::AgentsDelete);
  EXPECT_EQ(calls[3].op, Op::LiveCost);
  EXPECT_EQ(port.requests<Op::FlowsRead>(), std::vector<machine::MachineTarget>{{"f1"}});
}

TEST_F(ScriptedPortTest, AReplyWaitsForItsDelayOnTheTestClock) {
  port.on<Op::PrefsRead>().answer(slice::Prefs{}).after(2s);

  auto done = start(port.prefs_read({}));
  EXPECT_FALSE(done->has_value());
  clock->advance(1999ms);
  ctx.poll();
  EXPECT_FALSE(done->has_value());
  clock->advance(1ms);
  ctx.poll();
  ASSERT_TRUE(done->has_value());
  EXPECT_TRUE(done->value().has_value());
}

TEST_F(ScriptedPortTest, AStreamIsFedWhileItIsRead) {
  auto feed = port.on<Op::LiveEvents>().stream("main");
  auto opened = now(port.live_events(live::LiveResume{}));
  ASSERT_TRUE(opened.has_value());
  live::LiveEvents events = std::move(*opened);

  auto first = start(events.next_frame());
  EXPECT_FALSE(first->has_value()) << "nothing fed yet";
  feed->frame(live::LiveFrame{live::LiveEvent{7, "live_broadcast", std::nullopt, 1}});
  ctx.poll();
  ASSERT_TRUE(first->has_value());
  ASSERT_TRUE(first->value().has_value());
  ASSERT_TRUE(first->value()->has_value());
  EXPECT_EQ((*first->value())->position(), 7u);

  feed->end();
  auto last = now(events.next_frame());
  ASSERT_TRUE(last.has_value());
  EXPECT_FALSE(last->has_value()) << "the stream ended cleanly";
}

// Streams that follow one shared feed: each reads every line sent after it
// opened, in order, and the end; a line sent before a stream opened is not
// its own.
TEST_F(ScriptedPortTest, StreamsOfASharedFeedReadWhatIsSentAfterEachOpens) {
  auto feed = std::make_shared<test_support::SharedFeed>(ctx.get_executor());
  port.on<Op::LiveEvents>().stream_of(feed, "main").stream_of(feed, "main");
  const auto line = [](std::uint64_t position) {
    return json::to_text(live::LiveFrame{live::LiveEvent{position, "live_broadcast", std::nullopt, 1}}) + "\n";
  };
  auto early = std::make_optional(now(port.live_events(live::LiveResume{})).value());
  EXPECT_EQ(feed->bodies(), 1u);
  EXPECT_TRUE(feed->bytes(line(1)));
  auto late = std::make_optional(now(port.live_events(live::LiveResume{})).value());
  EXPECT_EQ(feed->bodies(), 2u);
  EXPECT_TRUE(feed->bytes(line(2)));
  EXPECT_TRUE(feed->end());

  struct Case {
    const char* stream;
    live::LiveEvents* events;
    std::vector<std::uint64_t> positions;
  };
  for (const Case& c : {Case{"opened first", &*early, {1, 2}}, Case{"opened after the first line", &*late, {2}}}) {
    SCOPED_TRACE(c.stream);
    std::vector<std::uint64_t> read;
    for (;;) {
      auto next = now(c.events->next_frame());
      ASSERT_TRUE(next.has_value()) << next.error().lines.agent;
      if (!*next) break;
      read.push_back((*next)->position().value_or(0));
    }
    EXPECT_EQ(read, c.positions);
  }
  early.reset();
  late.reset();
  EXPECT_EQ(feed->bodies(), 0u) << "a stream dropped stops following the feed";
  EXPECT_FALSE(feed->bytes(line(3))) << "nobody follows: nothing sent";
}

// A body's wait: cancelled, it takes nothing and the next call gets the
// chunk; every body gets the one buffer sent, not a copy; a body that fell
// further behind than the feed holds fails rather than skipping lines.
TEST_F(ScriptedPortTest, ASharedFeedsBodyLosesNothingToACancelledWaitAndFailsWhenLeftBehind) {
  auto feed = std::make_shared<test_support::SharedFeed>(ctx.get_executor(), 2);
  auto first = test_support::SharedFeed::body(feed);
  auto second = test_support::SharedFeed::body(feed);

  asio::cancellation_signal cancel;
  auto abandoned = start(first->next_chunk_with(cancel.slot()));
  EXPECT_FALSE(abandoned->has_value()) << "nothing sent yet: the wait goes on";
  cancel.emit(asio::cancellation_type::terminal);
  ctx.poll();
  ASSERT_TRUE(abandoned->has_value()) << "the cancelled wait ended";

  ASSERT_TRUE(feed->bytes("one\n"));
  const live::BodyChunk got = now(first->next_chunk());
  const live::BodyChunk also = now(second->next_chunk());
  ASSERT_EQ(got.kind, live::BodyChunk::Kind::bytes);
  EXPECT_EQ(got.text(), "one\n");
  ASSERT_NE(got.shared, nullptr);
  EXPECT_EQ(got.shared, also.shared) << "one buffer for both bodies";

  // `second` holds no chunk unread; `first` reads on at once. Three more
  // lines pass the feed's two slots for both.
  for (const char* text : {"two\n", "three\n", "four\n"}) ASSERT_TRUE(feed->bytes(text));
  for (auto* body : {&first, &second}) {
    const live::BodyChunk behind = now((*body)->next_chunk());
    EXPECT_EQ(behind.kind, live::BodyChunk::Kind::failed);
    EXPECT_EQ(now((*body)->next_chunk()).kind, live::BodyChunk::Kind::failed) << "and fails again after";
  }
}

// What a body hands out holds the feed's bytes by itself: a chunk kept
// after its body, the feed and every other holder are gone still reads as
// it was sent, and so does one taken by a body made after others left.
TEST_F(ScriptedPortTest, ASharedFeedsChunkKeepsItsBytesAfterTheFeedAndItsBodyAreGone) {
  auto feed = std::make_shared<test_support::SharedFeed>(ctx.get_executor(), 4);
  auto gone = test_support::SharedFeed::body(feed);
  gone.reset();
  EXPECT_FALSE(feed->bytes("nobody\n")) << "a body dropped follows the feed no more";
  auto body = test_support::SharedFeed::body(feed);
  const std::string line(200, 'k');
  ASSERT_TRUE(feed->bytes(line));
  live::BodyChunk kept = now(body->next_chunk());
  body.reset();
  feed.reset();
  ASSERT_EQ(kept.kind, live::BodyChunk::Kind::bytes);
  EXPECT_EQ(kept.text(), line);
}

// Bodies read on two event loops of their own while a third thread sends:
// each reads every line sent after it was made, in order, once, and the
// end, whatever moment a line is linked at against a body's look for it.
TEST_F(ScriptedPortTest, BodiesOfASharedFeedOnTwoLoopsReadEveryLineSentFromAnotherThread) {
  constexpr std::size_t LINES = 2000;
  constexpr std::size_t BODIES_A_LOOP = 4;
  struct Loop {
    asio::io_context context{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
    std::thread thread;
  };
  std::array<Loop, 2> loops;
  std::latch done(2 * BODIES_A_LOOP);
  auto feed = std::make_shared<test_support::SharedFeed>(loops[0].context.get_executor(), LINES + 1);
  // What each body read, joined; filled on its own loop, read once the
  // loops are done.
  std::vector<std::string> read(2 * BODIES_A_LOOP);
  for (std::size_t i = 0; i < read.size(); ++i) {
    Loop& loop = loops[i % 2];
    asio::co_spawn(
        loop.context,
        [](std::unique_ptr<live::BodySource> body, std::string& out, std::latch& done) -> asio::awaitable<void> {
          for (;;) {
            const live::BodyChunk chunk = co_await body->next_chunk();
            if (chunk.kind != live::BodyChunk::Kind::bytes) {
              out += chunk.kind == live::BodyChunk::Kind::end ? "end" : "failed";
              break;
            }
            out += chunk.text();
          }
          done.count_down();
        }(test_support::SharedFeed::body(feed), read[i], done),
        asio::detached);
  }
  ASSERT_EQ(feed->bodies(), read.size());
  for (Loop& loop : loops) loop.thread = std::thread([&context = loop.context] { context.run(); });
  // The loops' threads are joined however the test ends: once they run
  // out of work when every body has read the end, else stopped.
  struct Joined {
    std::array<Loop, 2>& loops;
    bool read_all = false;
    ~Joined() {
      for (Loop& loop : loops) {
        loop.work.reset();
        if (!read_all) loop.context.stop();
        if (loop.thread.joinable()) loop.thread.join();
      }
    }
  } joined{loops};
  std::string want;
  for (std::size_t n = 0; n < LINES; ++n) {
    std::string line = std::to_string(n) + "\n";
    want += line;
    ASSERT_TRUE(feed->bytes(std::move(line)));
  }
  ASSERT_TRUE(feed->end());
  want += "end";
  done.wait();
  joined.read_all = true;
  for (std::size_t i = 0; i < read.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read[i].size(), want.size());
    EXPECT_TRUE(read[i] == want) << "a line lost, doubled or out of order";
  }
}

// A body that hands every call on to a shared feed's body and counts the
// wake-ups it named to wait on, then runs `after_wake` once, on the
// reader's loop, before the wait begins and before anything posted runs.
class CountedBody final : public live::BodySource {
 public:
  explicit CountedBody(std::unique_ptr<live::BodySource> inner) : inner_(std::move(inner)) {}
  asio::awaitable<live::BodyChunk> next_chunk() override { return inner_->next_chunk(); }
  asio::awaitable<live::BodyChunk> next_chunk_with(asio::cancellation_slot cancel) override {
    return inner_->next_chunk_with(cancel);
  }
  bool waits_on_wake() const override { return inner_->waits_on_wake(); }
  bool take_ready(live::BodyChunk& chunk, std::shared_ptr<runtime::detail::Wake>& wake) override {
    if (inner_->take_ready(chunk, wake)) return true;
    ++*woken_waits;
    if (after_wake) std::exchange(after_wake, nullptr)();
    return false;
  }
  std::shared_ptr<int> woken_waits = std::make_shared<int>(0);
  std::function<void()> after_wake;

 private:
  std::unique_ptr<live::BodySource> inner_;
};

// A stream on a shared feed, read on an event loop of one thread, takes
// each chunk through the feed's wake-up under the stream's idle watch, with
// no coroutine of the body's. Whatever ends a wait, and at whatever moment,
// no line is lost: a wait cancelled before its chunk is taken leaves it in
// the feed, and the next read answers it.
TEST_F(ScriptedPortTest, AStreamOnASharedFeedLosesNoLineToAWaitEndedAtAnyMoment) {
  const runtime::OnlyThreadOf only(ctx);
  const auto line = [](std::uint64_t position) {
    return json::to_text(live::LiveFrame{live::LiveEvent{position, "live_broadcast", std::nullopt, 1}}) + "\n";
  };
  // What happens once the first read has named its wake-up, and what the
  // stream's reads answer: the first, then the next after one more line.
  enum class During {
    line_sent,         // woken, the line taken in the wake-up's run
    line_at_hand,      // sent before the read: taken without a wait
    caller_cancelled,  // nothing sent: the wait ends, nothing taken
    // (These three on the reader's loop between the wake-up named and its
    // wait begun: a cancellation from inside the loop's own work.)
    cancelled_as_line_arrives,  // sent, then cancelled
    cancelled_as_wait_begins,   // cancelled, nothing sent
    waits_end_as_wait_begins,   // the stream's own signal, nothing sent
    waits_ended,                // the stream's own signal ends its waits for good
    idle_limit_passed,          // the idle deadline passes during the wait
    feed_ended,                 // the machine's stream ends cleanly
    left_behind,                // more lines than the feed holds went by before the read
  };
  enum class Answer { frame_1, frame_2, offline, idle, end };
  struct Case {
    const char* name;
    During during;
    int woken_waits;  // by the first read
    Answer first;
    Answer next;  // after the line of position 2 is sent
  };
  const Case cases[] = {
      {"a line sent during the wait", During::line_sent, 1, Answer::frame_1, Answer::frame_2},
      {"a line at hand when the read starts", During::line_at_hand, 0, Answer::frame_1, Answer::frame_2},
      {"the caller cancelled", During::caller_cancelled, 1, Answer::offline, Answer::frame_2},
      {"cancelled as the line arrives", During::cancelled_as_line_arrives, 1, Answer::offline, Answer::frame_1},
      {"cancelled as the wait begins", During::cancelled_as_wait_begins, 1, Answer::offline, Answer::frame_2},
      {"the stream's waits ended as the wait begins",
       During::waits_end_as_wait_begins,
       1,
       Answer::offline,
       Answer::offline},
      {"the stream's waits ended", During::waits_ended, 1, Answer::offline, Answer::offline},
      {"the idle limit passed", During::idle_limit_passed, 1, Answer::idle, Answer::end},
      {"the feed ended", During::feed_ended, 1, Answer::end, Answer::end},
      {"left behind before the read", During::left_behind, 0, Answer::offline, Answer::end},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto feed = std::make_shared<test_support::SharedFeed>(ctx.get_executor(), 2);
    auto body = std::make_unique<CountedBody>(test_support::SharedFeed::body(feed));
    const std::shared_ptr<int> woken_waits = body->woken_waits;
    asio::cancellation_signal caller;
    // (A stream whose waits end by its own signal takes no hook on its
    // caller's cancellation: given here only where the signal ends them.)
    asio::cancellation_signal waits_end;
    switch (c.during) {
      case During::cancelled_as_line_arrives:
        body->after_wake = [&] {
          ASSERT_TRUE(feed->bytes(line(1)));
          caller.emit(asio::cancellation_type::terminal);
        };
        break;
      case During::cancelled_as_wait_begins:
        body->after_wake = [&] { caller.emit(asio::cancellation_type::terminal); };
        break;
      case During::waits_end_as_wait_begins:
        body->after_wake = [&] { waits_end.emit(asio::cancellation_type::terminal); };
        break;
      case During::line_at_hand: ASSERT_TRUE(feed->bytes(line(1))); break;
      case During::left_behind:
        for (std::uint64_t position : {11, 12, 13}) ASSERT_TRUE(feed->bytes(line(position)));
        break;
      default: break;
    }
    live::LiveEvents events = live::LiveEvents::upstream("main", std::nullopt, std::move(body), clock);
    if (c.during == During::waits_ended || c.during == During::waits_end_as_wait_begins) {
      events.end_waits_with(waits_end.slot());
    }

    auto first = std::make_shared<std::optional<live::LiveEvents::Read>>();
    // (Asio's spawn steps once more after its coroutine returns, and that
    // step throws on a cancellation that came during a run in which the
    // coroutine never waited: the cases cancelled as the wait begins. The
    // stream then finds its wait pulled back before it starts.)
    const auto read = [&events]() -> asio::awaitable<live::LiveEvents::Read> {
      co_await asio::this_coro::throw_if_cancelled(false);
      co_return co_await events.next_frame();
    };
    asio::co_spawn(
        ctx, read(), asio::bind_cancellation_slot(caller.slot(), [first](std::exception_ptr error, auto read) {
          if (error) ADD_FAILURE() << "the read threw";
          *first = std::move(read);
        }));
    ctx.poll();
    switch (c.during) {
      case During::line_sent: ASSERT_TRUE(feed->bytes(line(1))); break;
      case During::caller_cancelled: caller.emit(asio::cancellation_type::terminal); break;
      case During::waits_ended: waits_end.emit(asio::cancellation_type::terminal); break;
      case During::idle_limit_passed: clock->advance(live::STREAM_IDLE_LIMIT); break;
      case During::feed_ended: ASSERT_TRUE(feed->end()); break;
      default: break;
    }
    ctx.poll();
    ASSERT_TRUE(first->has_value()) << "the wait ended";
    EXPECT_EQ(*woken_waits, c.woken_waits);

    const auto expect = [&](const live::LiveEvents::Read& read, Answer answer) {
      switch (answer) {
        case Answer::frame_1:
        case Answer::frame_2:
          ASSERT_TRUE(read.has_value()) << read.error().lines.agent;
          ASSERT_TRUE(read->has_value()) << "the stream ended";
          EXPECT_EQ((*read)->position(), answer == Answer::frame_1 ? 1u : 2u);
          break;
        case Answer::offline:
          ASSERT_FALSE(read.has_value());
          EXPECT_EQ(read.error(), PortError::offline());
          break;
        case Answer::idle:
          ASSERT_FALSE(read.has_value());
          EXPECT_EQ(read.error(), live::stream_idle());
          break;
        case Answer::end:
          ASSERT_TRUE(read.has_value()) << read.error().lines.agent;
          EXPECT_FALSE(read->has_value());
          break;
      }
    };
    expect(**first, c.first);
    feed->bytes(line(2));
    auto next = start(events.next_frame());
    ASSERT_TRUE(next->has_value()) << "the next read answered at once";
    expect(**next, c.next);
  }
}

// A stream on a shared feed read again and again, each read waiting for
// its line under the stream's one idle watch, whose pull ends each wait:
// whatever ended one wait, the next is ended by its own cause alone (a
// wait cancelled does not leave the next cancelled, nor one woken leave
// the next beyond the reach of a cancellation or the idle limit).
TEST_F(ScriptedPortTest, AStreamOnASharedFeedWaitsAgainAndAgainEachWaitEndedByItsOwnCause) {
  const runtime::OnlyThreadOf only(ctx);
  const auto line = [](std::uint64_t position) {
    return json::to_text(live::LiveFrame{live::LiveEvent{position, "live_broadcast", std::nullopt, 1}}) + "\n";
  };
  // What ends each wait, once the read waits.
  enum class End {
    line,       // the next line sent: the read answers its frame
    caller,     // the caller cancelled: offline, nothing taken
    waits_end,  // the stream's own signal: offline, for good
    idle,       // the idle limit passed: stream_idle, the stream done
  };
  struct Case {
    const char* name;
    bool ends_by_signal;  // the stream's waits end by its own signal
    std::vector<End> waits;
  };
  const Case cases[] = {
      {"woken again and again, then idle", false, {End::line, End::line, End::line, End::idle}},
      {"cancelled between lines", false, {End::line, End::caller, End::line, End::caller, End::line}},
      {"cancelled twice, then idle", false, {End::caller, End::caller, End::idle}},
      {"woken again and again, then the stream's waits ended", true, {End::line, End::line, End::waits_end}},
      {"woken under the stream's signal, then idle", true, {End::line, End::line, End::idle}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto feed = std::make_shared<test_support::SharedFeed>(ctx.get_executor(), 4);
    live::LiveEvents events =
        live::LiveEvents::upstream("main", std::nullopt, test_support::SharedFeed::body(feed), clock);
    asio::cancellation_signal waits_end;
    if (c.ends_by_signal) events.end_waits_with(waits_end.slot());
    std::uint64_t sent = 0;
    for (std::size_t i = 0; i < c.waits.size(); ++i) {
      SCOPED_TRACE(i);
      asio::cancellation_signal caller;
      auto read = std::make_shared<std::optional<live::LiveEvents::Read>>();
      asio::co_spawn(ctx,
                     events.next_frame(),
                     asio::bind_cancellation_slot(caller.slot(), [read](std::exception_ptr error, auto got) {
                       if (error) ADD_FAILURE() << "the read threw";
                       *read = std::move(got);
                     }));
      ctx.poll();
      ASSERT_FALSE(read->has_value()) << "the read waits";
      switch (c.waits[i]) {
        case End::line: ASSERT_TRUE(feed->bytes(line(++sent))); break;
        case End::caller: caller.emit(asio::cancellation_type::terminal); break;
        case End::waits_end: waits_end.emit(asio::cancellation_type::terminal); break;
        case End::idle: clock->advance(live::STREAM_IDLE_LIMIT); break;
      }
      ctx.poll();
      ASSERT_TRUE(read->has_value()) << "the wait ended";
      const live::LiveEvents::Read& got = **read;
      switch (c.waits[i]) {
        case End::line:
          ASSERT_TRUE(got.has_value()) << got.error().lines.agent;
          ASSERT_TRUE(got->has_value()) << "the stream ended";
          EXPECT_EQ((*got)->position(), sent);
          break;
        case End::caller:
        case End::waits_end:
          ASSERT_FALSE(got.has_value());
          EXPECT_EQ(got.error(), PortError::offline());
          break;
        case End::idle:
          ASSERT_FALSE(got.has_value());
          EXPECT_EQ(got.error(), live::stream_idle());
          break;
      }
    }
    // A line sent after the last wait: read at once unless the stream was
    // done (idle: the end, its body let go; its waits ended: offline).
    const bool open = c.waits.back() == End::line || c.waits.back() == End::caller;
    EXPECT_EQ(feed->bytes(line(++sent)), open || c.waits.back() == End::waits_end);
    auto after = start(events.next_frame());
    ASSERT_TRUE(after->has_value()) << "the last read answered at once";
    const live::LiveEvents::Read& last = **after;
    switch (c.waits.back()) {
      case End::idle:
        ASSERT_TRUE(last.has_value());
        EXPECT_FALSE(last->has_value());
        break;
      case End::waits_end:
        ASSERT_FALSE(last.has_value());
        EXPECT_EQ(last.error(), PortError::offline());
        break;
      case End::line:
      case End::caller:
        ASSERT_TRUE(last.has_value()) << last.error().lines.agent;
        ASSERT_TRUE(last->has_value());
        EXPECT_EQ((*last)->position(), sent);
        break;
    }
  }
}

TEST_F(ScriptedPortTest, TheSessionListSummaryIsTheSummaryOfTheEmptyRequest) {
  slice::SessionsSummary summary;
  summary.now = 1700000000;
  port.on<Op::SessionsSummary>().answer(summary).fail(PortError::slow());

  EXPECT_EQ(now(port.session_list_summary()), Result<slice::SessionsSummary>(summary));
  EXPECT_EQ(now(port.session_list_summary()).error(), PortError::slow());
  const auto calls = port.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].op, Op::SessionsSummary);
  EXPECT_EQ(json::to_text(calls[0].request), "{}");
}

}  // namespace
