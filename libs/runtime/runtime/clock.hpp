#pragma once

// Time as the runtime hands it out. Code that waits or measures asks a Clock,
// so tests of long lifetimes run on a ManualClock instead of sleeping.

#include <atomic>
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

  // A deadline that one sleeper waits for while its owner moves it (an idle
  // limit pushed on by every arrival). Moving it is a store, not a timer
  // cancelled and started again: the sleeper, woken at a time the deadline
  // has since left, sleeps again until where it now stands. A move to an
  // earlier time is seen by a sleeper only when it next wakes: for that,
  // start a new Deadline. The clock must outlive it.
  class Deadline {
   public:
    Deadline(Clock& clock, Instant at) : clock_(&clock), at_(at) {}
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    Instant at() const { return at_.load(std::memory_order_relaxed); }
    // Moves the deadline on, whether or not a sleeper waits for it.
    void move_to(Instant at) {
      at_.store(at, std::memory_order_relaxed);
      clock_->deadline_moved(*this);
    }
    // Waits until the clock reaches the deadline as it stands then: true,
    // or false when the wait was cancelled first.
    asio::awaitable<bool> sleep() { return clock_->sleep_on(*this); }

   private:
    Clock* clock_;
    std::atomic<Instant> at_;
  };

 protected:
  // The sleep of a `Deadline`. By default: sleeps until where the deadline
  // stands, and again while it has moved on meanwhile.
  virtual asio::awaitable<bool> sleep_on(const Deadline& deadline);
  // Told after every move of a deadline; nothing by default.
  virtual void deadline_moved(const Deadline& deadline);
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
//
// A sleeper on a `Deadline` is listed at the deadline as it stands: a move is
// seen at once by `sleepers_at` and `wait_for_sleeper_at`, so a test can wait
// for the moved deadline before it moves the clock.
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

 protected:
  asio::awaitable<bool> sleep_on(const Deadline& deadline) override;
  void deadline_moved(const Deadline& deadline) override;

 private:
  struct Wake;
  asio::awaitable<bool> wait_listed(asio::any_io_executor executor, Instant deadline, const Deadline* moving);
  struct Sleeper {
    Instant deadline;
    std::shared_ptr<Wake> wake;
    const Deadline* moving = nullptr;  // set: `deadline` follows it
  };
  std::size_t count_at(Instant deadline) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable listed_;
  Instant now_;
  WallTime wall_;
  std::vector<Sleeper> sleepers_;
};

}  // namespace runtime
