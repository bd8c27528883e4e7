#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(Runtime, RunsWorkOnItsThreads) {
  runtime::Runtime rt(4);
  EXPECT_EQ(rt.thread_count(), 4u);
  std::mutex mutex;
  std::set<std::thread::id> seen;
  std::atomic<int> done{0};
  std::promise<void> all;
  for (int i = 0; i < 64; ++i) {
    asio::post(rt.executor(), [&] {
      {
        std::lock_guard lock(mutex);
        seen.insert(std::this_thread::get_id());
      }
      if (++done == 64) all.set_value();
    });
  }
  all.get_future().wait();
  EXPECT_FALSE(seen.contains(std::this_thread::get_id()));
}

TEST(ManualClock, SleeperWakesOnlyWhenTheClockReachesItsDeadline) {
  asio::io_context ctx;
  runtime::ManualClock clock;
  std::optional<bool> woke;
  asio::co_spawn(ctx, [&]() -> asio::awaitable<void> { woke = co_await clock.sleep_for(30s); },
                 asio::detached);
  ctx.poll();
  EXPECT_EQ(clock.sleepers(), 1u);

  clock.advance(29s);
  ctx.poll();
  EXPECT_FALSE(woke.has_value());

  clock.advance(1s);
  ctx.poll();
  ASSERT_TRUE(woke.has_value());
  EXPECT_TRUE(*woke);
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(ManualClock, ADeadlineAlreadyPassedReturnsAtOnce) {
  asio::io_context ctx;
  runtime::ManualClock clock;
  std::optional<bool> woke;
  auto deadline = clock.now();
  clock.advance(1s);
  asio::co_spawn(ctx, [&]() -> asio::awaitable<void> { woke = co_await clock.sleep_until(deadline); },
                 asio::detached);
  ctx.poll();
  EXPECT_EQ(woke, std::optional<bool>(true));
}

TEST(ManualClock, ACancelledSleeperLeavesTheList) {
  asio::io_context ctx;
  runtime::ManualClock clock;
  for (bool cancel_before_start : {false, true}) {
    asio::cancellation_signal signal;
    asio::co_spawn(ctx, clock.sleep_for(30s),
                   asio::bind_cancellation_slot(signal.slot(), [](std::exception_ptr, bool) {}));
    if (cancel_before_start) signal.emit(asio::cancellation_type::terminal);
    ctx.poll();
    if (!cancel_before_start) {
      EXPECT_EQ(clock.sleepers(), 1u);
      signal.emit(asio::cancellation_type::terminal);
      ctx.poll();
    }
    EXPECT_EQ(clock.sleepers(), 0u) << cancel_before_start;
  }
}

TEST(ManualClock, WallTimeMovesWithTheClock) {
  runtime::ManualClock clock;
  auto before = clock.wall_now();
  clock.advance(90s);
  EXPECT_EQ(clock.wall_now() - before, 90s);
}

TEST(Channel, HoldsAtMostItsCapacityAndDeliversInOrder) {
  asio::io_context ctx;
  runtime::Channel<int> channel(ctx.get_executor(), 2);
  EXPECT_TRUE(channel.try_send(1));
  EXPECT_TRUE(channel.try_send(2));
  EXPECT_FALSE(channel.try_send(3));

  std::vector<int> got;
  asio::co_spawn(
      ctx,
      [&]() -> asio::awaitable<void> {
        while (auto item = co_await channel.receive()) got.push_back(*item);
      },
      asio::detached);
  ctx.poll();
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
  channel.close();
  ctx.poll();
  EXPECT_FALSE(channel.try_send(4));
}

TEST(Channel, ASenderLearnsTheReceiverIsGone) {
  asio::io_context ctx;
  runtime::Channel<int> channel(ctx.get_executor(), 1);
  std::vector<bool> results;
  asio::co_spawn(
      ctx,
      [&]() -> asio::awaitable<void> {
        results.push_back(co_await channel.send(1));
        results.push_back(co_await channel.send(2));  // waits: the channel is full
      },
      asio::detached);
  ctx.poll();
  EXPECT_EQ(results, (std::vector<bool>{true}));
  channel.close();
  ctx.poll();
  EXPECT_EQ(results, (std::vector<bool>{true, false}));
}

}  // namespace
