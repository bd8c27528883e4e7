#pragma once

// What the watch value and the fan-out share: one sender's state that any
// number of receivers follow. The state sits under one lock with a closed
// flag, the count of receivers alive and the current round's wake-up
// (`wake.hpp`: `Wake`, which resumes the waiters of one event loop in one
// posted run). A change made under the lock (`advance`) closes the round,
// which wakes every receiver waiting on it; a receiver waits (`wait_for`)
// until a test of its own, made under the lock, answers true.
//
// `Follower` is a receiver's membership: counted from `join` until it is
// dropped, moved with its receiver.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/wake.hpp"

namespace runtime::detail {

struct Followed {
  explicit Followed(asio::any_io_executor executor)
      : executor(std::move(executor)),
        guard(std::make_shared<std::mutex>()),
        mutex(*guard),
        wake(Wake::make(this->executor, guard)) {}

  const asio::any_io_executor executor;
  // The one lock of the state, shared with each round's wake-up, which
  // lists its waiters under it: a receiver tests its state and lists its
  // wait in one hold of the lock (`list_unless`).
  const std::shared_ptr<std::mutex> guard;
  std::mutex& mutex;
  bool closed = false;
  std::size_t receivers = 0;
  std::shared_ptr<Wake> wake;

  // Calls `change` under the lock; when it answers true the round ends
  // (once the lock is let go), which wakes every waiter. Answers what
  // `change` answered.
  template <class F>
  bool advance(F&& change) {
    std::shared_ptr<Wake> old;
    {
      std::lock_guard lock(mutex);
      if (!std::forward<F>(change)()) return false;
      old = std::exchange(wake, Wake::make(executor, guard));
    }
    old->close();
    return true;
  }

  // Wakes every waiter; from then on a wait whose test fails answers
  // false. Calling it again changes nothing.
  void close() {
    advance([&] { return !std::exchange(closed, true); });
  }

  std::size_t count() const {
    std::lock_guard lock(mutex);
    return receivers;
  }

  // Counts one receiver more and answers `cursor()`, both under the lock.
  template <class F>
  auto join(F&& cursor) {
    std::lock_guard lock(mutex);
    ++receivers;
    return std::forward<F>(cursor)();
  }

  // The wake-up to wait on when `ready()`, called under the lock, answers
  // false and the state is open; null otherwise (`ready()` true, or closed:
  // `closed` says which). A caller waiting itself (no coroutine of its
  // own, as `wait_for` is) calls it again once the wake-up comes.
  template <class F>
  std::shared_ptr<Wake> round_unless(F&& ready, bool& closed_now) {
    std::lock_guard lock(mutex);
    closed_now = false;
    if (std::forward<F>(ready)()) return nullptr;
    if (closed) {
      closed_now = true;
      return nullptr;
    }
    return wake;
  }

  // What `list_unless` did.
  enum class Listed : std::uint8_t { ready, closed, waiting };

  // `round_unless` and the wait on its round in one hold of the lock:
  // `ready`, when `ready()` answers true (the handler `make` would give
  // is not made); `closed`, when the state is closed; else the handler
  // `make()` gives is listed on the round (`waiting`), called with
  // `channel_closed` on `executor` once the round ends, or with
  // `channel_cancelled` when `cancel` fires first.
  template <class F, class Make>
  Listed list_unless(F&& ready, const asio::any_io_executor& executor, asio::cancellation_slot cancel, Make&& make) {
    Wake::Group* fresh = nullptr;
    std::shared_ptr<Wake> round;
    {
      std::lock_guard lock(mutex);
      if (std::forward<F>(ready)()) return Listed::ready;
      if (closed) return Listed::closed;
      fresh = wake->list_locked(executor, cancel, std::forward<Make>(make));
      // A new group's receive starts once the lock is let go; the round
      // may be ended and dropped by then, so the group holds it.
      if (fresh) round = wake;
    }
    if (fresh) round->start_group(fresh);
    return Listed::waiting;
  }

  // Waits until `ready()`, called under the lock, answers true (true), or
  // until the state is closed with `ready()` false (false). A cancelled
  // wait answers false.
  template <class F>
  asio::awaitable<bool> wait_for(F ready) {
    for (;;) {
      std::shared_ptr<Wake> round;
      {
        std::lock_guard lock(mutex);
        if (ready()) co_return true;
        if (closed) co_return false;
        round = wake;
      }
      // Deferred: the wait takes no coroutine frame of its own.
      auto [ec] = co_await round->async_receive(asio::as_tuple(asio::deferred));
      if (ec && ec != asio::experimental::error::channel_closed) co_return false;
    }
  }
};

// A receiver's hold on the state it follows: it leaves the count when
// dropped or assigned over. A moved-from one holds nothing.
template <class Shared>
class Follower {
 public:
  Follower(Follower&& other) noexcept : shared_(std::move(other.shared_)) {}
  Follower& operator=(Follower&& other) noexcept {
    if (this != &other) {
      leave();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  Follower(const Follower&) = delete;
  Follower& operator=(const Follower&) = delete;
  ~Follower() { leave(); }

 protected:
  // `shared` has counted this receiver already (`Followed::join`).
  explicit Follower(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  std::shared_ptr<Shared> shared_;

 private:
  void leave() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    --shared_->receivers;
  }
};

}  // namespace runtime::detail
