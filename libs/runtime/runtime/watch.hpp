#pragma once

// `Watch<T>`: a value with a version that any number of receivers follow.
//
// The sender changes the value under the watch's lock (`modify`); a change
// raises the version by one and wakes every receiver waiting for one. A
// receiver remembers the version it has seen: `changed` answers at once
// when the version moved past it, otherwise it waits for the next change.
// Marking the version seen before reading the state, then waiting, misses
// no change made in between.
//
// The sender learns how many receivers are left (`receivers`), and closing
// the watch (`close`, or dropping the sender) wakes every waiter with
// false. The value stays readable after the close.
//
//   runtime::Watch<std::uint64_t> changes(executor, 0);
//   auto seen = changes.subscribe();
//   changes.modify([](std::uint64_t& n) { ++n; return true; });
//   bool more = co_await seen.changed();  // true: a change came

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "runtime/wake.hpp"

namespace runtime {

namespace asio = boost::asio;

template <class T>
class Watch {
  struct Shared {
    Shared(asio::any_io_executor executor, T initial)
        : executor(std::move(executor)), value(std::move(initial)), wake(detail::new_wake(this->executor)) {}

    const asio::any_io_executor executor;
    mutable std::mutex mutex;
    T value;
    std::uint64_t version = 0;
    bool closed = false;
    std::size_t receivers = 0;
    std::shared_ptr<detail::WakeChannel> wake;

    // Under `mutex`: the current round's channel is closed and replaced.
    std::shared_ptr<detail::WakeChannel> next_round() {
      auto old = std::move(wake);
      wake = detail::new_wake(executor);
      return old;
    }
  };

 public:
  class Receiver {
   public:
    Receiver(Receiver&& other) noexcept : shared_(std::move(other.shared_)), seen_(other.seen_) {}
    Receiver& operator=(Receiver&& other) noexcept {
      if (this != &other) {
        leave();
        shared_ = std::move(other.shared_);
        seen_ = other.seen_;
      }
      return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { leave(); }

    // A copy of the value as it stands.
    T get() const {
      std::lock_guard lock(shared_->mutex);
      return shared_->value;
    }
    // Calls `read` with the value under the watch's lock.
    template <class F>
    decltype(auto) read(F&& read) const {
      std::lock_guard lock(shared_->mutex);
      return std::forward<F>(read)(std::as_const(shared_->value));
    }
    // Takes the current version as seen.
    void mark_seen() {
      std::lock_guard lock(shared_->mutex);
      seen_ = shared_->version;
    }
    // Whether the version moved past the one seen.
    bool has_changed() const {
      std::lock_guard lock(shared_->mutex);
      return shared_->version != seen_;
    }
    bool closed() const {
      std::lock_guard lock(shared_->mutex);
      return shared_->closed;
    }

    // Waits until the version moves past the one seen and takes the new
    // one as seen (true), or until the watch is closed with no change left
    // unseen (false). A cancelled wait answers false.
    asio::awaitable<bool> changed() {
      for (;;) {
        std::shared_ptr<detail::WakeChannel> wake;
        {
          std::lock_guard lock(shared_->mutex);
          if (shared_->version != seen_) {
            seen_ = shared_->version;
            co_return true;
          }
          if (shared_->closed) co_return false;
          wake = shared_->wake;
        }
        auto [ec] = co_await wake->async_receive(asio::as_tuple(asio::use_awaitable));
        if (ec && ec != asio::experimental::error::channel_closed) co_return false;
      }
    }

   private:
    friend class Watch;
    Receiver(std::shared_ptr<Shared> shared, std::uint64_t seen) : shared_(std::move(shared)), seen_(seen) {}
    void leave() {
      if (!shared_) return;
      std::lock_guard lock(shared_->mutex);
      --shared_->receivers;
    }

    std::shared_ptr<Shared> shared_;
    std::uint64_t seen_ = 0;
  };

  Watch(asio::any_io_executor executor, T initial)
      : shared_(std::make_shared<Shared>(std::move(executor), std::move(initial))) {}
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch() { close(); }

  // A receiver that has seen the current version.
  Receiver subscribe() const {
    std::lock_guard lock(shared_->mutex);
    ++shared_->receivers;
    return Receiver(shared_, shared_->version);
  }

  // Calls `change` with the value under the lock; when it answers true the
  // version goes up by one and every waiting receiver wakes. Answers what
  // `change` answered. Changes after the close are made but wake nobody.
  template <class F>
  bool modify(F&& change) {
    std::shared_ptr<detail::WakeChannel> old;
    {
      std::lock_guard lock(shared_->mutex);
      if (!std::forward<F>(change)(shared_->value)) return false;
      ++shared_->version;
      old = shared_->next_round();
    }
    old->close();
    return true;
  }
  // Replaces the value and wakes every receiver.
  void send(T value) {
    modify([&](T& slot) {
      slot = std::move(value);
      return true;
    });
  }

  T get() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->value;
  }
  std::uint64_t version() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->version;
  }
  // Receivers alive now.
  std::size_t receivers() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->receivers;
  }

  // Wakes every waiter; waits from now on answer false once no change is
  // left unseen. Calling it again changes nothing.
  void close() {
    std::shared_ptr<detail::WakeChannel> old;
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->closed) return;
      shared_->closed = true;
      old = shared_->next_round();
    }
    old->close();
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace runtime
