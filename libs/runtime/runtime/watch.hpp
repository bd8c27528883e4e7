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
// The version is written under the lock and read without it where a
// receiver only compares it with the one it saw (`mark_seen`,
// `has_changed`): a version read so carries every change made before it.
//
// The sender learns how many receivers are left (`receivers`), and closing
// the watch (`close`, or dropping the sender) wakes every waiter with
// false. The value stays readable after the close.
//
//   runtime::Watch<std::uint64_t> changes(executor, 0);
//   auto seen = changes.subscribe();
//   changes.modify([](std::uint64_t& n) { ++n; return true; });
//   bool more = co_await seen.changed();  // true: a change came

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "runtime/followed.hpp"

namespace runtime {

namespace asio = boost::asio;

template <class T>
class Watch {
  struct Shared : detail::Followed {
    Shared(asio::any_io_executor executor, T initial)
        : detail::Followed(std::move(executor)), value(std::move(initial)) {}

    T value;
    // Stored under the lock (release); loaded under it or, to compare, by
    // itself (acquire).
    std::atomic<std::uint64_t> version{0};

    std::uint64_t version_now() const { return version.load(std::memory_order_acquire); }
  };

 public:
  class Receiver : public detail::Follower<Shared> {
    using detail::Follower<Shared>::shared_;

   public:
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
    // Takes the current version as seen. Takes no lock: the version read
    // carries every change made before it, so a read of the state after it
    // sees them, and a wait after it sees any later change.
    void mark_seen() { seen_ = shared_->version_now(); }
    // Whether the version moved past the one seen.
    bool has_changed() const { return shared_->version_now() != seen_; }
    bool closed() const {
      std::lock_guard lock(shared_->mutex);
      return shared_->closed;
    }

    // Waits until the version moves past the one seen and takes the new
    // one as seen (true), or until the watch is closed with no change left
    // unseen (false). A cancelled wait answers false.
    asio::awaitable<bool> changed() {
      return shared_->wait_for([this] { return take_change(); });
    }

    // The step of `changed` that does not wait: takes a change past the
    // one seen as seen (`Ready::changed`), or finds the watch closed with
    // none unseen (`Ready::closed`), or else hands over the wake-up to wait
    // on (`Ready::wait`, in `round`) before asking again. For a caller
    // that waits in its own frame, without `changed`'s.
    // Its wait (`async_receive(asio::as_tuple(...))`) ends once a change
    // or the close comes, failing with `channel_closed`, or when cancelled,
    // with another error.
    using Round = std::shared_ptr<detail::Wake>;
    enum class Ready { changed, closed, wait };
    Ready poll(Round& round) {
      bool closed = false;
      round = shared_->round_unless([this] { return take_change(); }, closed);
      if (round) return Ready::wait;
      return closed ? Ready::closed : Ready::changed;
    }

    // `poll` and the wait on its round in one hold of the watch's lock,
    // for a caller that waits on behalf of a handler of its own: takes a
    // change past the one seen as seen (`Ready::changed`), or finds the
    // watch closed with none unseen (`Ready::closed`); in either case
    // `make` is not called. Otherwise the handler `make()` gives is
    // listed on the round (`Ready::wait`): it is called on `executor` with
    // `channel_closed` once a change or the close comes, or with
    // `channel_cancelled` when `cancel` fires first.
    template <class Make>
    Ready wait_as(const asio::any_io_executor& executor, asio::cancellation_slot cancel, Make&& make) {
      using Listed = detail::Followed::Listed;
      const Listed listed =
          shared_->list_unless([this] { return take_change(); }, executor, cancel, std::forward<Make>(make));
      if (listed == Listed::waiting) return Ready::wait;
      return listed == Listed::closed ? Ready::closed : Ready::changed;
    }

   private:
    friend class Watch;
    Receiver(std::shared_ptr<Shared> shared, std::uint64_t seen)
        : detail::Follower<Shared>(std::move(shared)), seen_(seen) {}

    // Under the lock: takes a version past the one seen as seen.
    bool take_change() {
      const std::uint64_t now = shared_->version.load(std::memory_order_relaxed);
      if (now == seen_) return false;
      seen_ = now;
      return true;
    }

    std::uint64_t seen_ = 0;
  };

  Watch(asio::any_io_executor executor, T initial)
      : shared_(std::make_shared<Shared>(std::move(executor), std::move(initial))) {}
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch() { close(); }

  // A receiver that has seen the current version.
  Receiver subscribe() const {
    return Receiver(shared_, shared_->join([&] { return shared_->version.load(std::memory_order_relaxed); }));
  }

  // Calls `change` with the value under the lock; when it answers true the
  // version goes up by one and every waiting receiver wakes. Answers what
  // `change` answered. Changes after the close are made but wake nobody.
  template <class F>
  bool modify(F&& change) {
    return shared_->advance([&] {
      if (!std::forward<F>(change)(shared_->value)) return false;
      shared_->version.store(shared_->version.load(std::memory_order_relaxed) + 1, std::memory_order_release);
      return true;
    });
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
  std::uint64_t version() const { return shared_->version_now(); }
  // Receivers alive now.
  std::size_t receivers() const { return shared_->count(); }

  // Wakes every waiter; waits from now on answer false once no change is
  // left unseen. Calling it again changes nothing.
  void close() { shared_->close(); }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace runtime
