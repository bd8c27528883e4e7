#include "runtime/clock.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace runtime {

asio::awaitable<bool> SystemClock::sleep_until(Instant deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

ManualClock::ManualClock()
    // A fixed, recognisable start so that test output is stable.
    : now_(Instant{} + std::chrono::hours(1)),
      wall_(WallTime{} + std::chrono::seconds(1'700'000'000)) {}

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

// A channel that never carries an item, only closed. Closing it wakes a
// receive under way and makes every later receive complete at once, so a
// wake-up that comes before the sleeper has started to wait is not lost (as
// cancelling a timer whose wait has not started yet would be).
struct ManualClock::Wake {
  explicit Wake(const asio::any_io_executor& executor) : channel(executor, 0) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code)> channel;
};

asio::awaitable<bool> ManualClock::sleep_until(Instant deadline) {
  auto wake = std::make_shared<Wake>(co_await asio::this_coro::executor);
  {
    std::lock_guard lock(mutex_);
    if (now_ >= deadline) co_return true;
    sleepers_.push_back(Sleeper{deadline, wake});
  }
  // However the wait ends (woken, cancelled, or the coroutine unwound because
  // it was cancelled before it got here), the sleeper leaves the list.
  struct Leave {
    ManualClock& clock;
    const std::shared_ptr<Wake>& wake;
    ~Leave() {
      std::lock_guard lock(clock.mutex_);
      std::erase_if(clock.sleepers_, [&](const Sleeper& s) { return s.wake == wake; });
    }
  } leave{*this, wake};
  // The channel is closed by advance() once the deadline is reached; an
  // outside cancellation ends the wait early.
  co_await wake->channel.async_receive(asio::as_tuple(asio::use_awaitable));
  co_return now() >= deadline;
}

void ManualClock::advance(Duration d) {
  std::vector<std::shared_ptr<Wake>> due;
  {
    std::lock_guard lock(mutex_);
    now_ += d;
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    for (const auto& s : sleepers_) {
      if (s.deadline <= now_) due.push_back(s.wake);
    }
  }
  // The waiter's completion runs on its own executor.
  for (auto& wake : due) wake->channel.close();
}

}  // namespace runtime
