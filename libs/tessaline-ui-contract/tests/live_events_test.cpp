// LiveEvents: line framing, the line and buffer limits, the idle limit on a
// manual clock, rising positions, hello only first, abandoned reads, and
// the relay router's streaming answer.

#include <array>
#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "runtime/serial.hpp"
#include "runtime/wake.hpp"
#include "tessaline_ui_contract/ops/live_events.hpp"

namespace {

using namespace tessaline_ui_contract;
using namespace tessaline_ui_contract::ops::live;
using namespace std::chrono_literals;
namespace asio = boost::asio;

// The chunks of an answer body, pushed by the test as it goes: into a
// channel, or, for a feed made while `through_wake` is set, kept in a list
// whose every push closes the feed's wake-up (a body read through it).
struct Feed {
  static inline bool through_wake = false;

  explicit Feed(asio::any_io_executor e)
      : chunks(e, 1024), wakes(through_wake), executor(e), wake(runtime::detail::Wake::make(e)) {}

  void push(std::string bytes) { send(BodyChunk::data(std::move(bytes))); }
  void push_shared(std::shared_ptr<const std::string> bytes) { send(BodyChunk::shared_data(std::move(bytes))); }
  void end() { send(BodyChunk::ended()); }
  void fail() { send(BodyChunk::failed()); }

  void send(BodyChunk chunk) {
    if (!wakes) {
      ASSERT_TRUE(chunks.try_send(std::move(chunk)));
      return;
    }
    held.push_back(std::move(chunk));
    std::exchange(wake, runtime::detail::Wake::make(executor))->close();
  }

  runtime::Channel<BodyChunk> chunks;
  const bool wakes;
  asio::any_io_executor executor;
  std::deque<BodyChunk> held;
  std::shared_ptr<runtime::detail::Wake> wake;
  int chunks_taken = 0;
  // Waits begun through each of the source's two calls.
  int plain_pulls = 0;
  int pulls_with_a_signal = 0;
  // The stream's asks of a body read through the wake-up (`take_ready`).
  int ready_asks = 0;
};

// A body source over a feed: a receive on a channel, which loses nothing
// when it is cancelled. `bound`: a wait ended by a signal is that receive
// bound to the signal; otherwise the source's default (its wait run as a
// coroutine of its own). A feed read through its wake-up is one the stream
// waits on itself (`waits_on_wake`); the body's own calls wait on the
// wake-up in a coroutine.
class FeedBody final : public BodySource {
 public:
  FeedBody(std::shared_ptr<Feed> feed, bool bound) : feed_(std::move(feed)), bound_(bound) {}

  bool waits_on_wake() const override { return feed_->wakes; }
  bool take_ready(BodyChunk& chunk, std::shared_ptr<runtime::detail::Wake>& wake) override {
    ++feed_->ready_asks;
    std::optional<BodyChunk> ready = held(wake);
    if (!ready) return false;
    chunk = std::move(*ready);
    return true;
  }

  asio::awaitable<BodyChunk> next_chunk() override {
    ++feed_->plain_pulls;
    return take(std::nullopt);
  }
  asio::awaitable<BodyChunk> next_chunk_with(asio::cancellation_slot cancel) override {
    if (!bound_) return BodySource::next_chunk_with(cancel);
    ++feed_->pulls_with_a_signal;
    return take(cancel);
  }

 private:
  // The first chunk kept, or else the wake-up its push will close.
  std::optional<BodyChunk> held(std::shared_ptr<runtime::detail::Wake>& wake) {
    if (finished_) return *finished_;
    if (feed_->held.empty()) {
      wake = feed_->wake;
      return std::nullopt;
    }
    BodyChunk chunk = std::move(feed_->held.front());
    feed_->held.pop_front();
    ++feed_->chunks_taken;
    if (chunk.kind != BodyChunk::Kind::bytes) finished_ = chunk;
    return chunk;
  }

  asio::awaitable<BodyChunk> take(std::optional<asio::cancellation_slot> cancel) {
    if (feed_->wakes) {
      for (;;) {
        std::shared_ptr<runtime::detail::Wake> wake;
        std::optional<BodyChunk> ready = held(wake);
        if (ready) co_return std::move(*ready);
        boost::system::error_code ec;
        if (cancel) {
          std::tie(ec) = co_await wake->async_receive(*cancel, asio::as_tuple(asio::deferred));
        } else {
          std::tie(ec) = co_await wake->async_receive(asio::as_tuple(asio::deferred));
        }
        if (ec && ec != asio::experimental::error::channel_closed) co_return BodyChunk::failed();
      }
    }
    if (finished_) co_return *finished_;
    std::optional<BodyChunk> chunk;
    if (cancel) {
      chunk = co_await feed_->chunks.receive(*cancel);
    } else {
      chunk = co_await feed_->chunks.receive();
    }
    if (!chunk) co_return BodyChunk::failed();
    ++feed_->chunks_taken;
    if (chunk->kind != BodyChunk::Kind::bytes) finished_ = *chunk;
    co_return std::move(*chunk);
  }

  std::shared_ptr<Feed> feed_;
  bool bound_;
  std::optional<BodyChunk> finished_;
};

std::string line(const LiveFrame& frame) {
  std::string out;
  write_frame(out, frame);
  out.push_back('\n');
  return out;
}

LiveFrame event(std::uint64_t position) { return LiveFrame{LiveEvent{position, "live_broadcast", std::nullopt, 1}}; }
LiveFrame boundary(std::uint64_t position) { return LiveFrame{LiveFrame::Boundary{position, 0}}; }
LiveFrame hello(std::string channel, std::optional<std::uint64_t> turn) {
  return LiveFrame{LiveFrame::Hello{std::move(channel), turn}};
}
const LiveFrame KEEP_ALIVE{LiveFrame::KeepAlive{}};

// An event line of exactly `length` bytes, line feed not counted.
std::string event_line_of(std::size_t length) {
  const std::string head = R"({"kind":"event","data":{"position":1,"event":")";
  const std::string tail = R"("}})";
  return head + std::string(length - head.size() - tail.size(), 'x') + tail;
}

// How a test's waits run: raced against a sleep of their own (an executor
// that may run two steps at once); under the stream's one idle watch (the
// test thread marked as the only one that runs its io_context), with the
// source's default wait for a signal; the same with a source that binds its
// own receive to the signal; the same with a body the stream reads through
// its wake-up, waiting in its own frame.
enum class Waits { raced, watched, watched_bound, watched_wake };

class LiveEventsTest : public ::testing::TestWithParam<Waits> {
 protected:
  LiveEventsTest() {
    if (GetParam() != Waits::raced) only.emplace(ctx);
    Feed::through_wake = GetParam() == Waits::watched_wake;
    feed = std::make_shared<Feed>(ctx.get_executor());
  }
  ~LiveEventsTest() override { Feed::through_wake = false; }

  std::unique_ptr<FeedBody> source(std::shared_ptr<Feed> of) {
    return std::make_unique<FeedBody>(std::move(of),
                                      GetParam() == Waits::watched_bound || GetParam() == Waits::watched_wake);
  }
  LiveEvents open(std::optional<std::uint64_t> after = std::nullopt) {
    return LiveEvents::upstream("label", after, source(feed), clock);
  }

  // Two streams on this thread, "one" from the start and "two" resumed
  // after `after`, each read past its hello by `piece` (and the second,
  // when `seen`, past a frame it sent on before), with the feeds that
  // write to them.
  struct TwoStreams {
    std::shared_ptr<Feed> first_feed;
    std::shared_ptr<Feed> second_feed;
    StreamAnswer first;
    StreamAnswer second;
  };
  template <class Piece>
  TwoStreams two_streams(std::optional<std::uint64_t> after, bool seen, const Piece& piece) {
    auto first_feed = std::make_shared<Feed>(ctx.get_executor());
    auto second_feed = std::make_shared<Feed>(ctx.get_executor());
    TwoStreams two{first_feed,
                   second_feed,
                   stream_answer(LiveEvents::upstream("one", std::nullopt, source(first_feed), clock)),
                   stream_answer(LiveEvents::upstream("two", after, source(second_feed), clock))};
    EXPECT_EQ(piece(two.first), line(hello("one", std::nullopt)));
    EXPECT_EQ(piece(two.second), line(hello("two", std::nullopt)));
    if (seen) {
      second_feed->push(line(KEEP_ALIVE));
      EXPECT_EQ(piece(two.second), line(KEEP_ALIVE));
    }
    return two;
  }

  // Starts a coroutine and runs everything that is ready.
  template <class T>
  std::shared_ptr<std::optional<T>> start(asio::awaitable<T> work) {
    auto out = std::make_shared<std::optional<T>>();
    asio::co_spawn(ctx, std::move(work), [out](std::exception_ptr error, T value) {
      if (error) {
        ADD_FAILURE() << "a stream reader threw";
      } else {
        *out = std::move(value);
      }
    });
    ctx.poll();
    return out;
  }

  // A read that must complete with what is already there.
  LiveEvents::Read now(asio::awaitable<LiveEvents::Read> work) {
    auto done = start(std::move(work));
    EXPECT_TRUE(done->has_value()) << "the read is still waiting";
    if (!done->has_value()) return std::unexpected(PortError::config("test"));
    return std::move(**done);
  }

  void expect_frame(const LiveEvents::Read& read, const LiveFrame& frame) {
    ASSERT_TRUE(read.has_value()) << read.error().lines.agent;
    ASSERT_TRUE(read->has_value()) << "the stream ended";
    EXPECT_EQ(**read, frame);
  }
  void expect_end(const LiveEvents::Read& read) {
    ASSERT_TRUE(read.has_value()) << read.error().lines.agent;
    EXPECT_FALSE(read->has_value());
  }
  void expect_failure(const LiveEvents::Read& read, const PortError& error) {
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), error);
  }

  // Every piece of a streaming answer, which must not wait.
  std::string drain(StreamBody& body) {
    std::string text;
    for (int guard = 0; guard < 100; ++guard) {
      auto piece = start(body.next_piece());
      EXPECT_TRUE(piece->has_value()) << "the body is still waiting";
      if (!piece->has_value() || !**piece) break;
      text += ***piece;
    }
    return text;
  }

  asio::io_context ctx;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(ctx);
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<Feed> feed;
  std::optional<runtime::OnlyThreadOf> only;
};

INSTANTIATE_TEST_SUITE_P(Waits, LiveEventsTest,
                         ::testing::Values(Waits::raced, Waits::watched, Waits::watched_bound, Waits::watched_wake),
                         [](const ::testing::TestParamInfo<Waits>& info) {
                           switch (info.param) {
                             case Waits::raced: return "Raced";
                             case Waits::watched: return "Watched";
                             case Waits::watched_bound: return "WatchedBound";
                             case Waits::watched_wake: return "WatchedWake";
                           }
                           return "";
                         });

TEST_P(LiveEventsTest, SeveralLinesInOneChunkAreAnsweredWithoutWaitingThenTheEnd) {
  LiveEvents events = open();
  feed->push(line(event(1)) + line(KEEP_ALIVE));
  feed->end();
  expect_frame(now(events.next_frame()), event(1));
  EXPECT_EQ(feed->chunks_taken, 1);
  expect_frame(now(events.next_frame()), KEEP_ALIVE);
  EXPECT_EQ(feed->chunks_taken, 1);  // the second line came from the buffer
  expect_end(now(events.next_frame()));
  EXPECT_FALSE(events.has_upstream());
  expect_end(now(events.next_frame()));
  EXPECT_EQ(events.last_position(), 1u);
}

TEST_P(LiveEventsTest, ALineSplitAcrossChunksAndLineEndings) {
  LiveEvents events = open();
  const std::string first = line(event(1));
  auto pending = start(events.read_frame());
  for (char c : first.substr(0, first.size() - 1)) {
    feed->push(std::string(1, c));
    ctx.poll();
    ASSERT_FALSE(pending->has_value());
  }
  feed->push("\n  " + line(event(2)).substr(0, 5));
  ctx.poll();
  ASSERT_TRUE(pending->has_value());
  expect_frame(**pending, event(1));
  EXPECT_EQ(events.buffered_bytes(), 7u);

  // CR LF, and white space around the object.
  feed->push(line(event(2)).substr(5, line(event(2)).size() - 6) + " \t\r\n");
  expect_frame(now(events.read_frame()), event(2));
  EXPECT_EQ(events.buffered_bytes(), 0u);
}

TEST_P(LiveEventsTest, LinesThatAreNotFramesFail) {
  for (const std::string bad : {"\n",
                                "   \n",
                                "\r\n",
                                R"({"kind":"keep_alive"} x)"
                                "\n",
                                "{\"kind\":\n",
                                R"({"kind":"hello","data":{"channel":1}})"
                                "\n"}) {
    LiveEvents events = open();
    feed->push(bad);
    expect_failure(now(events.read_frame()), PortError::invalid_response());
    // read_frame consumes nothing on failure: the same line fails again.
    EXPECT_EQ(events.buffered_bytes(), bad.size());
    expect_failure(now(events.read_frame()), PortError::invalid_response());
  }
}

TEST_P(LiveEventsTest, ALastLineWithoutItsLineFeedIsNeverRead) {
  {
    LiveEvents events = open();
    std::string text = line(event(1));
    text.pop_back();
    feed->push(text);
    feed->end();
    expect_failure(now(events.next_frame()), PortError::invalid_response());
    EXPECT_EQ(events.buffered_bytes(), text.size());  // what survives a failure
    expect_end(now(events.next_frame()));
  }
  {
    auto other = std::make_shared<Feed>(ctx.get_executor());
    LiveEvents events = LiveEvents::upstream("c", std::nullopt, source(other), clock);
    other->push(line(event(1)));
    other->end();
    expect_frame(now(events.read_frame()), event(1));
    expect_end(now(events.read_frame()));
  }
}

TEST_P(LiveEventsTest, TheLineLimit) {
  // Exactly the limit reads, delivered whole or in pieces.
  {
    LiveEvents events = open();
    const std::string text = event_line_of(STREAM_LINE_LIMIT);
    ASSERT_EQ(text.size(), STREAM_LINE_LIMIT);
    auto pending = start(events.read_frame());
    for (std::size_t at = 0; at < text.size(); at += 1 << 20) feed->push(text.substr(at, 1 << 20));
    ctx.poll();
    EXPECT_FALSE(pending->has_value()) << "a line of exactly the limit waits for its end";
    feed->push("\n");
    ctx.poll();
    ASSERT_TRUE(pending->has_value());
    ASSERT_TRUE(pending->value().has_value());
    EXPECT_EQ((***pending)->position(), 1u);
  }
  // One byte more fails, with its line feed at hand.
  {
    LiveEvents events = open();
    feed->push(event_line_of(STREAM_LINE_LIMIT + 1) + "\n");
    expect_failure(now(events.read_frame()), PortError::response_body_limit());
    EXPECT_EQ(PortError::response_body_limit().lines.agent,
              "response_body_limit; cause: response exceeds 10485760 bytes; fix: reduce the response to at most 10 "
              "MiB");
  }
  // ... and before its line feed arrives, without waiting for more.
  {
    LiveEvents events = open();
    feed->push(event_line_of(STREAM_LINE_LIMIT + 1));
    expect_failure(now(events.next_frame()), PortError::response_body_limit());
    EXPECT_FALSE(events.has_upstream());
  }
}

TEST_P(LiveEventsTest, AChunkBeyondTheBufferLimitIsRefusedAndTheStreamStaysRefused) {
  LiveEvents events = open();
  feed->push("{\"kind\"");
  feed->push(std::string(STREAM_BUFFER_LIMIT, ' '));
  feed->push(":\"keep_alive\"}\n");
  expect_failure(now(events.read_frame()), PortError::response_body_limit());
  EXPECT_EQ(events.buffered_bytes(), 7u);  // the refused chunk was not appended
  // The bytes after a dropped chunk are never read as lines.
  expect_failure(now(events.read_frame()), PortError::response_body_limit());
}

TEST_P(LiveEventsTest, ATransportFailureIsOffline) {
  LiveEvents events = open();
  feed->push(line(event(1)));
  feed->fail();
  expect_frame(now(events.next_frame()), event(1));
  expect_failure(now(events.next_frame()), PortError::offline());
  EXPECT_FALSE(events.has_upstream());
  expect_end(now(events.next_frame()));
}

TEST_P(LiveEventsTest, PositionsRiseStrictlyFromTheRequestsAfter) {
  {
    LiveEvents events = open(5);
    feed->push(line(event(5)));
    expect_failure(now(events.read_frame()), PortError::invalid_response());
    expect_failure(now(events.read_frame()), PortError::invalid_response());  // nothing consumed
    EXPECT_EQ(events.last_position(), 5u);
  }
  {
    auto other = std::make_shared<Feed>(ctx.get_executor());
    LiveEvents events = LiveEvents::upstream("c", 5, source(other), clock);
    other->push(line(event(6)) + line(KEEP_ALIVE) + line(boundary(6)));
    expect_frame(now(events.next_frame()), event(6));
    expect_frame(now(events.next_frame()), KEEP_ALIVE);  // no position, any time
    expect_failure(now(events.next_frame()), PortError::invalid_response());
    EXPECT_EQ(events.last_position(), 6u);
    EXPECT_FALSE(events.has_upstream());
  }
}

TEST_P(LiveEventsTest, HelloOnlyFirst) {
  {
    LiveEvents events = open();
    feed->push(line(hello("c", 1)) + line(event(1)) + line(hello("c", 2)));
    expect_frame(now(events.read_frame()), hello("c", 1));
    expect_frame(now(events.read_frame()), event(1));
    expect_failure(now(events.read_frame()), PortError::invalid_response());
  }
  {
    // A keep_alive counts as a frame too.
    auto other = std::make_shared<Feed>(ctx.get_executor());
    LiveEvents events = LiveEvents::upstream("c", std::nullopt, source(other), clock);
    other->push(line(KEEP_ALIVE) + line(hello("c", 1)));
    expect_frame(now(events.next_frame()), KEEP_ALIVE);
    expect_failure(now(events.next_frame()), PortError::invalid_response());
  }
}

TEST_P(LiveEventsTest, TheOpeningReadsTakeTheHelloAndHoldTheFirstOtherFrame) {
  LiveEvents events = open(3);
  feed->push(line(hello("c9", 4)) + line(event(4)));
  auto opened = start(events.read_opening());
  ASSERT_TRUE(opened->has_value());
  ASSERT_TRUE(opened->value().has_value()) << opened->value().error().lines.agent;
  EXPECT_EQ(events.channel(), "c9");
  EXPECT_EQ(events.turn(), 4u);
  EXPECT_EQ(events.held_frame(), event(4));
  // The held frame is answered first and at once; then the upstream.
  expect_frame(now(events.next_frame()), event(4));
  auto pending = start(events.next_frame());
  EXPECT_FALSE(pending->has_value());
  feed->push(line(event(5)));
  ctx.poll();
  ASSERT_TRUE(pending->has_value());
  expect_frame(**pending, event(5));
}

TEST_P(LiveEventsTest, AnOpeningWithoutHelloKeepsTheLabel) {
  LiveEvents events = open();
  feed->push(line(event(1)));
  auto opened = start(events.read_opening());
  ASSERT_TRUE(opened->has_value() && opened->value().has_value());
  EXPECT_EQ(events.channel(), "label");
  EXPECT_EQ(events.turn(), std::nullopt);
  expect_frame(now(events.next_frame()), event(1));
}

TEST_P(LiveEventsTest, AnOpeningThatEndsOrFailsFirstFails) {
  struct Row {
    std::string body;
    PortError error;
  };
  const Row rows[] = {
      {line(hello("c", 1)), PortError::invalid_response()},
      {"", PortError::invalid_response()},
      {line(hello("c", 1)) + line(hello("c", 1)), PortError::invalid_response()},
  };
  for (const auto& row : rows) {
    auto other = std::make_shared<Feed>(ctx.get_executor());
    LiveEvents events = LiveEvents::upstream("c", std::nullopt, source(other), clock);
    if (!row.body.empty()) other->push(row.body);
    other->end();
    auto opened = start(events.read_opening());
    ASSERT_TRUE(opened->has_value()) << row.body;
    ASSERT_FALSE(opened->value().has_value()) << row.body;
    EXPECT_EQ(opened->value().error(), row.error) << row.body;
  }
}

TEST_P(LiveEventsTest, AnOpeningWhoseFirstFrameIsAnErrorOpensAndGivesItFirst) {
  const PortError machine{ErrorCode::not_found, {"Gone.", "gone; cause: x; fix: y"}};
  for (const std::string& body : {line(LiveFrame{machine}), line(hello("c7", 2)) + line(LiveFrame{machine})}) {
    auto other = std::make_shared<Feed>(ctx.get_executor());
    LiveEvents events = LiveEvents::upstream("c", std::nullopt, source(other), clock);
    other->push(body + line(event(1)));
    auto opened = start(events.read_opening());
    ASSERT_TRUE(opened->has_value()) << body;
    ASSERT_TRUE(opened->value().has_value()) << body;
    EXPECT_EQ(events.held_frame(), LiveFrame{machine}) << body;
    // The consumer meets it as the machine's failure, which ends the answer.
    expect_failure(now(events.next_frame()), machine);
    EXPECT_FALSE(events.has_upstream()) << body;
    expect_end(now(events.next_frame()));
  }
}

TEST_P(LiveEventsTest, AnErrorFrameFailsWithItsOwnErrorAndIsConsumed) {
  const PortError machine{ErrorCode::not_found, {"Gone.", "gone; cause: x; fix: y"}};
  {
    LiveEvents events = open();
    feed->push(line(LiveFrame{machine}) + line(event(1)));
    expect_failure(now(events.read_frame()), machine);
    expect_frame(now(events.read_frame()), event(1));  // read_frame goes on past it
  }
  {
    auto other = std::make_shared<Feed>(ctx.get_executor());
    LiveEvents events = LiveEvents::upstream("c", std::nullopt, source(other), clock);
    other->push(line(LiveFrame{machine}) + line(event(1)));
    expect_failure(now(events.next_frame()), machine);
    expect_end(now(events.next_frame()));  // the upstream is dropped
  }
}

TEST_P(LiveEventsTest, ThirtySilentSecondsFailWithStreamIdle) {
  LiveEvents events = open();
  auto pending = start(events.next_frame());
  clock->advance(29s);
  ctx.poll();
  EXPECT_FALSE(pending->has_value());
  clock->advance(1s);
  ctx.poll();
  ASSERT_TRUE(pending->has_value());
  expect_failure(**pending, stream_idle());
  EXPECT_EQ(stream_idle().code, ErrorCode::slow);
  EXPECT_EQ(stream_idle().lines.human, "The live connection stopped answering. Reconnect to continue.");
  EXPECT_EQ(stream_idle().lines.agent,
            "stream_idle; cause: no complete event or keep-alive for 30 seconds; fix: reconnect from the last "
            "position");
  EXPECT_FALSE(events.has_upstream());
  EXPECT_EQ(clock->sleepers(), 0u);
  expect_end(now(events.next_frame()));
}

TEST_P(LiveEventsTest, KeepAlivesEveryTwentySecondsKeepTheStreamOpen) {
  LiveEvents events = open();
  for (int i = 0; i < 6; ++i) {
    auto pending = start(events.next_frame());
    clock->advance(20s);
    ctx.poll();
    ASSERT_FALSE(pending->has_value());
    feed->push(line(KEEP_ALIVE));
    ctx.poll();
    ASSERT_TRUE(pending->has_value());
    expect_frame(**pending, KEEP_ALIVE);
  }
  EXPECT_TRUE(events.has_upstream());
}

TEST_P(LiveEventsTest, BytesTricklingInWithoutALineStillFailAfterThirtySeconds) {
  LiveEvents events = open();
  auto pending = start(events.next_frame());
  for (int i = 0; i < 29; ++i) {
    clock->advance(1s);
    feed->push("{");
    ctx.poll();
    ASSERT_FALSE(pending->has_value()) << i;
  }
  clock->advance(1s);
  ctx.poll();
  ASSERT_TRUE(pending->has_value());
  expect_failure(**pending, stream_idle());
  EXPECT_EQ(events.buffered_bytes(), 29u);
}

TEST_P(LiveEventsTest, ASteadyStreamKeepsAtMostOneSleeperAndNoneOnceItGoes) {
  {
    LiveEvents events = open();
    for (std::uint64_t i = 1; i <= 5; ++i) {
      auto pending = start(events.next_frame());
      clock->advance(10s);
      ctx.poll();
      feed->push(line(event(i)));
      ctx.poll();
      ASSERT_TRUE(pending->has_value()) << i;
      expect_frame(**pending, event(i));
      EXPECT_LE(clock->sleepers(), 1u) << i;
    }
  }
  // The value is gone: so is any sleeper of its idle limit.
  ctx.poll();
  EXPECT_EQ(clock->sleepers(), 0u);
}

TEST_P(LiveEventsTest, AWholeLineAlreadyReceivedIsAnsweredAfterTheDeadline) {
  LiveEvents events = open();
  feed->push(line(event(1)) + line(event(2)));
  expect_frame(now(events.next_frame_with_idle(0s)), event(1));
  expect_frame(now(events.next_frame_with_idle(0s)), event(2));
  expect_failure(now(events.next_frame_with_idle(0s)), stream_idle());
}

TEST_P(LiveEventsTest, AnAbandonedReadLosesNoBytes) {
  using namespace asio::experimental::awaitable_operators;
  LiveEvents events = open();
  const std::string text = line(event(1)) + line(event(2));
  auto raced = start([&]() -> asio::awaitable<std::size_t> {
    auto won = co_await (events.next_frame() || clock->sleep_for(1s));
    co_return won.index();
  }());
  feed->push(text.substr(0, 10));
  ctx.poll();
  ASSERT_FALSE(raced->has_value());
  clock->advance(1s);
  ctx.poll();
  ASSERT_TRUE(raced->has_value());
  EXPECT_EQ(**raced, 1u);
  // The bytes stay with the value, the upstream stays open and the
  // abandoned call's idle timer is gone.
  EXPECT_EQ(events.buffered_bytes(), 10u);
  EXPECT_TRUE(events.has_upstream());
  EXPECT_EQ(clock->sleepers(), 0u);

  // The same with read_frame, which has no deadline of its own.
  auto raced_again = start([&]() -> asio::awaitable<std::size_t> {
    auto won = co_await (events.read_frame() || clock->sleep_for(1s));
    co_return won.index();
  }());
  feed->push(text.substr(10, 10));
  ctx.poll();
  clock->advance(1s);
  ctx.poll();
  ASSERT_TRUE(raced_again->has_value());
  EXPECT_EQ(**raced_again, 1u);
  EXPECT_EQ(events.buffered_bytes(), 20u);

  // (The next read starts before the rest is pushed: with Boost 1.81 a
  // buffered channel refuses try_send after a cancelled receive until a
  // receive waits again.)
  auto first = start(events.next_frame());
  feed->push(text.substr(20));
  ctx.poll();
  ASSERT_TRUE(first->has_value());
  expect_frame(**first, event(1));
  expect_frame(now(events.next_frame()), event(2));
}

// A wait with an idle limit under the watch goes through the source's pull
// for a signal (or through its wake-up, when the stream reads it so: asked
// once before the wait and once after); a wait without a limit, or raced,
// through its plain pull.
TEST_P(LiveEventsTest, EachWaitUsesThePullMadeForIt) {
  LiveEvents events = open();
  auto limited = start(events.next_frame());
  feed->push(line(event(1)));
  ctx.poll();
  ASSERT_TRUE(limited->has_value());
  expect_frame(**limited, event(1));
  auto unlimited = start(events.read_frame());
  feed->push(line(event(2)));
  ctx.poll();
  ASSERT_TRUE(unlimited->has_value());
  expect_frame(**unlimited, event(2));
  struct Pulls {
    int plain;
    int with_a_signal;
    int ready_asks;
  };
  const Pulls expected = GetParam() == Waits::watched_bound  ? Pulls{1, 1, 0}
                         : GetParam() == Waits::watched_wake ? Pulls{1, 0, 2}
                                                             : Pulls{2, 0, 0};
  EXPECT_EQ(feed->plain_pulls, expected.plain);
  EXPECT_EQ(feed->pulls_with_a_signal, expected.with_a_signal);
  EXPECT_EQ(feed->ready_asks, expected.ready_asks);
}

// A bound pull under the watch, cancelled by its caller while a chunk is on
// its way: the chunk is either answered by the call or read by the next one,
// and the watch's sleeper goes with the abandoned wait.
TEST_P(LiveEventsTest, ACallerCancelledWhileItsChunkArrivesLosesNothing) {
  for (const bool chunk_first : {false, true}) {
    SCOPED_TRACE(chunk_first ? "chunk sent before the cancellation" : "cancellation first");
    {
      auto fresh = std::make_shared<Feed>(ctx.get_executor());
      LiveEvents events = LiveEvents::upstream("c", std::nullopt, source(fresh), clock);
      asio::cancellation_signal cancel;
      auto done = std::make_shared<std::optional<LiveEvents::Read>>();
      asio::co_spawn(ctx,
                     events.next_frame(),
                     asio::bind_cancellation_slot(cancel.slot(), [done](std::exception_ptr, LiveEvents::Read read) {
                       *done = std::move(read);
                     }));
      ctx.poll();
      ASSERT_FALSE(done->has_value());
      if (chunk_first) fresh->push(line(event(1)));
      cancel.emit(asio::cancellation_type::terminal);
      ctx.poll();
      ASSERT_TRUE(done->has_value());
      EXPECT_TRUE(events.has_upstream());
      if (!**done) {
        expect_failure(**done, PortError::offline());
        // An abandoned wait keeps no sleeper.
        EXPECT_EQ(clock->sleepers(), 0u);
        // (The next read waits before a chunk is pushed: with Boost 1.81 a
        // buffered channel refuses try_send after a cancelled receive until
        // a receive waits again.)
        auto next = start(events.next_frame());
        if (!chunk_first) fresh->push(line(event(1)));
        ctx.poll();
        ASSERT_TRUE(next->has_value());
        expect_frame(**next, event(1));
      } else {
        // The cancellation came after the call had its chunk.
        EXPECT_TRUE(chunk_first);
        expect_frame(**done, event(1));
      }
    }
    ctx.poll();
    EXPECT_EQ(clock->sleepers(), 0u);
  }
}

// A frame read whose caller is cancelled while it waits, at its first
// wait or at a later one of the same call (a line that comes in two
// chunks): the call answers offline, the bytes received stay with the
// value, no sleeper is left, and the next read answers the frame.
TEST_P(LiveEventsTest, AFrameReadCancelledAtAnyOfItsWaitsLosesNothing) {
  const std::string text = line(event(1));
  struct Case {
    const char* name;
    std::size_t before_cancel;  // bytes that reach the call before its caller is cancelled
  };
  for (const Case& c : {Case{"at the first wait", 0}, Case{"at the second wait, a part of the line in", 10}}) {
    SCOPED_TRACE(c.name);
    {
      auto fresh = std::make_shared<Feed>(ctx.get_executor());
      LiveEvents events = LiveEvents::upstream("c", std::nullopt, source(fresh), clock);
      // A first frame read whole, so that the cancelled call is not the
      // stream's first wait.
      auto first = start(events.next_frame());
      fresh->push(line(event(0)));
      ctx.poll();
      ASSERT_TRUE(first->has_value());
      expect_frame(**first, event(0));

      asio::cancellation_signal cancel;
      auto done = std::make_shared<std::optional<LiveEvents::Read>>();
      asio::co_spawn(ctx,
                     events.next_frame(),
                     asio::bind_cancellation_slot(cancel.slot(), [done](std::exception_ptr, LiveEvents::Read read) {
                       *done = std::move(read);
                     }));
      ctx.poll();
      if (c.before_cancel > 0) {
        fresh->push(text.substr(0, c.before_cancel));
        ctx.poll();
      }
      ASSERT_FALSE(done->has_value()) << "no whole line yet: the call waits";
      cancel.emit(asio::cancellation_type::terminal);
      ctx.poll();
      ASSERT_TRUE(done->has_value());
      expect_failure(**done, PortError::offline());
      EXPECT_EQ(events.buffered_bytes(), c.before_cancel);
      EXPECT_TRUE(events.has_upstream());
      EXPECT_EQ(clock->sleepers(), 0u) << "an abandoned wait keeps no sleeper";

      auto next = start(events.next_frame());
      fresh->push(text.substr(c.before_cancel));
      ctx.poll();
      ASSERT_TRUE(next->has_value());
      expect_frame(**next, event(1));
    }
    ctx.poll();
    EXPECT_EQ(clock->sleepers(), 0u);
  }
}

// Chunks whose bytes are shared with other streams are read like the
// stream's own, alone or after a part of a line of its own, and are left
// as they were for the others.
TEST_P(LiveEventsTest, SharedChunksAreReadAsTheirBytesAndLeftAsTheyWere) {
  const std::string first = line(event(1));
  const std::string second = line(event(2));
  struct Case {
    const char* name;
    std::string own;     // the stream's own bytes first, if any
    std::string shared;  // then one shared chunk
  };
  for (const Case& c :
       {Case{"two whole lines", "", first + second},
        Case{"the rest of a line begun in an own chunk", first.substr(0, 7), first.substr(7) + second}}) {
    SCOPED_TRACE(c.name);
    auto fresh = std::make_shared<Feed>(ctx.get_executor());
    LiveEvents events = LiveEvents::upstream("c", std::nullopt, source(fresh), clock);
    auto bytes = std::make_shared<const std::string>(c.shared);
    auto read = start(events.next_frame());
    if (!c.own.empty()) {
      fresh->push(c.own);
      ctx.poll();
    }
    fresh->push_shared(bytes);
    ctx.poll();
    ASSERT_TRUE(read->has_value());
    expect_frame(**read, event(1));
    expect_frame(now(events.next_frame()), event(2));
    EXPECT_EQ(*bytes, c.shared) << "the shared bytes are the other streams' too";
    EXPECT_EQ(bytes.use_count(), 1) << "the stream keeps no hold on them once read";
  }
}

// A source whose chunk comes just as its call is abandoned, and is too
// large for the buffer.
class OversizedWhenAbandoned final : public BodySource {
 public:
  asio::awaitable<BodyChunk> next_chunk() override {
    asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return BodyChunk::data(std::string(STREAM_BUFFER_LIMIT + 1, ' '));
  }
};

TEST_P(LiveEventsTest, AChunkRefusedAsTheReadIsAbandonedIsReportedByTheNextRead) {
  using namespace asio::experimental::awaitable_operators;
  LiveEvents events = LiveEvents::upstream("c", std::nullopt, std::make_unique<OversizedWhenAbandoned>(), clock);
  auto raced = start([&]() -> asio::awaitable<std::size_t> {
    auto won = co_await (events.next_frame() || clock->sleep_for(1s));
    co_return won.index();
  }());
  ASSERT_FALSE(raced->has_value());
  clock->advance(1s);
  ctx.poll();
  ASSERT_TRUE(raced->has_value());
  EXPECT_EQ(**raced, 1u);
  // The abandoned call's answer is gone with it, so the refusal stays with
  // the value: the stream fails at the next read instead of seeming to end.
  EXPECT_TRUE(events.has_upstream());
  expect_failure(now(events.next_frame()), PortError::response_body_limit());
  EXPECT_FALSE(events.has_upstream());
}

TEST_P(LiveEventsTest, HeldEventsAreHandedOutInOrderThenTheEnd) {
  LiveEvent e1{1, "transcript_replay", 0, "a"};
  LiveEvent e2{1, "transcript_replay", 1, "b"};  // not checked against positions
  LiveEvents events = LiveEvents::held("c", std::nullopt, {e1, e2});
  expect_frame(now(events.next_frame()), LiveFrame{e1});
  EXPECT_EQ(events.held_events().size(), 1u);
  expect_frame(now(events.next_frame()), LiveFrame{e2});
  expect_end(now(events.next_frame()));
  expect_end(now(events.next_frame()));
  expect_end(now(events.read_frame()));
}

// ---------------------------------------------------------------------------
// The router's answer

TEST_P(LiveEventsTest, TheAnswerOfAValueWithoutUpstreamIsBuiltWhole) {
  StreamAnswer bare = stream_answer(LiveEvents::held("c1", std::nullopt, {}));
  EXPECT_EQ(bare.status, 200);
  EXPECT_EQ(bare.content_type, "application/x-ndjson");
  EXPECT_EQ(bare.cache_control, "no-store");
  EXPECT_EQ(drain(bare.body), "{\"kind\":\"hello\",\"data\":{\"channel\":\"c1\"}}\n");

  LiveEvent e1{1, std::nullopt, std::nullopt, std::nullopt};
  LiveEvent e2{2, std::nullopt, 5, "x\ny"};
  StreamAnswer full = stream_answer(LiveEvents::held("c1", 7, {e1, e2}));
  EXPECT_EQ(drain(full.body),
            "{\"kind\":\"hello\",\"data\":{\"channel\":\"c1\",\"turn\":7}}\n"
            "{\"kind\":\"event\",\"data\":{\"position\":1,\"event\":null}}\n"
            "{\"kind\":\"event\",\"data\":{\"position\":2,\"transcript_index\":5,\"event\":\"x\\ny\"}}\n");

  StreamAnswer ready = stream_answer(LiveEvents::ready("anything\nat all"));
  EXPECT_EQ(ready.content_type, "application/x-ndjson");
  EXPECT_EQ(drain(ready.body), "anything\nat all");
}

TEST_P(LiveEventsTest, TheAnswerOfAnOpenUpstreamForwardsEveryFrame) {
  LiveEvents events = open();
  feed->push(line(hello("c2", 3)) + line(event(1)));
  auto opened = start(events.read_opening());
  ASSERT_TRUE(opened->has_value() && opened->value().has_value());
  StreamAnswer answer = stream_answer(std::move(events));
  EXPECT_EQ(answer.status, 200);

  auto first = start(answer.body.next_piece());
  ASSERT_TRUE(first->has_value() && first->value().has_value());
  EXPECT_EQ(***first, line(hello("c2", 3)));
  auto held = start(answer.body.next_piece());
  ASSERT_TRUE(held->has_value() && held->value().has_value());
  EXPECT_EQ(***held, line(event(1)));
  auto later = start(answer.body.next_piece());
  EXPECT_FALSE(later->has_value());  // waits for the upstream
  feed->push(line(KEEP_ALIVE) + line(event(2)));
  feed->end();
  ctx.poll();
  ASSERT_TRUE(later->has_value() && later->value().has_value());
  EXPECT_EQ(***later, line(KEEP_ALIVE));
  EXPECT_EQ(drain(answer.body), line(event(2)));
}

TEST_P(LiveEventsTest, TheAnswerSendsEachUpstreamLineAsItCame) {
  // Lines the relay would write otherwise (spacing, a null content, keys in
  // another order) go on byte for byte once they read as frames; a frame the
  // relay holds, or a failure, is written.
  const std::string spaced = R"({ "kind" : "event", "data" : { "position" : 2, "event" : "a" } })";
  const std::string extra = R"({"kind":"keep_alive","data":null})";
  const std::string reordered = R"({"data":{"event":"b","position":3},"kind":"event"})";
  LiveEvents events = open();
  feed->push(line(event(1)));
  auto opened = start(events.read_opening());
  ASSERT_TRUE(opened->has_value() && opened->value().has_value());
  StreamAnswer answer = stream_answer(std::move(events));
  feed->push(spaced + "\n");
  feed->push(extra + "\n" + reordered + "\n" + R"({"kind":"event","data":{"position":3,"event":"c"}})" + "\n");
  EXPECT_EQ(drain(answer.body),
            line(hello("label", std::nullopt)) + line(event(1)) + spaced + "\n" + extra + "\n" + reordered + "\n" +
                line(LiveFrame{PortError::invalid_response()}));
}

// Streams on one thread forwarding the same line, as a relay does for every
// reader of one session: each stream makes its own checks of the line (a
// hello only first, rising positions), whichever stream read it first.
TEST_P(LiveEventsTest, StreamsForwardingTheSameLineEachCheckIt) {
  const std::string spaced = R"({ "kind" : "event", "data" : { "position" : 5, "event" : "a" } })"
                             "\n";
  const std::string refused = line(LiveFrame{PortError::invalid_response()});
  struct Case {
    const char* name;
    std::string shared;
    std::optional<std::uint64_t> after;  // where the second stream resumes
    bool seen;                           // the second stream has sent a frame on before
    bool passes;
  };
  const Case cases[] = {
      {"a position past the second stream's", spaced, 4, false, true},
      {"the second stream's own position", spaced, 5, false, false},
      {"a position below the second stream's", spaced, 9, false, false},
      {"a hello as the second stream's first frame", line(hello("c", 1)), std::nullopt, false, true},
      {"a hello after the second stream's first frame", line(hello("c", 1)), std::nullopt, true, false},
  };
  // The next piece of an answer, which must not wait.
  const auto piece = [&](StreamAnswer& answer) -> std::string {
    auto next = start(answer.body.next_piece());
    EXPECT_TRUE(next->has_value() && next->value().has_value()) << "no piece";
    return next->has_value() && next->value().has_value() ? ***next : std::string("(none)");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [first_feed, second_feed, first, second] = two_streams(c.after, c.seen, piece);
    first_feed->push(c.shared);
    EXPECT_EQ(piece(first), c.shared);
    second_feed->push(c.shared);
    EXPECT_EQ(piece(second), c.passes ? c.shared : refused);
    // A line the first stream takes after it is its own again.
    first_feed->push(line(event(7)));
    EXPECT_EQ(piece(first), line(event(7)));
  }
}

// Streams on one thread that meet a line in one chunk shared by all of
// them, as every reader of one session does: each still makes its own
// checks of it, and a new chunk read later, wherever it lies and whatever
// lies at the same place in it, is read as the bytes it holds.
TEST_P(LiveEventsTest, StreamsMeetingALineInOneSharedChunkEachCheckIt) {
  const auto at = [](std::uint64_t position) {
    return R"({ "kind" : "event", "data" : { "position" : )" + std::to_string(position) + R"(, "event" : "a" } })" +
           "\n";
  };
  const std::string refused = line(LiveFrame{PortError::invalid_response()});
  struct Case {
    const char* name;
    std::string first_line;              // in the chunk the first stream reads
    std::string second_line;             // in the second stream's: empty when it is the same chunk
    std::optional<std::uint64_t> after;  // where the second stream resumes
    bool seen;                           // the second stream has sent a frame on before
    bool passes;
  };
  const Case cases[] = {
      {"the same chunk, a position past the second stream's", at(5), "", 4, false, true},
      {"the same chunk, the second stream's own position", at(5), "", 5, false, false},
      {"the same chunk, a position below the second stream's", at(5), "", 9, false, false},
      {"the same chunk, a hello as the second stream's first frame",
       line(hello("c", 1)),
       "",
       std::nullopt,
       false,
       true},
      {"the same chunk, a hello after the second stream's first frame",
       line(hello("c", 1)),
       "",
       std::nullopt,
       true,
       false},
      {"a new chunk once the first is let go, another position at the same place", at(5), at(6), 5, false, true},
      {"a new chunk once the first is let go, a hello at the same place",
       at(5),
       line(hello("c", 12345)),
       std::nullopt,
       true,
       false},
  };
  const auto piece = [&](StreamAnswer& answer) -> std::string {
    auto next = start(answer.body.next_kept_piece());
    EXPECT_TRUE(next->has_value() && **next) << "no piece";
    return next->has_value() && **next ? std::string(answer.body.kept_piece()) : std::string("(none)");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [first_feed, second_feed, first, second] = two_streams(c.after, c.seen, piece);
    auto chunk = std::make_shared<const std::string>(c.first_line);
    first_feed->push_shared(chunk);
    EXPECT_EQ(piece(first), c.first_line);
    if (!c.second_line.empty()) {
      // The first stream lets its chunk go as it ends, and so does the test:
      // the second stream's chunk is a new one of the same size, read after
      // no other line.
      first_feed->end();
      auto ended = start(first.body.next_kept_piece());
      ASSERT_TRUE(ended->has_value());
      EXPECT_FALSE(**ended);
      ASSERT_EQ(chunk.use_count(), 1);
      chunk.reset();
      chunk = std::make_shared<const std::string>(c.second_line);
    }
    second_feed->push_shared(chunk);
    const std::string sent = c.second_line.empty() ? c.first_line : c.second_line;
    EXPECT_EQ(piece(second), c.passes ? sent : refused);
  }
}

// The answer sends a line that lies whole in a chunk shared with other
// streams from that chunk, without a copy of its own; a line that spans
// chunks (and what follows it in its last chunk), or a frame the relay
// writes, is the answer's own. Either way the
// bytes are those the stream would send from chunks of its own, and no
// chunk is held once its lines are sent.
TEST_P(LiveEventsTest, TheAnswerSendsLinesOfSharedChunksFromWhereTheyLie) {
  const std::string one = line(event(1));
  const std::string two = line(event(2));
  const std::string refused = line(LiveFrame{PortError::invalid_response()});
  constexpr int OWN = -1;  // a piece of the answer's own
  struct Chunk {
    bool shared;
    std::string bytes;
  };
  struct Piece {
    std::string bytes;
    int chunk;  // the shared chunk it lies in, or OWN
  };
  struct Case {
    const char* name;
    std::vector<Chunk> chunks;
    std::vector<Piece> pieces;
  };
  const Case cases[] = {
      {"a line a chunk", {{true, one}, {true, two}}, {{one, 0}, {two, 1}}},
      {"two lines in one chunk", {{true, one + two}}, {{one, 0}, {two, 0}}},
      {"a line across two shared chunks",
       {{true, one.substr(0, 7)}, {true, one.substr(7) + two}},
       {{one, OWN}, {two, OWN}}},
      {"an own part, then its shared rest",
       {{false, one.substr(0, 7)}, {true, one.substr(7) + two}},
       {{one, OWN}, {two, OWN}}},
      {"a shared part, then its own rest",
       {{true, one.substr(0, 7)}, {false, one.substr(7)}, {true, two}},
       {{one, OWN}, {two, 2}}},
      {"a line refused after a sent one", {{true, one + one}}, {{one, 0}, {refused, OWN}}},
      {"a shared line past the line limit",
       {{true, std::string(STREAM_LINE_LIMIT + 1, 'x')}},
       {{line(LiveFrame{PortError::response_body_limit()}), OWN}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fresh = std::make_shared<Feed>(ctx.get_executor());
    StreamAnswer answer = stream_answer(LiveEvents::upstream("c", std::nullopt, source(fresh), clock));
    std::vector<std::shared_ptr<const std::string>> held;
    for (const Chunk& chunk : c.chunks) {
      held.push_back(std::make_shared<const std::string>(chunk.bytes));
      if (chunk.shared) {
        fresh->push_shared(held.back());
      } else {
        fresh->push(chunk.bytes);
      }
    }
    fresh->end();
    const auto next = [&]() -> bool {
      auto got = start(answer.body.next_kept_piece());
      EXPECT_TRUE(got->has_value()) << "the body is still waiting";
      return got->has_value() && **got;
    };
    ASSERT_TRUE(next());
    EXPECT_EQ(answer.body.kept_piece(), line(hello("c", std::nullopt)));
    for (const Piece& want : c.pieces) {
      ASSERT_TRUE(next());
      const std::string_view got = answer.body.kept_piece();
      EXPECT_EQ(got, want.bytes);
      for (std::size_t i = 0; i < held.size(); ++i) {
        const bool inside = got.data() >= held[i]->data() && got.data() < held[i]->data() + held[i]->size();
        EXPECT_EQ(inside, static_cast<int>(i) == want.chunk) << "piece " << want.bytes << ", chunk " << i;
      }
    }
    EXPECT_FALSE(next()) << "the answer goes on after its last piece";
    for (const auto& chunk : held) EXPECT_EQ(chunk.use_count(), 1) << "a chunk is still held: " << *chunk;
  }
}

TEST_P(LiveEventsTest, AnUpstreamFailureEndsTheAnswerWithAnErrorFrame) {
  LiveEvents events = open();
  feed->push(line(event(1)));
  auto opened = start(events.read_opening());
  ASSERT_TRUE(opened->has_value() && opened->value().has_value());
  feed->push(line(event(1)));  // a position that does not rise
  StreamAnswer answer = stream_answer(std::move(events));
  EXPECT_EQ(drain(answer.body),
            line(hello("label", std::nullopt)) + line(event(1)) + line(LiveFrame{PortError::invalid_response()}));

  // A silent upstream ends the same way once the idle limit passes.
  auto other = std::make_shared<Feed>(ctx.get_executor());
  StreamAnswer idle = stream_answer(LiveEvents::upstream("c", std::nullopt, source(other), clock));
  auto opening = start(idle.body.next_piece());
  ASSERT_TRUE(opening->has_value() && opening->value().has_value());
  EXPECT_EQ(***opening, line(hello("c", std::nullopt)));
  auto pending = start(idle.body.next_piece());
  clock->advance(30s);
  ctx.poll();
  ASSERT_TRUE(pending->has_value() && pending->value().has_value());
  EXPECT_EQ(***pending, line(LiveFrame{stream_idle()}));
}

// A piece of the answer read by a caller cancelled before the read begins
// (with a whole line already at hand, which a read answers without a
// wait, a part of one, or none), while it waits, or as its chunk arrives:
// the read is abandoned or answers the line, the bytes received stay with
// the stream, no sleeper is left, and the next read answers the line as it
// came.
TEST_P(LiveEventsTest, AKeptPieceReadCancelledAtAnyMomentLosesNoLine) {
  const std::string text = line(event(1));
  enum class When { before_the_read, while_it_waits, as_its_chunk_arrives };
  struct Case {
    const char* name;
    std::size_t at_hand;  // bytes of the line received before the read
    When when;
  };
  const Case cases[] = {
      {"the whole line at hand, the read begun cancelled", text.size(), When::before_the_read},
      {"a part of the line at hand, the read begun cancelled", 10, When::before_the_read},
      {"nothing at hand, the read begun cancelled", 0, When::before_the_read},
      {"nothing at hand, cancelled while it waits", 0, When::while_it_waits},
      {"a part of the line at hand, cancelled while it waits", 10, When::while_it_waits},
      {"nothing at hand, cancelled as the line arrives", 0, When::as_its_chunk_arrives},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto fresh = std::make_shared<Feed>(ctx.get_executor());
      StreamAnswer answer = stream_answer(LiveEvents::upstream("c", std::nullopt, source(fresh), clock));
      auto opening = start(answer.body.next_kept_piece());
      ASSERT_TRUE(opening->has_value() && **opening);
      ASSERT_EQ(answer.body.kept_piece(), line(hello("c", std::nullopt)));
      // A first piece waited for, so that the stream's idle watch is armed
      // before the read that is cancelled; what is at hand comes with it.
      auto first = start(answer.body.next_kept_piece());
      fresh->push(line(event(0)) + text.substr(0, c.at_hand));
      ctx.poll();
      ASSERT_TRUE(first->has_value() && **first);
      ASSERT_EQ(answer.body.kept_piece(), line(event(0)));

      asio::cancellation_signal cancel;
      auto done = std::make_shared<std::optional<bool>>();
      // The caller, cancelled before its read when told so: the cancellation
      // ends a sleep on the clock first.
      asio::co_spawn(
          ctx,
          // (What it reads after its first wait is passed in: a lambda's
          // captures go with the lambda, before its coroutine resumes.)
          [](When when, StreamBody& body, runtime::ManualClock& clock) -> asio::awaitable<bool> {
            co_await asio::this_coro::throw_if_cancelled(false);
            if (when == When::before_the_read) {
              const bool slept = co_await clock.sleep_for(1h);
              EXPECT_FALSE(slept);
            }
            const bool more = co_await body.next_kept_piece();
            co_return more;
          }(c.when, answer.body, *clock),
          asio::bind_cancellation_slot(cancel.slot(), [done](std::exception_ptr error, bool more) {
            EXPECT_FALSE(error);
            *done = more;
          }));
      ctx.poll();
      ASSERT_FALSE(done->has_value());
      if (c.when == When::as_its_chunk_arrives) fresh->push(text);
      cancel.emit(asio::cancellation_type::terminal);
      ctx.poll();
      ASSERT_TRUE(done->has_value());
      if (**done) {
        // The read had its chunk before the cancellation reached it.
        EXPECT_EQ(c.when, When::as_its_chunk_arrives);
        EXPECT_EQ(answer.body.kept_piece(), text);
      } else {
        EXPECT_TRUE(answer.body.kept_piece().empty());
        if (c.when == When::while_it_waits) {
          EXPECT_EQ(clock->sleepers(), 0u) << "an abandoned wait keeps no sleeper";
        } else if (c.when == When::before_the_read) {
          // A read that never waited leaves the stream's sleeper as the
          // last wait left it.
          EXPECT_LE(clock->sleepers(), 1u);
        }
        auto next = start(answer.body.next_kept_piece());
        if (c.when != When::as_its_chunk_arrives && c.at_hand < text.size()) fresh->push(text.substr(c.at_hand));
        ctx.poll();
        ASSERT_TRUE(next->has_value() && **next);
        EXPECT_EQ(answer.body.kept_piece(), text);
      }
    }
    ctx.poll();
    EXPECT_EQ(clock->sleepers(), 0u);
  }
}

// The answer's idle limit, its sleeper kept from read to read: after any
// run of pieces, each one waited for or already at hand, it still ends a
// stream silent for thirty seconds, with the error as the last line.
TEST_P(LiveEventsTest, TheAnswersIdleLimitHoldsAfterEveryRunOfPieces) {
  struct Chunk {
    std::chrono::seconds after;  // the silence before it; zero: there before the first read
    std::size_t lines;           // the first answers the waiting read, the rest are at hand
  };
  struct Case {
    const char* name;
    std::vector<Chunk> chunks;
  };
  const Case cases[] = {
      {"a line every twenty seconds", {{20s, 1}, {20s, 1}, {20s, 1}, {20s, 1}}},
      {"a line a second short of the limit each time", {{29s, 1}, {29s, 1}, {29s, 1}}},
      {"lines at hand after waited ones", {{5s, 3}, {29s, 2}}},
      {"lines at hand from the start", {{0s, 3}, {29s, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto fresh = std::make_shared<Feed>(ctx.get_executor());
      StreamAnswer answer = stream_answer(LiveEvents::upstream("c", std::nullopt, source(fresh), clock));
      auto opening = start(answer.body.next_kept_piece());
      ASSERT_TRUE(opening->has_value() && **opening);
      std::uint64_t position = 0;
      for (const Chunk& chunk : c.chunks) {
        std::string lines;
        for (std::size_t i = 0; i < chunk.lines; ++i) lines += line(event(position + 1 + i));
        if (chunk.after == 0s) fresh->push(lines);
        auto pending = start(answer.body.next_kept_piece());
        if (chunk.after > 0s) {
          clock->advance(chunk.after);
          ctx.poll();
          ASSERT_FALSE(pending->has_value()) << "answered before line " << position + 1 << " came";
          fresh->push(lines);
          ctx.poll();
        }
        ASSERT_TRUE(pending->has_value() && **pending) << "line " << position + 1;
        EXPECT_EQ(answer.body.kept_piece(), line(event(++position)));
        for (std::size_t i = 1; i < chunk.lines; ++i) {
          auto at_hand = start(answer.body.next_kept_piece());
          ASSERT_TRUE(at_hand->has_value() && **at_hand) << "line " << position + 1 << " waits";
          EXPECT_EQ(answer.body.kept_piece(), line(event(++position)));
        }
        EXPECT_LE(clock->sleepers(), 1u);
      }
      auto silent = start(answer.body.next_kept_piece());
      clock->advance(29s);
      ctx.poll();
      ASSERT_FALSE(silent->has_value()) << "idle before the limit";
      clock->advance(1s);
      ctx.poll();
      ASSERT_TRUE(silent->has_value() && **silent);
      EXPECT_EQ(answer.body.kept_piece(), line(LiveFrame{stream_idle()}));
      auto last = start(answer.body.next_kept_piece());
      ASSERT_TRUE(last->has_value());
      EXPECT_FALSE(**last) << "the answer goes on after its error line";
      EXPECT_EQ(clock->sleepers(), 0u);
    }
    ctx.poll();
    EXPECT_EQ(clock->sleepers(), 0u);
  }
}

// An answer whose waits end by its caller's signal (`end_waits_with`,
// hooked once for the stream, where a wait otherwise hooks the caller's
// cancellation each time), emitted as a server does, just before the
// caller's cancellation: while a read waits (with a part of a line in or
// none), or between reads (with a whole line at hand or none). The read
// is abandoned, no sleeper is left, and every later read is abandoned too.
TEST_P(LiveEventsTest, AnAnswerWhoseWaitsEndByItsSignalIsAbandonedWhenItIsEmitted) {
  const std::string text = line(event(1));
  struct Case {
    const char* name;
    std::size_t at_hand;  // bytes of the line received before the read
    bool while_waiting;   // emitted while the read waits; else before it
  };
  const Case cases[] = {
      {"emitted while the read waits, nothing at hand", 0, true},
      {"emitted while the read waits, a part of the line at hand", 10, true},
      {"emitted before the read, nothing at hand", 0, false},
      {"emitted before the read, the whole line at hand", text.size(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto fresh = std::make_shared<Feed>(ctx.get_executor());
      StreamAnswer answer = stream_answer(LiveEvents::upstream("c", std::nullopt, source(fresh), clock));
      asio::cancellation_signal waits_end;
      answer.body.end_waits_with(waits_end.slot());
      auto opening = start(answer.body.next_kept_piece());
      ASSERT_TRUE(opening->has_value() && **opening);
      auto first = start(answer.body.next_kept_piece());
      fresh->push(line(event(0)) + text.substr(0, c.at_hand));
      ctx.poll();
      ASSERT_TRUE(first->has_value() && **first);
      ASSERT_EQ(answer.body.kept_piece(), line(event(0)));

      asio::cancellation_signal caller;
      auto done = std::make_shared<std::optional<bool>>();
      const auto read = [&] {
        asio::co_spawn(ctx,
                       answer.body.next_kept_piece(),
                       asio::bind_cancellation_slot(caller.slot(), [done](std::exception_ptr error, bool more) {
                         EXPECT_FALSE(error);
                         *done = more;
                       }));
      };
      const auto emit = [&] {
        waits_end.emit(asio::cancellation_type::terminal);
        caller.emit(asio::cancellation_type::terminal);
      };
      if (c.while_waiting) {
        read();
        ctx.poll();
        ASSERT_FALSE(done->has_value()) << "no whole line yet: the read waits";
        emit();
      } else {
        emit();
        read();
      }
      ctx.poll();
      ASSERT_TRUE(done->has_value()) << "the read still waits";
      EXPECT_FALSE(**done) << "the read answered " << answer.body.kept_piece();
      EXPECT_TRUE(answer.body.kept_piece().empty());
      if (c.while_waiting) {
        EXPECT_EQ(clock->sleepers(), 0u) << "an abandoned wait keeps no sleeper";
      }

      // The stream's waits stay ended: a later read, not cancelled itself,
      // is abandoned at once, whatever is at hand.
      auto later = start(answer.body.next_kept_piece());
      ASSERT_TRUE(later->has_value());
      EXPECT_FALSE(**later);
    }
    ctx.poll();
    EXPECT_EQ(clock->sleepers(), 0u);
  }
}

// With its waits ended by its signal, hooked once for the stream, the
// answer's idle limit still holds after any run of pieces, and a signal
// never emitted changes nothing.
TEST_P(LiveEventsTest, AnAnswerWhoseWaitsEndByItsSignalStillEndsIdle) {
  struct Case {
    const char* name;
    std::vector<std::chrono::seconds> gaps;  // the silence before each line
  };
  const Case cases[] = {
      {"a line every twenty seconds", {20s, 20s, 20s}},
      {"a line a second short of the limit each time", {29s, 29s}},
      {"no line", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto fresh = std::make_shared<Feed>(ctx.get_executor());
      StreamAnswer answer = stream_answer(LiveEvents::upstream("c", std::nullopt, source(fresh), clock));
      asio::cancellation_signal waits_end;
      answer.body.end_waits_with(waits_end.slot());
      auto opening = start(answer.body.next_kept_piece());
      ASSERT_TRUE(opening->has_value() && **opening);
      std::uint64_t position = 0;
      for (const std::chrono::seconds gap : c.gaps) {
        auto pending = start(answer.body.next_kept_piece());
        clock->advance(gap);
        ctx.poll();
        ASSERT_FALSE(pending->has_value()) << "answered before line " << position + 1 << " came";
        fresh->push(line(event(++position)));
        ctx.poll();
        ASSERT_TRUE(pending->has_value() && **pending);
        EXPECT_EQ(answer.body.kept_piece(), line(event(position)));
        EXPECT_LE(clock->sleepers(), 1u);
      }
      auto silent = start(answer.body.next_kept_piece());
      clock->advance(29s);
      ctx.poll();
      ASSERT_FALSE(silent->has_value()) << "idle before the limit";
      clock->advance(1s);
      ctx.poll();
      ASSERT_TRUE(silent->has_value() && **silent);
      EXPECT_EQ(answer.body.kept_piece(), line(LiveFrame{stream_idle()}));
      auto last = start(answer.body.next_kept_piece());
      ASSERT_TRUE(last->has_value());
      EXPECT_FALSE(**last);
      EXPECT_EQ(clock->sleepers(), 0u);
    }
    ctx.poll();
    EXPECT_EQ(clock->sleepers(), 0u);
  }
}

// An answer is read by steps only through a wake-up: its tests run over a
// body read so alone.
class LiveEventsByStepsTest : public LiveEventsTest {};

INSTANTIATE_TEST_SUITE_P(Waits, LiveEventsByStepsTest, ::testing::Values(Waits::watched_wake),
                         [](const ::testing::TestParamInfo<Waits>&) { return "WatchedWake"; });

// A piece of an answer read as the server reads a body that offers its
// steps (`net::StreamSteps`): each wait made in the reader's own coroutine,
// through the hook a step names, its cancellation given at each step.
struct StepRead {
  std::optional<bool> more;
  std::string piece;
  int waits = 0;              // made in the reader's coroutine
  bool by_coroutine = false;  // read through `next_kept_piece` instead
};

asio::awaitable<void> read_by_steps(StreamBody& body, StepRead& out) {
  using What = StreamBody::PieceStep::What;
  // As in the server's coroutine, a wait begun once cancelled throws.
  co_await asio::this_coro::throw_if_cancelled(true);
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  const auto cancelled = [&state] { return state.cancelled() != asio::cancellation_type::none; };
  StreamBody::PieceStep step = body.start_kept_piece(cancelled());
  while (step.what == What::wait) {
    ++out.waits;
    auto [ec] = co_await step.wake->async_receive(*step.hook, asio::as_tuple(asio::deferred));
    step = body.resume_kept_piece(ec == asio::experimental::error::channel_closed, cancelled());
  }
  bool more = step.what == What::piece;
  if (step.what == What::coroutine) {
    out.by_coroutine = true;
    more = co_await body.next_kept_piece();
  }
  out.piece = std::string(body.kept_piece());
  out.more = more;
  // (Asio's spawn steps once more after its coroutine returns, and that
  // step throws on a cancellation the coroutine met.)
  co_await asio::this_coro::throw_if_cancelled(false);
}

// Answers read by steps in their reader's coroutine (as the server reads
// them), their waits ended by the server's signal, one answer on each of
// two loops at once: after the opening reads through `next_kept_piece`
// (the hello, then a first wait, which makes the idle watch), every read
// is made in place, its line sent during its wait, at hand, or in two
// chunks; and whatever ends a read (the server's signal while it waits,
// after its round has ended but before it resumes, or between reads; the
// idle limit; the stream's end) ends it as `next_kept_piece` would:
// abandoned with nothing kept and no sleeper left, for good; the idle
// error as the last line, then the end; or the end.
TEST_P(LiveEventsByStepsTest, AnAnswerReadByStepsInItsReadersCoroutineEndsAsItsCallWould) {
  enum class Read {
    line,                 // sent while the read waits
    at_hand,              // sent before the read
    two_chunks,           // half, then the rest: two waits in one read
    ended_while_waiting,  // the server's signal (then its cancellation) while the read waits
    ended_after_round,    // the same once the line came, before the reader resumes
    ended_between,        // the same before the read begins
    idle,                 // thirty silent seconds
    feed_ended,           // the machine's stream ends cleanly
  };
  struct Case {
    const char* name;
    std::vector<Read> reads;
  };
  const Case cases[] = {
      {"lines, then the signal while waiting",
       {Read::line, Read::at_hand, Read::two_chunks, Read::line, Read::ended_while_waiting}},
      {"a line, then the signal after the round", {Read::line, Read::ended_after_round}},
      {"the signal between reads", {Read::line, Read::line, Read::ended_between}},
      {"two chunks, then idle", {Read::two_chunks, Read::line, Read::idle}},
      {"at hand, then the end", {Read::at_hand, Read::line, Read::feed_ended}},
      {"idle at once", {Read::idle}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context other(1);
    const auto other_work = asio::make_work_guard(other);
    struct Stream {
      asio::io_context* loop = nullptr;
      std::shared_ptr<Feed> feed;
      std::optional<StreamAnswer> answer;
      asio::cancellation_signal waits_end;
      asio::cancellation_signal caller;
      std::shared_ptr<StepRead> read;
    };
    std::array<Stream, 2> streams;
    streams[0].loop = &ctx;
    streams[1].loop = &other;
    // Both loops in turn until neither has work, each marked as run by
    // this thread alone while it runs.
    const auto poll = [&] {
      for (bool more = true; more;) {
        more = ctx.poll() > 0;
        const runtime::OnlyThreadOf mark(other);
        more = other.poll() > 0 || more;
      }
    };
    const auto start_reads = [&] {
      for (Stream& s : streams) {
        s.read = std::make_shared<StepRead>();
        asio::co_spawn(*s.loop,
                       read_by_steps(s.answer->body, *s.read),
                       asio::bind_cancellation_slot(s.caller.slot(), [](std::exception_ptr error) {
                         EXPECT_FALSE(error) << "the reader threw";
                       }));
      }
    };
    const auto push = [&](const std::string& bytes) {
      for (Stream& s : streams) s.feed->push(bytes);
    };
    // The server's signal, then its cancellation of the read under way, if
    // any. (Between reads there is none: Asio's spawn hands an emission on
    // to its coroutine later, and a later spawn's coroutine on the same
    // slot would take it.)
    const auto end_waits = [&](bool reading) {
      for (Stream& s : streams) {
        s.waits_end.emit(asio::cancellation_type::terminal);
        if (reading) s.caller.emit(asio::cancellation_type::terminal);
      }
    };
    const auto expect_reads = [&](std::optional<std::string> piece, int waits) {
      for (std::size_t i = 0; i < streams.size(); ++i) {
        SCOPED_TRACE(i == 0 ? "the first loop" : "the second loop");
        const StepRead& read = *streams[i].read;
        ASSERT_TRUE(read.more.has_value()) << "the read still waits";
        EXPECT_EQ(*read.more, piece.has_value());
        EXPECT_EQ(read.piece, piece.value_or(""));
        EXPECT_EQ(read.waits, waits);
        EXPECT_FALSE(read.by_coroutine);
      }
    };
    const auto expect_waiting = [&] {
      for (const Stream& s : streams) ASSERT_FALSE(s.read->more.has_value()) << "answered " << s.read->piece;
    };

    for (Stream& s : streams) {
      s.feed = std::make_shared<Feed>(s.loop->get_executor());
      s.answer.emplace(stream_answer(LiveEvents::upstream("c", std::nullopt, source(s.feed), clock)));
      s.answer->body.end_waits_with(s.waits_end.slot());
    }
    // The opening reads: the hello, then a first wait.
    start_reads();
    poll();
    for (const Stream& s : streams) {
      ASSERT_TRUE(s.read->more.value_or(false));
      EXPECT_EQ(s.read->piece, line(hello("c", std::nullopt)));
      EXPECT_TRUE(s.read->by_coroutine);
    }
    start_reads();
    poll();
    expect_waiting();
    push(line(event(0)));
    poll();
    for (const Stream& s : streams) {
      ASSERT_TRUE(s.read->more.value_or(false));
      EXPECT_EQ(s.read->piece, line(event(0)));
      EXPECT_TRUE(s.read->by_coroutine);
    }

    std::uint64_t position = 0;
    for (const Read r : c.reads) {
      SCOPED_TRACE(static_cast<int>(r));
      const std::string text = line(event(++position));
      switch (r) {
        case Read::line:
          start_reads();
          poll();
          expect_waiting();
          push(text);
          poll();
          expect_reads(text, 1);
          break;
        case Read::at_hand:
          push(text);
          start_reads();
          poll();
          expect_reads(text, 0);
          break;
        case Read::two_chunks:
          start_reads();
          poll();
          push(text.substr(0, 10));
          poll();
          expect_waiting();
          push(text.substr(10));
          poll();
          expect_reads(text, 2);
          break;
        case Read::ended_while_waiting:
        case Read::ended_after_round:
        case Read::ended_between:
          if (r == Read::ended_between) end_waits(false);
          start_reads();
          poll();
          if (r != Read::ended_between) {
            expect_waiting();
            if (r == Read::ended_after_round) push(text);
            end_waits(true);
            poll();
          }
          expect_reads(std::nullopt, r == Read::ended_between ? 0 : 1);
          // (A read that never waited leaves the sleeper as the last wait left it.)
          if (r != Read::ended_between) {
            EXPECT_EQ(clock->sleepers(), 0u) << "an abandoned read keeps no sleeper";
          }
          // For good: a later read, not cancelled itself, is abandoned at once.
          start_reads();
          poll();
          expect_reads(std::nullopt, 0);
          break;
        case Read::idle:
          start_reads();
          poll();
          clock->advance(29s);
          poll();
          expect_waiting();
          clock->advance(1s);
          poll();
          expect_reads(line(LiveFrame{stream_idle()}), 1);
          EXPECT_EQ(clock->sleepers(), 0u);
          start_reads();
          poll();
          for (const Stream& s : streams) {
            ASSERT_TRUE(s.read->more.has_value());
            EXPECT_FALSE(*s.read->more) << "the answer goes on after its error line";
          }
          break;
        case Read::feed_ended:
          start_reads();
          poll();
          expect_waiting();
          for (Stream& s : streams) s.feed->end();
          poll();
          expect_reads(std::nullopt, 1);
          EXPECT_EQ(clock->sleepers(), 0u);
          break;
      }
    }
    for (Stream& s : streams) s.answer.reset();
    poll();
    EXPECT_EQ(clock->sleepers(), 0u);
  }
}

// A loop that goes away while an answer's reader waits in place takes the
// reader's frame with it, and the answer the frame holds (as the server's
// frame holds its source): the round's waiter and the stream's sleeper
// are gone, nothing is resumed.
TEST_P(LiveEventsByStepsTest, ALoopGoneWhileAnAnswerIsReadByStepsTakesItsReadersFrame) {
  struct Left {
    int pieces = 0;
    int in_place = 0;
    bool frame_gone = false;
  } left;
  std::weak_ptr<Feed> held;
  {
    asio::io_context gone(1);
    const auto gone_work = asio::make_work_guard(gone);
    const runtime::OnlyThreadOf mark(gone);
    auto fresh = std::make_shared<Feed>(gone.get_executor());
    held = fresh;
    asio::cancellation_signal waits_end;
    StreamAnswer answer = stream_answer(LiveEvents::upstream("c", std::nullopt, source(fresh), clock));
    answer.body.end_waits_with(waits_end.slot());
    asio::co_spawn(
        gone,
        [](StreamAnswer answer, Left& left) -> asio::awaitable<void> {
          struct Guard {
            Left& left;
            ~Guard() { left.frame_gone = true; }
          } guard{left};
          for (;;) {
            StepRead read;
            co_await read_by_steps(answer.body, read);
            ++left.pieces;
            if (!read.by_coroutine) ++left.in_place;
          }
        }(std::move(answer), left),
        asio::detached);
    gone.poll();
    fresh->push(line(event(1)));
    gone.poll();
    fresh->push(line(event(2)));
    gone.poll();
    EXPECT_EQ(left.pieces, 3);
    EXPECT_EQ(left.in_place, 1);
    EXPECT_EQ(fresh->wake->waiting(), 1u) << "the reader waits in place";
    EXPECT_EQ(clock->sleepers(), 1u);
    fresh.reset();
  }
  EXPECT_TRUE(left.frame_gone);
  EXPECT_EQ(left.pieces, 3);
  EXPECT_TRUE(held.expired()) << "the answer went with the frame";
  EXPECT_EQ(clock->sleepers(), 0u);
}

TEST_P(LiveEventsTest, AFailedStreamOperationIsAnsweredAsItsError) {
  StreamAnswer answer = stream_answer(Result<LiveEvents>(std::unexpected(PortError::offline())));
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.content_type, "application/json");
  EXPECT_EQ(drain(answer.body), PortError::offline().http_answer().body);
}

}  // namespace
