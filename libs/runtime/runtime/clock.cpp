#include "runtime/clock.hpp"

#include <algorithm>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace runtime {

asio::awaitable<bool> SystemClock::sleep_until(Instant deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

asio::awaitable<bool> Clock::sleep_on(const Deadline& deadline) {
  for (;;) {
    // Awaited on a line of its own: with the await inside the condition,
    // g++ 12 read the reference parameter from a broken frame (a crash).
    const Instant at = deadline.at();
    const bool reached = co_await sleep_until(at);
    if (!reached) co_return false;
    if (now() >= deadline.at()) co_return true;
  }
}

void Clock::deadline_moved(const Deadline&) {}

ManualClock::ManualClock()
    // A fixed, recognisable start so that test output is stable.
    : now_(Instant{} + std::chrono::hours(1)), wall_(WallTime{} + std::chrono::seconds(1'700'000'000)) {}

Clock::Instant ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

Clock::WallTime ManualClock::wall_now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_.size();
}

std::size_t ManualClock::count_at(Instant deadline) const {
  return static_cast<std::size_t>(
      std::count_if(sleepers_.begin(), sleepers_.end(), [&](const Sleeper& s) { return s.deadline == deadline; }));
}

std::size_t ManualClock::sleepers_at(Instant deadline) const {
  std::lock_guard lock(mutex_);
  return count_at(deadline);
}

bool ManualClock::wait_for_sleeper_at(Instant deadline, std::size_t count) const {
  std::unique_lock lock(mutex_);
  return listed_.wait_for(lock, std::chrono::seconds(30), [&] { return count_at(deadline) >= count; });
}

// A sleeper's own wake-up: a channel that never carries an item and is only
// ever closed. A receive that starts after the close completes at once.
struct ManualClock::Wake {
  explicit Wake(asio::any_io_executor executor) : channel(std::move(executor), 0) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code)> channel;
};

// One listed wait for `deadline`: true once the clock has woken it (or the
// time had come already), false when it was cancelled from outside. However
// the wait ends (woken, cancelled, or the coroutine unwound because it was
// cancelled before it got here), the sleeper leaves the list; one that the
// clock woke has left it already.
asio::awaitable<bool> ManualClock::wait_listed(asio::any_io_executor executor, Instant deadline,
                                               const Deadline* moving) {
  auto wake = std::make_shared<Wake>(std::move(executor));
  {
    std::lock_guard lock(mutex_);
    if (now_ >= deadline) co_return true;
    sleepers_.push_back(Sleeper{deadline, wake, moving});
  }
  listed_.notify_all();
  struct Leave {
    ManualClock& clock;
    const std::shared_ptr<Wake>& wake;
    ~Leave() {
      std::lock_guard lock(clock.mutex_);
      std::erase_if(clock.sleepers_, [&](const Sleeper& s) { return s.wake == wake; });
    }
  } leave{*this, wake};
  auto [ec] = co_await wake->channel.async_receive(asio::as_tuple(asio::use_awaitable));
  co_return ec == asio::experimental::error::channel_closed;
}

asio::awaitable<bool> ManualClock::sleep_until(Instant deadline) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  if (co_await wait_listed(executor, deadline, nullptr)) co_return true;
  // Cancelled from outside: the deadline may still have come meanwhile.
  co_return now() >= deadline;
}

asio::awaitable<bool> ManualClock::sleep_on(const Deadline& deadline) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  for (;;) {
    const bool woken = co_await wait_listed(executor, deadline.at(), &deadline);
    if (!woken || now() >= deadline.at()) co_return now() >= deadline.at();
    // Woken as the clock passed where the deadline had stood, which has
    // moved on since: the sleep goes on.
  }
}

void ManualClock::deadline_moved(const Deadline& deadline) {
  std::vector<std::shared_ptr<Wake>> due;
  {
    std::lock_guard lock(mutex_);
    const Instant at = deadline.at();
    std::erase_if(sleepers_, [&](Sleeper& s) {
      if (s.moving != &deadline) return false;
      s.deadline = at;
      if (at > now_) return false;
      due.push_back(s.wake);
      return true;
    });
  }
  listed_.notify_all();
  for (auto& wake : due) wake->channel.close();
}

void ManualClock::advance(Duration d) {
  std::vector<std::shared_ptr<Wake>> due;
  {
    std::lock_guard lock(mutex_);
    now_ += d;
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    std::erase_if(sleepers_, [&](const Sleeper& s) {
      if (s.deadline > now_) return false;
      due.push_back(s.wake);
      return true;
    });
  }
  // Closed outside the lock: a sleeper may resume on this very thread (when
  // it runs the sleeper's executor) and ask the clock the time.
  for (auto& wake : due) wake->channel.close();
}

}  // namespace runtime
