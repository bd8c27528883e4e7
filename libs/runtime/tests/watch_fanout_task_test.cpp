// The watch value, the fan-out ring and the task handle: changes wake every
// receiver once and none are missed between a read and a wait; a receiver
// that falls behind the ring hears how much it lost; a task is cancelled
// and joined from another thread.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "runtime/clock.hpp"
#include "runtime/fanout.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "runtime/watch.hpp"
#include "test_support/eventually.hpp"
#include "test_support/spawned.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test_support::eventually;
using test_support::take;

TEST(Watch, AChangeBeforeTheWaitIsNotMissedAndCloseEndsWaiters) {
  runtime::Runtime rt(2);
  runtime::Watch<std::uint64_t> count(rt.executor(), 0);
  auto seen = count.subscribe();
  EXPECT_EQ(count.receivers(), 1u);

  // Changed after the receiver was made and before it waits: the wait
  // answers at once.
  count.modify([](std::uint64_t& n) {
    ++n;
    return true;
  });
  EXPECT_TRUE(seen.has_changed());
  EXPECT_TRUE(take(test_support::spawn_future(rt.executor(), seen.changed())));
  EXPECT_FALSE(seen.has_changed());

  // A change that changes nothing wakes nobody and keeps the version.
  EXPECT_FALSE(count.modify([](std::uint64_t&) { return false; }));
  EXPECT_EQ(count.version(), 1u);

  // Many waiters on many threads all wake on one change.
  std::vector<std::future<bool>> waits;
  std::vector<std::unique_ptr<runtime::Watch<std::uint64_t>::Receiver>> receivers;
  for (int i = 0; i < 16; ++i) {
    receivers.push_back(std::make_unique<runtime::Watch<std::uint64_t>::Receiver>(count.subscribe()));
    waits.push_back(test_support::spawn_future(rt.executor(), receivers.back()->changed()));
  }
  count.send(7);
  for (auto& w : waits) EXPECT_TRUE(take(w));
  for (auto& r : receivers) EXPECT_EQ(r->get(), 7u);

  // Closing wakes a waiter with false, and the sender sees receivers leave.
  auto waiting = test_support::spawn_future(rt.executor(), seen.changed());
  // `seen` has not seen the 7 yet: its wait answers true at once.
  EXPECT_TRUE(take(waiting));
  auto parked = test_support::spawn_future(rt.executor(), seen.changed());
  count.close();
  EXPECT_FALSE(take(parked));
  receivers.clear();
  EXPECT_EQ(count.receivers(), 1u);
}

TEST(Fanout, EveryReceiverGetsEachItemAndALaggardHearsItsLoss) {
  runtime::Runtime rt(2);
  runtime::Fanout<int> ring(rt.executor(), 4);
  EXPECT_FALSE(ring.send(0));  // nobody listens: dropped

  auto fast = ring.subscribe();
  auto slow = ring.subscribe();
  for (int i = 1; i <= 6; ++i) EXPECT_TRUE(ring.send(i));

  using Status = runtime::Fanout<int>::Status;
  // The slow receiver took nothing: 6 sent into 4 slots, 2 lost.
  auto lag = slow.try_receive();
  EXPECT_EQ(lag.status, Status::lagged);
  EXPECT_EQ(lag.lost, 2u);
  std::vector<int> got;
  for (auto g = slow.try_receive(); g.status == Status::item; g = slow.try_receive()) got.push_back(*g.item);
  EXPECT_EQ(got, (std::vector<int>{3, 4, 5, 6}));

  // Waiting takes nothing: after the wait the item is still there.
  auto ready = test_support::spawn_future(rt.executor(), fast.ready());
  EXPECT_TRUE(take(ready));
  auto first = fast.try_receive();
  EXPECT_EQ(first.status, Status::lagged);

  // A waiter parked on an empty ring wakes on the next send.
  auto parked = test_support::spawn_future(rt.executor(), slow.ready());
  EXPECT_TRUE(ring.send(7));
  EXPECT_TRUE(take(parked));
  EXPECT_EQ(*slow.try_receive().item, 7);
  EXPECT_EQ(slow.try_receive().status, Status::empty);

  ring.close();
  EXPECT_EQ(slow.try_receive().status, Status::closed);
  EXPECT_FALSE(take(test_support::spawn_future(rt.executor(), slow.ready())));
}

// Taking every waiting item at once answers what receiving them one by one
// would: the loss first, then the oldest items still held, in order; none
// twice, and nothing on an empty or closed ring.
TEST(Fanout, TakingAllAtOnceAnswersTheLossThenTheItemsInOrder) {
  runtime::Runtime rt(1);
  runtime::Fanout<std::shared_ptr<const int>> ring(rt.executor(), 4);
  auto behind = ring.subscribe();
  auto level = ring.subscribe();
  const auto all = [](auto& receiver) {
    std::vector<int> got;
    const std::uint64_t lost = receiver.take_all([&](std::shared_ptr<const int> item) { got.push_back(*item); });
    return std::pair(lost, got);
  };
  using Taken = std::pair<std::uint64_t, std::vector<int>>;
  for (int i = 1; i <= 2; ++i) ring.send(std::make_shared<const int>(i));
  EXPECT_EQ(all(level), (Taken{0, {1, 2}}));
  EXPECT_EQ(all(level), (Taken{0, {}}));
  for (int i = 3; i <= 7; ++i) ring.send(std::make_shared<const int>(i));
  // Seven sent into four slots: the first three are gone for `behind`.
  EXPECT_EQ(all(behind), (Taken{3, {4, 5, 6, 7}}));
  EXPECT_EQ(all(level), (Taken{1, {4, 5, 6, 7}}));
  // The ring keeps its own share of each item it still holds.
  ring.send(std::make_shared<const int>(8));
  std::shared_ptr<const int> taken;
  behind.take_all([&](std::shared_ptr<const int> item) { taken = std::move(item); });
  EXPECT_EQ(*taken, 8);
  EXPECT_EQ(taken.use_count(), 2);  // the ring's slot and the one taken
  ring.close();
  EXPECT_EQ(all(behind), (Taken{0, {}}));
  EXPECT_EQ(all(level), (Taken{0, {8}}));
}

// A caller waiting in its own frame: the step that does not wait tells a
// change, a close and a wait apart, and the wake-up it hands over ends on
// the next change.
TEST(Watch, ThePollHandsOverTheWakeUpOfTheNextChange) {
  runtime::Runtime rt(1);
  runtime::Watch<int> value(rt.executor(), 0);
  auto seen = value.subscribe();
  using Ready = runtime::Watch<int>::Receiver::Ready;
  runtime::Watch<int>::Receiver::Round round;
  EXPECT_EQ(seen.poll(round), Ready::wait);
  ASSERT_TRUE(round);
  auto woken =
      test_support::spawn_future(rt.executor(), [](runtime::Watch<int>::Receiver::Round wake) -> asio::awaitable<bool> {
        auto [ec] = co_await wake->async_receive(asio::as_tuple(asio::use_awaitable));
        co_return ec == asio::experimental::error::channel_closed;
      }(round));
  value.send(1);
  EXPECT_TRUE(take(woken));
  EXPECT_EQ(seen.poll(round), Ready::changed);
  EXPECT_FALSE(round);
  EXPECT_EQ(seen.poll(round), Ready::wait);  // the change counts as seen
  value.send(2);
  value.close();
  // A change left unseen comes before the close.
  EXPECT_EQ(seen.poll(round), Ready::changed);
  EXPECT_EQ(seen.poll(round), Ready::closed);
  EXPECT_FALSE(round);
}

// Taking the one item just sent by itself, or else everything waiting as
// `take_all` does: each case sends into a fresh ring and takes once, then
// once more (nothing is taken twice).
TEST(Fanout, TheOneDueItemAloneElseEverythingWaiting) {
  struct Case {
    std::string name;
    std::size_t capacity;
    int sent;       // items 1..sent
    int due_up_to;  // `due` answers true for items up to this one
    bool closed;    // the ring closed after the sends
    std::optional<int> alone;
    std::vector<int> rest;
  };
  const std::vector<Case> cases = {
      {"nothing sent", 4, 0, 9, false, std::nullopt, {}},
      {"the one item sent, due", 4, 1, 9, false, 1, {}},
      {"the one item sent, not due yet: kept for later", 4, 1, 0, false, std::nullopt, {1}},
      {"two waiting, the first due: both as take_all gives them", 4, 2, 9, false, std::nullopt, {1, 2}},
      {"more sent than the ring holds: the lost skipped, the rest in order",
       4,
       7,
       9,
       false,
       std::nullopt,
       {4, 5, 6, 7}},
      {"lost ones skipped, leaving one due", 1, 3, 9, false, 3, {}},
      {"closed after the one item: still taken", 4, 1, 9, true, 1, {}},
  };
  runtime::Runtime rt(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::Fanout<std::shared_ptr<const int>> ring(rt.executor(), c.capacity);
    auto receiver = ring.subscribe();
    for (int i = 1; i <= c.sent; ++i) ASSERT_TRUE(ring.send(std::make_shared<const int>(i)));
    if (c.closed) ring.close();
    std::vector<int> rest;
    const auto sink = [&](std::shared_ptr<const int> item) { rest.push_back(*item); };
    const auto due = [&](const std::shared_ptr<const int>& item) { return *item <= c.due_up_to; };
    const std::optional<std::shared_ptr<const int>> alone = receiver.take_due_or_all(due, sink);
    EXPECT_EQ(alone ? std::optional<int>(**alone) : std::nullopt, c.alone);
    if (alone) {
      EXPECT_EQ(alone->use_count(), 2);  // the ring's slot keeps its own
    }
    EXPECT_EQ(rest, c.rest);
    rest.clear();
    EXPECT_FALSE(receiver.take_due_or_all(due, sink));
    EXPECT_TRUE(rest.empty());
    EXPECT_FALSE(receiver.pending());
  }
}

// A caller that waits on behalf of a handler of its own: the test for a
// change and the wait's listing on the round are one step. Four receivers,
// two on each of two loops the test polls itself; what each one's step
// answers, and how each listed wait ends.
TEST(Watch, AWaitListedOnTheRoundInTheSameStepAsItsTestMissesNothing) {
  using Ready = runtime::Watch<int>::Receiver::Ready;
  using boost::system::error_code;
  const error_code woken = asio::experimental::error::channel_closed;
  const error_code cancelled = asio::experimental::error::channel_cancelled;
  enum class Op {
    change,  // the value changes
    close,   // the watch closes
    cancel,  // receiver 1's wait is cancelled
    run,     // both loops run what they hold
  };
  struct Case {
    std::string name;
    std::vector<Op> before;  // before every receiver takes its step
    Ready ready;             // what each step answers
    std::vector<Op> after;
    std::array<std::optional<error_code>, 4> ended;  // for a listed wait
    Ready then;                                      // what the step answers next, for receivers 0 and 1
  };
  const std::vector<Case> cases = {
      {"a change already there is taken, nothing listed", {Op::change}, Ready::changed, {Op::run}, {}, Ready::wait},
      {"closed with nothing unseen: nothing listed", {Op::close}, Ready::closed, {Op::run}, {}, Ready::closed},
      {"a change left unseen comes before the close",
       {Op::change, Op::close},
       Ready::changed,
       {Op::run},
       {},
       Ready::closed},
      {"listed, then one change wakes every receiver on both loops",
       {},
       Ready::wait,
       {Op::change, Op::run},
       {woken, woken, woken, woken},
       Ready::changed},
      {"listed, then the close wakes every receiver",
       {},
       Ready::wait,
       {Op::close, Op::run},
       {woken, woken, woken, woken},
       Ready::closed},
      {"cancelled mid-wait: it ends cancelled and the change after is still seen",
       {},
       Ready::wait,
       {Op::cancel, Op::run, Op::change, Op::run},
       {woken, cancelled, woken, woken},
       Ready::changed},
      {"cancelled between the change and its loop's run: cancelled, the change still there",
       {},
       Ready::wait,
       {Op::change, Op::cancel, Op::run},
       {woken, cancelled, woken, woken},
       Ready::changed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<asio::io_context, 2> loops;
    runtime::Watch<int> value(loops[0].get_executor(), 0);
    std::vector<runtime::Watch<int>::Receiver> receivers;
    for (int i = 0; i < 4; ++i) receivers.push_back(value.subscribe());
    std::array<std::optional<error_code>, 4> ended;
    std::array<bool, 4> made{};
    asio::cancellation_signal cancel;
    const auto apply = [&](Op op) {
      switch (op) {
        case Op::change: value.send(value.get() + 1); break;
        case Op::close: value.close(); break;
        case Op::cancel: cancel.emit(asio::cancellation_type::terminal); break;
        case Op::run:
          for (auto& loop : loops) {
            loop.restart();
            loop.poll();
          }
          break;
      }
    };
    for (const Op op : c.before) apply(op);
    for (std::size_t i = 0; i < 4; ++i) {
      const asio::any_io_executor executor = loops[i % 2].get_executor();
      const asio::cancellation_slot slot = i == 1 ? cancel.slot() : asio::cancellation_slot();
      const Ready ready = receivers[i].wait_as(executor, slot, [&, i] {
        made[i] = true;
        return [&ended, i](error_code ec) { ended[i] = ec; };
      });
      EXPECT_EQ(ready, c.ready) << "receiver " << i;
      EXPECT_EQ(made[i], ready == Ready::wait) << "receiver " << i;
    }
    // Nothing resumes inside the step, nor before its loop runs.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_FALSE(ended[i]) << "receiver " << i;
    for (const Op op : c.after) apply(op);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(ended[i], c.ended[i]) << "receiver " << i;
    for (std::size_t i = 0; i < 2; ++i) {
      runtime::Watch<int>::Receiver::Round round;
      EXPECT_EQ(receivers[i].poll(round), c.then) << "receiver " << i;
    }
  }
}

// A change that no receiver waits on, and whose round nobody holds, keeps
// its round rather than making a fresh one: each way a receiver waits
// afterwards (listed by the step, in a coroutine, on the round a poll
// handed over, taken before the next change and waited on after it) still
// ends on the next change, on the watch and on the fan-out alike.
TEST(Watch, AChangeNobodyWaitsOnKeepsItsRoundAndMissesNoLaterWait) {
  using Ready = runtime::Watch<int>::Receiver::Ready;
  using boost::system::error_code;
  enum class Way { listed, coroutine, polled_round, round_held_over_the_change, fanout_round_held_over_the_send };
  const std::vector<std::pair<std::string, Way>> ways = {
      {"listed by the step", Way::listed},
      {"waiting in a coroutine", Way::coroutine},
      {"on the round a poll handed over", Way::polled_round},
      {"on a polled round held over the change", Way::round_held_over_the_change},
      {"on a fan-out round held over the send", Way::fanout_round_held_over_the_send},
  };
  for (const auto& [name, way] : ways) {
    SCOPED_TRACE(name);
    asio::io_context loop;
    const auto run = [&] {
      loop.restart();
      loop.poll();
    };
    runtime::Watch<int> value(loop.get_executor(), 0);
    runtime::Fanout<int> items(loop.get_executor(), 4);
    auto seen = value.subscribe();
    auto taken = items.subscribe();
    // Nobody waits, nobody holds a round.
    value.send(1);
    ASSERT_TRUE(items.send(1));
    seen.mark_seen();
    ASSERT_EQ(taken.try_receive().item, std::optional<int>(1));
    std::optional<bool> woke;
    runtime::Watch<int>::Receiver::Round round;
    // A wait's end: woken (true) or cancelled.
    const auto ended = [&woke](error_code ec) { woke = ec == asio::experimental::error::channel_closed; };
    const auto wait_on = [&](runtime::Watch<int>::Receiver::Round wake) {
      wake->async_receive(asio::bind_executor(loop, ended));
    };
    switch (way) {
      case Way::listed:
        ASSERT_EQ(seen.wait_as(loop.get_executor(), asio::cancellation_slot(), [&] { return ended; }), Ready::wait);
        break;
      case Way::coroutine:
        asio::co_spawn(loop, seen.changed(), [&woke](std::exception_ptr, bool changed) { woke = changed; });
        run();
        break;
      case Way::polled_round:
        ASSERT_EQ(seen.poll(round), Ready::wait);
        wait_on(round);
        break;
      case Way::round_held_over_the_change: ASSERT_EQ(seen.poll(round), Ready::wait); break;
      case Way::fanout_round_held_over_the_send:
        round = taken.round();
        ASSERT_TRUE(round);
        break;
    }
    EXPECT_FALSE(woke);
    if (way == Way::fanout_round_held_over_the_send) {
      ASSERT_TRUE(items.send(2));
    } else {
      value.send(2);
    }
    // The round held is ended by the change, and a wait begun on it now
    // ends at once.
    if (way == Way::round_held_over_the_change || way == Way::fanout_round_held_over_the_send) wait_on(round);
    run();
    EXPECT_EQ(woke, std::optional<bool>(true));
  }
}

// The next change of `seen` as an operation that waits through the step
// listing its handler on the round: `true` for a change, `false` for the
// close.
template <class Token>
auto next_change(runtime::Watch<int>::Receiver& seen, Token&& token) {
  using Ready = runtime::Watch<int>::Receiver::Ready;
  return asio::async_initiate<Token, void(bool)>(
      [&seen](auto handler) {
        const asio::any_io_executor executor = asio::get_associated_executor(handler);
        bool listed = false;
        const Ready ready = seen.wait_as(executor, asio::cancellation_slot(), [&] {
          listed = true;
          return [handler = std::move(handler)](boost::system::error_code) mutable { std::move(handler)(true); };
        });
        if (!listed) {
          asio::post(executor,
                     [handler = std::move(handler), ready]() mutable { std::move(handler)(ready == Ready::changed); });
        }
      },
      token);
}

// Receivers on strands of a runtime of two threads follow a watch changed
// from the test's thread as fast as it can: each waits through the step
// that lists its wait on the round, and each ends having seen the last
// value. A wake-up lost between a receiver's test and its listing leaves
// it waiting for ever (caught by the safety net of `take`).
TEST(Watch, ReceiversWaitingThroughTheListingStepSeeTheLastChangeUnderARacingSender) {
  runtime::Runtime rt(2);
  constexpr int LAST = 2000;
  constexpr std::size_t RECEIVERS = 8;
  runtime::Watch<int> value(rt.executor(), 0);
  using Receiver = runtime::Watch<int>::Receiver;
  std::vector<Receiver> receivers;
  for (std::size_t i = 0; i < RECEIVERS; ++i) receivers.push_back(value.subscribe());
  std::vector<std::future<int>> last;
  for (auto& seen : receivers) {
    last.push_back(test_support::spawn_future(asio::make_strand(rt.executor()),
                                              [](Receiver& seen, int last) -> asio::awaitable<int> {
                                                for (;;) {
                                                  const bool more = co_await next_change(seen, asio::deferred);
                                                  if (!more) co_return seen.get();
                                                  if (seen.get() == last) co_return last;
                                                }
                                              }(seen, LAST)));
  }
  for (int i = 1; i <= LAST; ++i) value.send(i);
  for (auto& got : last) EXPECT_EQ(take(got), LAST);
}

TEST(Task, AnswerCancelAndJoinFromOutside) {
  runtime::Runtime rt(2);
  auto answered = runtime::Task<int>::spawn(rt.executor(), []() -> asio::awaitable<int> { co_return 42; }());
  take(test_support::spawn_future(rt.executor(), answered.join()));
  EXPECT_TRUE(answered.done());
  EXPECT_EQ(answered.take(), 42);
  EXPECT_EQ(answered.take(), std::nullopt);  // taken once

  std::atomic<bool> started{false};
  // The flag is a parameter, kept in the coroutine's frame: a capture would
  // be read through the lambda, which is gone once the task is spawned.
  auto sleeper = runtime::Task<int>::spawn(rt.executor(), [](std::atomic<bool>& flag) -> asio::awaitable<int> {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
    flag = true;
    co_await timer.async_wait(asio::use_awaitable);  // throws when cancelled
    co_return 1;
  }(started));
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  EXPECT_FALSE(sleeper.done());
  sleeper.cancel();
  take(test_support::spawn_future(rt.executor(), sleeper.join()));
  EXPECT_TRUE(sleeper.done());
  EXPECT_EQ(sleeper.take(), std::nullopt);
  sleeper.cancel();  // after the end: nothing happens

  auto plain = runtime::spawn_task(rt.executor(), []() -> asio::awaitable<void> { co_return; }());
  take(test_support::spawn_future(rt.executor(), plain.join()));
  EXPECT_TRUE(plain.done());
}

}  // namespace
