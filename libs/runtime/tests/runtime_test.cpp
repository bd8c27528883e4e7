#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "runtime/cores.hpp"
#include "runtime/loops.hpp"
#include "runtime/runtime.hpp"
#include "test_support/eventually.hpp"
#include "test_support/spawned.hpp"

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

// A runtime or a set of loops asked for one thread per core takes as many
// as the cores the process may run on, not every core of the machine: run
// under `taskset -c 2,3`, it starts two. The calling thread's affinity is
// narrowed for the test and given back after.
TEST(Runtime, OneThreadPerUsableCore) {
  cpu_set_t before;
  CPU_ZERO(&before);
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  std::vector<int> cores;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &before)) cores.push_back(c);
  }
  ASSERT_FALSE(cores.empty());
  EXPECT_EQ(runtime::usable_cores(), cores.size());
  const std::size_t narrowed = std::min<std::size_t>(2, cores.size());
  cpu_set_t some;
  CPU_ZERO(&some);
  for (std::size_t i = 0; i < narrowed; ++i) CPU_SET(cores[i], &some);
  ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
  const std::size_t seen = runtime::usable_cores();
  std::size_t runtime_threads = 0;
  std::size_t loops = 0;
  {
    runtime::Runtime rt;
    runtime_threads = rt.thread_count();
    runtime::Loops set;
    loops = set.executors().size();
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(seen, narrowed);
  EXPECT_EQ(runtime_threads, narrowed);
  EXPECT_EQ(loops, narrowed);
}

TEST(ManualClock, SleeperWakesOnlyWhenTheClockReachesItsDeadline) {
  asio::io_context ctx;
  runtime::ManualClock clock;
  std::optional<bool> woke;
  asio::co_spawn(
      ctx, [&]() -> asio::awaitable<void> { woke = co_await clock.sleep_for(30s); }, asio::detached);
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
  asio::co_spawn(
      ctx, [&]() -> asio::awaitable<void> { woke = co_await clock.sleep_until(deadline); }, asio::detached);
  ctx.poll();
  EXPECT_EQ(woke, std::optional<bool>(true));
}

TEST(ManualClock, ACancelledSleeperLeavesTheList) {
  asio::io_context ctx;
  runtime::ManualClock clock;
  for (bool cancel_before_start : {false, true}) {
    asio::cancellation_signal signal;
    asio::co_spawn(
        ctx, clock.sleep_for(30s), asio::bind_cancellation_slot(signal.slot(), [](std::exception_ptr, bool) {}));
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

// Sleepers start on four threads while the test thread moves the clock once
// past their deadline, so a wake-up lands before a sleeper is listed, after
// it is listed but before it waits, or while it waits; half of them race two
// sleeps due at the same moment, so one is woken while the other's wake-up
// meets its cancellation. The clock moves once a round: a wake-up lost in
// any of those orders is never repaired by a later move. (A race of two
// waits runs on a strand: the winner cancels the loser from its own
// thread, which Asio allows only where the two cannot run at once.)
TEST(ManualClock, EverySleeperWhoseDeadlinePassedWakesHoweverTheThreadsMeet) {
  using namespace asio::experimental::awaitable_operators;
  runtime::Runtime rt(4);
  runtime::ManualClock clock;
  constexpr int ROUNDS = 1000;
  constexpr int SLEEPERS = 16;
  for (int round = 0; round < ROUNDS; ++round) {
    const auto deadline = clock.now() + 1ms;
    std::vector<std::future<bool>> woke;
    for (int i = 0; i < SLEEPERS; ++i) {
      if (i % 2 == 0) {
        woke.push_back(test_support::spawn_future(rt.executor(), clock.sleep_until(deadline)));
      } else {
        woke.push_back(test_support::spawn_future(
            asio::make_strand(rt.executor()),
            [](runtime::ManualClock& clock, runtime::Clock::Instant deadline) -> asio::awaitable<bool> {
              auto first = co_await (clock.sleep_until(deadline) || clock.sleep_until(deadline));
              co_return std::visit([](bool reached) { return reached; }, first);
            }(clock, deadline)));
      }
    }
    clock.advance(1ms);
    for (auto& w : woke) ASSERT_TRUE(test_support::take(w)) << "round " << round;
  }
  EXPECT_EQ(clock.sleepers(), 0u);
}

// Sleepers spread over many deadlines on four threads while another thread
// moves the clock in small steps: each wakes once the clock passes its own
// deadline, and none before.
TEST(ManualClock, ManySleepersOnManyThreadsWakeInDeadlineOrder) {
  runtime::Runtime rt(4);
  runtime::ManualClock clock;
  const auto start = clock.now();
  constexpr int SLEEPERS = 2000;
  constexpr int STEPS = 100;
  std::vector<std::future<runtime::Clock::Instant>> woke;
  std::thread mover([&] {
    for (int i = 0; i < STEPS; ++i) clock.advance(1ms);
  });
  for (int i = 0; i < SLEEPERS; ++i) {
    const auto deadline = start + std::chrono::milliseconds(1 + i % STEPS);
    woke.push_back(test_support::spawn_future(
        rt.executor(),
        [](runtime::ManualClock& clock, runtime::Clock::Instant deadline) -> asio::awaitable<runtime::Clock::Instant> {
          const bool reached = co_await clock.sleep_until(deadline);
          // The clock may have moved on since; it never reads before the deadline.
          const auto now = clock.now();
          co_return reached&& now >= deadline ? deadline : runtime::Clock::Instant{};
        }(clock, deadline)));
  }
  mover.join();
  for (int i = 0; i < SLEEPERS; ++i) {
    ASSERT_EQ(test_support::take(woke[static_cast<std::size_t>(i)]), start + std::chrono::milliseconds(1 + i % STEPS))
        << i;
  }
  EXPECT_EQ(clock.sleepers(), 0u);
}

// A clock that keeps the default sleep of a moving deadline (sleep again
// when woken early), over a ManualClock's time.
class PlainSleeps final : public runtime::Clock {
 public:
  explicit PlainSleeps(runtime::ManualClock& time) : time_(time) {}
  Instant now() const override { return time_.now(); }
  WallTime wall_now() const override { return time_.wall_now(); }
  asio::awaitable<bool> sleep_until(Instant deadline) override { return time_.sleep_until(deadline); }

 private:
  runtime::ManualClock& time_;
};

TEST(ClockDeadline, ASleeperWakesOnlyWhenTheClockReachesTheDeadlineAsMoved) {
  for (const bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "default sleep" : "manual clock");
    asio::io_context ctx;
    runtime::ManualClock time;
    PlainSleeps plain_clock(time);
    runtime::Clock& clock = plain ? static_cast<runtime::Clock&>(plain_clock) : time;
    const auto start = time.now();
    runtime::Clock::Deadline deadline(clock, start + 30s);
    std::optional<bool> woke;
    asio::co_spawn(
        ctx, [&]() -> asio::awaitable<void> { woke = co_await deadline.sleep(); }, asio::detached);
    ctx.poll();
    EXPECT_EQ(time.sleepers_at(start + 30s), 1u);
    // Moved on twice before the first deadline: the manual clock lists the
    // sleeper where the deadline now stands.
    time.advance(10s);
    deadline.move_to(start + 40s);
    deadline.move_to(start + 50s);
    ctx.poll();
    if (!plain) {
      EXPECT_EQ(time.sleepers_at(start + 30s), 0u);
      EXPECT_TRUE(time.wait_for_sleeper_at(start + 50s));
    }
    time.advance(20s);  // the first deadline passes
    ctx.poll();
    EXPECT_FALSE(woke.has_value());
    EXPECT_EQ(time.sleepers_at(start + 50s), 1u);
    time.advance(19s);
    ctx.poll();
    EXPECT_FALSE(woke.has_value());
    time.advance(1s);
    ctx.poll();
    EXPECT_EQ(woke, std::optional<bool>(true));
    EXPECT_EQ(time.sleepers(), 0u);

    // A deadline already passed when the sleep starts answers at once; a
    // cancelled sleep answers false and leaves no sleeper.
    woke.reset();
    ctx.restart();  // it ran out of work
    asio::co_spawn(
        ctx, [&]() -> asio::awaitable<void> { woke = co_await deadline.sleep(); }, asio::detached);
    ctx.poll();
    EXPECT_EQ(woke, std::optional<bool>(true));
    ctx.restart();
    deadline.move_to(time.now() + 5s);
    asio::cancellation_signal signal;
    std::optional<bool> cancelled;
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> { cancelled = co_await deadline.sleep(); },
        asio::bind_cancellation_slot(signal.slot(), asio::detached));
    ctx.poll();
    EXPECT_EQ(time.sleepers(), 1u);
    signal.emit(asio::cancellation_type::terminal);
    ctx.poll();
    EXPECT_EQ(cancelled, std::optional<bool>(false));
    EXPECT_EQ(time.sleepers(), 0u);
  }
}

TEST(ClockDeadline, ADeadlineMovedToATimeTheManualClockPassedWakesItsSleeper) {
  asio::io_context ctx;
  runtime::ManualClock clock;
  runtime::Clock::Deadline deadline(clock, clock.now() + 30s);
  std::optional<bool> woke;
  asio::co_spawn(
      ctx, [&]() -> asio::awaitable<void> { woke = co_await deadline.sleep(); }, asio::detached);
  ctx.poll();
  clock.advance(5s);
  deadline.move_to(clock.now());
  ctx.poll();
  EXPECT_EQ(woke, std::optional<bool>(true));
  EXPECT_EQ(clock.sleepers(), 0u);
}

// A test waits for the sleeper it means by its deadline, whatever other
// sleepers come and go beside it.
TEST(ManualClock, ATestWaitsForTheSleeperItMeansByItsDeadline) {
  runtime::Runtime rt(2);
  runtime::ManualClock clock;
  const auto meant = clock.now() + 15s;
  auto other = test_support::spawn_future(rt.executor(), clock.sleep_until(clock.now() + 10s));
  auto first = test_support::spawn_future(rt.executor(), clock.sleep_until(meant));
  ASSERT_TRUE(clock.wait_for_sleeper_at(meant));
  auto second = test_support::spawn_future(rt.executor(), clock.sleep_until(meant));
  ASSERT_TRUE(clock.wait_for_sleeper_at(meant, 2));
  EXPECT_EQ(clock.sleepers_at(meant), 2u);

  clock.advance(10s);
  EXPECT_TRUE(test_support::take(other));
  // Not yet due: both still wait, listed under their deadline.
  EXPECT_EQ(clock.sleepers_at(meant), 2u);
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);
  clock.advance(5s);
  // Woken sleepers leave the list as the clock passes them.
  EXPECT_EQ(clock.sleepers_at(meant), 0u);
  EXPECT_TRUE(test_support::take(first));
  EXPECT_TRUE(test_support::take(second));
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

TEST(Channel, ACancelledReceiveLeavesRoomForTheNextItems) {
  // Asio's own channel refuses try_send here until the next receive.
  asio::io_context ctx;
  runtime::Channel<int> channel(ctx.get_executor(), 2);
  asio::cancellation_signal cancel;
  // The context stops whenever it runs out of work, so each turn restarts it.
  const auto turn = [&] {
    ctx.restart();
    ctx.poll();
  };
  std::vector<std::optional<int>> got;
  asio::co_spawn(
      ctx, [&]() -> asio::awaitable<void> { got.push_back(co_await channel.receive(cancel.slot())); }, asio::detached);
  turn();
  cancel.emit(asio::cancellation_type::terminal);
  turn();
  ASSERT_EQ(got, (std::vector<std::optional<int>>{std::nullopt}));

  EXPECT_TRUE(channel.try_send(1));
  EXPECT_TRUE(channel.try_send(2));
  EXPECT_FALSE(channel.try_send(3));  // full: two held
  asio::co_spawn(
      ctx,
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 2; ++i) got.push_back(co_await channel.receive());
        got.push_back(channel.try_send(4) ? std::optional<int>(4) : std::nullopt);
        got.push_back(co_await channel.receive());
      },
      asio::detached);
  turn();
  EXPECT_EQ(got, (std::vector<std::optional<int>>{std::nullopt, 1, 2, 4, 4}));
  channel.close();
  turn();
  EXPECT_FALSE(channel.try_send(5));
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
