/*
 * Turns one request into a cancellation posted to each live listener's own executor. The mutex
 * orders listen() against request(): a listener is either in the list that request() takes or
 * refused with null.
 */
#include "runtime/stop.hpp"

#include <algorithm>

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/post.hpp>

namespace runtime {

void Stop::Listener::stop() {
  stopped_ = true;
  if (waiting_) cancel_.emit(asio::cancellation_type::terminal);
}

void Stop::request() {
  std::vector<std::weak_ptr<Listener>> listeners;
  {
    std::lock_guard lock(mutex_);
    if (requested_) return;
    requested_ = true;
    // Taken out whole, so the posting below runs without the lock.
    listeners.swap(listeners_);
  }
  for (const auto& weak : listeners) {
    if (auto listener = weak.lock()) {
      // Posted, never run in place: the listener's own step may be under
      // way on another thread, or be this caller's.
      asio::post(listener->executor(), [listener] { listener->stop(); });
    }
  }
}

bool Stop::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

std::shared_ptr<Stop::Listener> Stop::listen(asio::any_io_executor executor) {
  auto listener = std::make_shared<Listener>(std::move(executor));
  std::lock_guard lock(mutex_);
  if (requested_) return nullptr;
  if (listeners_.size() >= prune_at_) {
    std::erase_if(listeners_, [](const std::weak_ptr<Listener>& weak) { return weak.expired(); });
    // Doubling spreads the cost of sweeps: 100 listeners left put the next one at 200 entries, 10
    // left at 64.
    prune_at_ = std::max<std::size_t>(64, 2 * listeners_.size());
  }
  listeners_.push_back(listener);
  return listener;
}

}  // namespace runtime
