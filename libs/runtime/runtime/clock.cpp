#include "runtime/clock.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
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

asio::awaitable<bool> ManualClock::sleep_until(Instant deadline) {
  auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                    asio::steady_timer::time_point::max());
  {
    std::lock_guard lock(mutex_);
    if (now_ >= deadline) co_return true;
    sleepers_.push_back(Sleeper{deadline, timer});
  }
  // However the wait ends (woken, cancelled, or the coroutine unwound because
  // it was cancelled before it got here), the sleeper leaves the list.
  struct Leave {
    ManualClock& clock;
    const std::shared_ptr<asio::steady_timer>& timer;
    ~Leave() {
      std::lock_guard lock(clock.mutex_);
      std::erase_if(clock.sleepers_, [&](const Sleeper& s) { return s.timer == timer; });
    }
  } leave{*this, timer};
  // The timer never expires by itself: advance() cancels it once the
  // deadline is reached; an outside cancellation ends the wait early.
  co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
  co_return now() >= deadline;
}

void ManualClock::advance(Duration d) {
  std::vector<std::shared_ptr<asio::steady_timer>> due;
  {
    std::lock_guard lock(mutex_);
    now_ += d;
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    for (const auto& s : sleepers_) {
      if (s.deadline <= now_) due.push_back(s.timer);
    }
  }
  for (auto& timer : due) {
    asio::post(timer->get_executor(), [timer] { timer->cancel(); });
  }
}

}  // namespace runtime
