#pragma once

// The two ways a test waits in real time for another thread: `eventually`
// for a condition, `take` for the result of work started elsewhere. Both are
// a safety net against a hang, never a measure of a time limit (time limits
// run on runtime::ManualClock, whose sleepers a test waits for by their
// deadline): use them only for something that certainly comes.

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace test_support {

// How long a test waits for something that certainly comes before it gives
// up: far beyond anything a loaded two-core machine needs. It only turns a
// hang into a failure, so it stays well above the slowest honest wait seen
// (the hub's 65,537-frame replay read, 36 s at twice the cores' worth of
// tests beside a CPU hog) and below the test runner's 300 s limit.
inline constexpr std::chrono::seconds WAIT_LIMIT{120};

// Polls `condition` every `period` until it holds; false when it still does
// not after `limit`. The end-to-end programs wait so for what another
// process does (a window's documents, a file a stub writes), which no clock
// of theirs drives; `period` keeps them from spinning on a busy machine.
template <class Condition>
bool eventually(std::chrono::steady_clock::duration limit, std::chrono::steady_clock::duration period,
                Condition&& condition) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return condition();
    std::this_thread::sleep_for(period);
  }
  return true;
}

// Polls `condition` until it holds; false when it still does not after
// WAIT_LIMIT.
template <class Condition>
bool eventually(Condition&& condition) {
  return eventually(WAIT_LIMIT, std::chrono::milliseconds(1), condition);
}

// Thrown by `take` when the work never ends. GoogleTest reports it as a
// failure of the test that was running and goes on with the next test.
class Hung : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The result of work running on another thread. Work that does not end
// within WAIT_LIMIT fails the running test (the exception ends it) instead
// of hanging or aborting the whole test program.
template <class T>
T take(std::future<T>& future) {
  if (future.wait_for(WAIT_LIMIT) != std::future_status::ready) {
    throw Hung("the awaited work did not end within " + std::to_string(WAIT_LIMIT.count()) + " seconds");
  }
  return future.get();
}

template <class T>
T take(std::future<T>&& future) {
  return take(future);
}

}  // namespace test_support
