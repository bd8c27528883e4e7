// The one-time broadcast: one value for every waiter on any thread, present
// and later; ending without a value; bounded waits on a manual clock.

#include "runtime/broadcast.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "test_support/eventually.hpp"
#include "test_support/spawned.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Cell = runtime::Broadcast<std::string>;

using test_support::eventually;
using test_support::take;

TEST(Broadcast, EveryWaiterOnEveryThreadGetsTheOneValue) {
  runtime::Runtime rt(4);
  auto cell = std::make_shared<Cell>(rt.executor());
  std::atomic<int> waiting{0};
  std::mutex mutex;
  std::set<std::thread::id> threads;

  constexpr int WAITERS = 64;
  std::vector<std::future<Cell::Value>> got;
  for (int i = 0; i < WAITERS; ++i) {
    got.push_back(test_support::spawn_future(rt.executor(), [&]() -> asio::awaitable<Cell::Value> {
      ++waiting;
      auto value = co_await cell->wait();
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
      co_return value;
    }));
  }
  ASSERT_TRUE(eventually([&] { return waiting == WAITERS; }));
  EXPECT_FALSE(cell->done());
  EXPECT_EQ(cell->peek(), nullptr);

  EXPECT_TRUE(cell->set("answer"));
  EXPECT_FALSE(cell->set("another"));  // set once
  cell->close();                       // ending after a value keeps it

  const Cell::Value first = take(got.front());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(*first, "answer");
  for (std::size_t i = 1; i < got.size(); ++i) EXPECT_EQ(take(got[i]), first);  // one shared value

  // A waiter that comes later takes it at once.
  auto late = test_support::spawn_future(rt.executor(), cell->wait());
  EXPECT_EQ(take(late), first);
}

TEST(Broadcast, EndingWithoutAValueWakesEveryWaiterWithNothing) {
  runtime::Runtime rt(2);
  auto cell = std::make_shared<Cell>(rt.executor());
  auto a = test_support::spawn_future(rt.executor(), cell->wait());
  auto b = test_support::spawn_future(rt.executor(), cell->wait());
  cell->close();
  EXPECT_EQ(take(a), nullptr);
  EXPECT_EQ(take(b), nullptr);
  EXPECT_FALSE(cell->set("too late"));
  EXPECT_TRUE(cell->done());
  auto after = test_support::spawn_future(rt.executor(), cell->wait());
  EXPECT_EQ(take(after), nullptr);
}

TEST(Broadcast, ABoundedWaitEndsAtItsDeadlineOnTheClock) {
  runtime::Runtime rt(2);
  auto clock = std::make_shared<runtime::ManualClock>();
  auto cell = std::make_shared<Cell>(rt.executor());
  const auto deadline = clock->now() + 2s;
  const auto later = clock->now() + 10s;

  auto timed = test_support::spawn_future(rt.executor(), cell->wait_until(*clock, deadline));
  auto served = test_support::spawn_future(rt.executor(), cell->wait_until(*clock, later));
  ASSERT_TRUE(clock->wait_for_sleeper_at(deadline));
  ASSERT_TRUE(clock->wait_for_sleeper_at(later));
  clock->advance(1999ms);
  // Not yet due: the wait is still on the clock.
  EXPECT_EQ(clock->sleepers_at(deadline), 1u);
  EXPECT_EQ(timed.wait_for(0s), std::future_status::timeout);
  clock->advance(1ms);
  auto first = take(timed);
  EXPECT_EQ(first.outcome, Cell::Outcome::timed_out);
  EXPECT_EQ(first.value, nullptr);

  // The other waiter is still there and takes the value when it comes; its
  // sleep on the clock is given up.
  EXPECT_EQ(served.wait_for(0s), std::future_status::timeout);
  cell->set("now");
  auto second = take(served);
  EXPECT_EQ(second.outcome, Cell::Outcome::value);
  ASSERT_NE(second.value, nullptr);
  EXPECT_EQ(*second.value, "now");
  EXPECT_TRUE(eventually([&] { return clock->sleepers_at(later) == 0; }));

  // Once the value is there, even a wait whose deadline has passed gets it.
  auto past = test_support::spawn_future(rt.executor(), cell->wait_until(*clock, clock->now() - 1s));
  EXPECT_EQ(take(past).outcome, Cell::Outcome::value);
}

TEST(Broadcast, ABoundedWaitSeesTheEnd) {
  runtime::Runtime rt(2);
  auto clock = std::make_shared<runtime::ManualClock>();
  auto cell = std::make_shared<Cell>(rt.executor());
  const auto deadline = clock->now() + 5s;
  auto waiting = test_support::spawn_future(rt.executor(), cell->wait_until(*clock, deadline));
  ASSERT_TRUE(clock->wait_for_sleeper_at(deadline));
  cell->close();
  EXPECT_EQ(take(waiting).outcome, Cell::Outcome::ended);
}

// The value and the deadline come at the same moment, from two threads,
// while the waiters run on four: both halves of each waiter's race end
// together, and the first to end cancels the other while it may be
// completing. Every wait ends once, with the value or at its deadline, and
// none is left on the clock. (With the race off its strand the two
// completions meet on two threads and the program crashes in nearly every
// run; no single round is sure to show it.)
TEST(Broadcast, AValueAndADeadlineThatComeTogetherEndEveryWaitOnce) {
  runtime::Runtime rt(4);
  auto clock = std::make_shared<runtime::ManualClock>();
  constexpr int ROUNDS = 250;
  constexpr std::size_t WAITERS = 64;
  for (int round = 0; round < ROUNDS; ++round) {
    auto cell = std::make_shared<Cell>(rt.executor());
    const auto deadline = clock->now() + 1ms;
    std::vector<std::future<Cell::Awaited>> waits;
    for (std::size_t i = 0; i < WAITERS; ++i) {
      waits.push_back(test_support::spawn_future(rt.executor(), cell->wait_until(*clock, deadline)));
    }
    ASSERT_TRUE(clock->wait_for_sleeper_at(deadline, WAITERS)) << "round " << round;
    std::thread setter([&] { cell->set("v"); });
    clock->advance(1ms);
    setter.join();
    for (auto& w : waits) {
      const auto got = take(w);
      if (got.outcome == Cell::Outcome::value) {
        ASSERT_NE(got.value, nullptr);
        EXPECT_EQ(*got.value, "v");
      } else {
        EXPECT_EQ(got.outcome, Cell::Outcome::timed_out) << "round " << round;
      }
    }
  }
  EXPECT_TRUE(eventually([&] { return clock->sleepers() == 0; }));
}

}  // namespace
