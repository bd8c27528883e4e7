#pragma once

// Time as the runtime hands it out. Code that waits or measures asks a Clock,
// so tests of long lifetimes run on a ManualClock instead of sleeping.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace runtime {

namespace asio = boost::asio;

class Clock {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;
  using WallTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;

  // A monotonic instant, for deadlines and ages.
  virtual Instant now() const = 0;
  // The wall clock, for times shown or sent.
  virtual WallTime wall_now() const = 0;

  // Waits until `deadline`. Returns true once the clock has reached it, or
  // false when the wait was cancelled first.
  virtual asio::awaitable<bool> sleep_until(Instant deadline) = 0;
  asio::awaitable<bool> sleep_for(Duration d) { return sleep_until(now() + d); }
};

class SystemClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
  asio::awaitable<bool> sleep_until(Instant deadline) override;
};

// A clock that moves only when told. Sleepers wake when advance() passes
// their deadline (on their own executor).
//
// A sleeper is listed, and its deadline checked, under the same lock that
// advance() takes to move the clock, so a sleeper is either due when it
// starts (and returns at once) or listed before the clock passes its
// deadline. Its wake-up is a channel of its own that advance() closes: a
// closed channel stays closed, so the wake-up holds even when the sleeper
// has not begun to wait yet, and the channel is safe to close from any
// thread.
class ManualClock final : public Clock {
 public:
  ManualClock();

  Instant now() const override;
  WallTime wall_now() const override;
  asio::awaitable<bool> sleep_until(Instant deadline) override;

  // Moves the clock on and wakes every sleeper whose deadline it reaches.
  void advance(Duration d);

  // Number of coroutines waiting for exactly `deadline`.
  std::size_t sleepers_at(Instant deadline) const;
  // Blocks the calling thread (a test's own, never one that runs the
  // sleepers) until at least `count` coroutines wait for exactly `deadline`.
  // False when none came within 30 seconds of real time: a safety net
  // against a hang, never a measure of a time limit.
  bool wait_for_sleeper_at(Instant deadline, std::size_t count = 1) const;
  // Number of coroutines waiting on this clock, whatever their deadline.
  // Other coroutines come and go beside the one a test means: to wait for a
  // sleeper, name its deadline (wait_for_sleeper_at).
  std::size_t sleepers() const;

 private:
  struct Wake;
  struct Sleeper {
    Instant deadline;
    std::shared_ptr<Wake> wake;
  };

  mutable std::mutex mutex_;
  mutable std::condition_variable listed_;
  Instant now_;
  WallTime wall_;
  std::vector<Sleeper> sleepers_;
};

}  // namespace runtime
