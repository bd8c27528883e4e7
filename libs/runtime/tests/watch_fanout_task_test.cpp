// The watch value, the fan-out ring and the task handle: changes wake every
// receiver once and none are missed between a read and a wait; a receiver
// that falls behind the ring hears how much it lost; a task is cancelled
// and joined from another thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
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
