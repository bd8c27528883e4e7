// The quit clearing's deadlines: a timer's work runs once its delay has
// passed on the clock, and never after the teardown cancelled it, whether
// it was still waiting or due at that moment.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "tessaline_desktop/timers.hpp"
#include "test_support/eventually.hpp"

namespace tessaline_desktop {
namespace {

using namespace std::chrono_literals;

struct Rig {
  runtime::Runtime rt{2};
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  Timers timers{rt.executor(), clock};
  std::atomic<int> ran{0};
};

TEST(Timers, WorkRunsOnceItsDelayHasPassed) {
  Rig rig;
  const auto due = rig.clock->now() + 4s;
  rig.timers.after(4000ms, [&rig] { ++rig.ran; });
  ASSERT_TRUE(rig.clock->wait_for_sleeper_at(due));
  rig.clock->advance(3999ms);
  EXPECT_EQ(rig.ran.load(), 0);
  EXPECT_EQ(rig.timers.waiting(), 1u);
  rig.clock->advance(1ms);
  EXPECT_TRUE(test_support::eventually([&] { return rig.ran.load() == 1; }));
  EXPECT_TRUE(test_support::eventually([&] { return rig.timers.waiting() == 0; }));
}

TEST(Timers, NothingRunsAfterTheTeardownCancelled) {
  Rig rig;
  const auto due = rig.clock->now() + 4s;
  rig.timers.after(4000ms, [&rig] { ++rig.ran; });
  rig.timers.after(4000ms, [&rig] { ++rig.ran; });
  ASSERT_TRUE(rig.clock->wait_for_sleeper_at(due, 2));
  rig.timers.cancel();
  // The waits end as cancelled: nothing is left on the clock.
  EXPECT_TRUE(test_support::eventually([&] { return rig.clock->sleepers() == 0; }));
  rig.clock->advance(5s);
  // A timer asked for after the teardown never starts.
  rig.timers.after(1ms, [&rig] { ++rig.ran; });
  rig.clock->advance(1s);
  EXPECT_EQ(rig.clock->sleepers(), 0u);
  EXPECT_EQ(rig.timers.waiting(), 0u);
  rig.rt.shutdown();
  EXPECT_EQ(rig.ran.load(), 0);
}

TEST(Timers, ADueTimerTheTeardownMeetsRunsBeforeItOrNotAtAll) {
  // The clock passes the deadline as the teardown cancels: the work either
  // ended before `cancel` returned or never runs.
  for (int round = 0; round < 50; ++round) {
    Rig rig;
    std::atomic<bool> gone{false};
    std::atomic<bool> late{false};
    const auto due = rig.clock->now() + 4s;
    rig.timers.after(4000ms, [&] {
      if (gone.load()) late = true;
      ++rig.ran;
    });
    ASSERT_TRUE(rig.clock->wait_for_sleeper_at(due));
    rig.clock->advance(4s);
    rig.timers.cancel();
    gone = true;
    rig.rt.shutdown();
    EXPECT_FALSE(late.load()) << round;
  }
}

}  // namespace
}  // namespace tessaline_desktop
