#pragma once

// Time as the runtime hands it out. Code that waits or measures asks a Clock,
// so tests of long lifetimes run on a ManualClock instead of sleeping.

#include <chrono>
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
// their deadline (on their own executor), however close to the advance they
// started to wait.
class ManualClock final : public Clock {
 public:
  ManualClock();

  Instant now() const override;
  WallTime wall_now() const override;
  asio::awaitable<bool> sleep_until(Instant deadline) override;

  void advance(Duration d);
  // Number of coroutines waiting on this clock.
  std::size_t sleepers() const;

 private:
  // What a sleeper waits on: closed once to wake it (clock.cpp).
  struct Wake;
  struct Sleeper {
    Instant deadline;
    std::shared_ptr<Wake> wake;
  };

  mutable std::mutex mutex_;
  Instant now_;
  WallTime wall_;
  std::vector<Sleeper> sleepers_;
};

}  // namespace runtime
