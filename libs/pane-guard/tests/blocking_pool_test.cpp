/*
 * Drives look_up_within through a BlockingPool with one thread and one queue place, and checks
 * each way a look-up can end: an answer, a resolver failure, timed out, busy or lost. Jobs block
 * on a semaphore, so a test decides when the pool's thread is free. Time comes from a manual
 * clock, so a limit passes just when a test advances it, and a test first waits until the look-ups
 * sleep on that clock.
 */
#include "pane_guard/blocking_pool.hpp"

#include <chrono>
#include <future>
#include <semaphore>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "test_support/eventually.hpp"
#include "test_support/spawned.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using pane_guard::LookupAnswer;
using pane_guard::LookupFailure;
using Kind = pane_guard::LookupFailure::Kind;

pane_guard::Addresses one_address() { return {pane_guard::SocketAddress{pane_guard::Ipv4Bytes{127, 0, 0, 2}, 80}}; }

using test_support::eventually;
using test_support::take;

class LookupWithin : public ::testing::Test {
 protected:
  std::future<LookupAnswer> look_up(std::function<pane_guard::LookupResult()> job,
                                    std::chrono::milliseconds limit = 1500ms) {
    return test_support::spawn_future(rt.executor(),
                                      pane_guard::look_up_within(pool, *clock, clock->now() + limit, std::move(job)));
  }
  // The gate opens first so that a job still blocked in acquire() can end before the pool is
  // stopped. Releasing 16 fills the semaphore to its maximum, so a test must leave no unused
  // permit behind. The stop cannot be left to the pool's destructor: gate and started, which the
  // jobs use, are declared after pool and so destroyed before it.
  void TearDown() override {
    gate.release(16);
    pool.stop();
  }

  runtime::Runtime rt{2};
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  pane_guard::BlockingPool pool{1, 1};
  std::counting_semaphore<16> gate{0};
  std::atomic<int> started{0};
};

TEST_F(LookupWithin, AnswersWhatTheResolverAnswers) {
  EXPECT_EQ(take(look_up([] { return pane_guard::LookupResult(one_address()); })), LookupAnswer(one_address()));
  auto failed = take(
      look_up([] { return pane_guard::LookupResult(std::unexpected(std::make_error_code(std::errc::io_error))); }));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, Kind::failed);
  EXPECT_EQ(failed.error().error, std::make_error_code(std::errc::io_error));
}

TEST_F(LookupWithin, ASlowResolverTimesOutAndAFullPoolRefusesAtOnce) {
  auto blocker = [this] {
    ++started;
    gate.acquire();
    return pane_guard::LookupResult(one_address());
  };
  auto slow = look_up(blocker);  // takes the pool's one thread
  ASSERT_TRUE(eventually([&] { return started.load() == 1; }));
  auto queued = look_up(blocker);  // takes the one queue place
  // Both wait for the same limit on the clock.
  ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + 1500ms, 2));
  auto refused = take(look_up(blocker));  // no room: refused without waiting
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::busy);

  clock->advance(1500ms);
  auto late = take(slow);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, Kind::timed_out);
  auto never = take(queued);
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error().kind, Kind::timed_out);

  // The queued job whose waiter gave up never asks the resolver.
  gate.release();
  // Retried because the pool's thread may still be busy with the released job, and then the
  // look-up is refused. This job does not touch started, so the count below covers the blockers
  // alone.
  ASSERT_TRUE(eventually([&] {
    return take(look_up([] { return pane_guard::LookupResult(one_address()); })) == LookupAnswer(one_address());
  }));
  EXPECT_EQ(started.load(), 1);
}

TEST_F(LookupWithin, AStoppedPoolAnswersLostOrBusyWithoutWaiting) {
  auto blocker = [this] {
    ++started;
    gate.acquire();
    return pane_guard::LookupResult(one_address());
  };
  auto running = look_up(blocker);
  ASSERT_TRUE(eventually([&] { return started.load() == 1; }));
  auto queued = look_up(blocker);
  ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + 1500ms, 2));
  // Stopped from a second thread, so that this one stays free to open the gate for the running
  // job. The clock does not move in this test, so no answer here can come from the time limit.
  std::thread stopper([&] { pool.stop(); });
  auto dropped = take(queued);  // dropped from the queue: lost at once
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().kind, Kind::lost);
  gate.release();
  stopper.join();
  EXPECT_TRUE(take(running).has_value());
  auto after = take(look_up(blocker));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().kind, Kind::busy);
}

}  // namespace
