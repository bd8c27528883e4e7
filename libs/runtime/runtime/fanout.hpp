#pragma once

// `Fanout<T>`: a broadcast of items to every receiver, through a ring of a
// fixed number of slots.
//
// Each receiver keeps its own cursor into the ring: it gets every item sent
// after it subscribed, in order, unless it falls more than the ring's
// length behind; then the oldest items it missed are gone, and its next
// receive reports how many were lost before going on with the oldest item
// still held. A slow receiver never holds the sender back.
//
// `send` answers false and keeps nothing when no receiver exists. Closing
// (`close`, or dropping the sender) lets receivers take what is left and
// then answer `closed`. Waiting (`ready`) never takes an item, so a
// cancelled wait loses nothing. A receiver that finds nothing new
// (`take_all`, `pending`) compares its cursor with the count sent without
// taking the lock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "runtime/followed.hpp"

namespace runtime {

namespace asio = boost::asio;

template <class T>
class Fanout {
  struct Shared : detail::Followed {
    Shared(asio::any_io_executor executor, std::size_t capacity)
        : detail::Followed(std::move(executor)), ring(capacity) {}

    std::vector<std::optional<T>> ring;
    // Items ever sent; the next goes to ring[sent % size]. Stored under the
    // lock (release) once its slot holds the item.
    std::atomic<std::uint64_t> sent{0};

    std::uint64_t sent_now() const { return sent.load(std::memory_order_relaxed); }
  };

 public:
  // What one receive found.
  enum class Status { item, empty, lagged, closed };
  struct Got {
    Status status = Status::empty;
    std::optional<T> item;   // for `item`
    std::uint64_t lost = 0;  // for `lagged`: items skipped
  };

  class Receiver : public detail::Follower<Shared> {
    using detail::Follower<Shared>::shared_;

   public:
    // Takes the next item without waiting. A receiver that fell behind
    // first gets `lagged` with the count lost, its cursor moved to the
    // oldest item held.
    Got try_receive() {
      std::lock_guard lock(shared_->mutex);
      const std::uint64_t size = shared_->ring.size();
      const std::uint64_t sent = shared_->sent_now();
      if (sent - next_ > size) {
        const std::uint64_t oldest = sent - size;
        Got got{Status::lagged, std::nullopt, oldest - next_};
        next_ = oldest;
        return got;
      }
      if (next_ == sent) return Got{shared_->closed ? Status::closed : Status::empty, std::nullopt, 0};
      Got got{Status::item, shared_->ring[next_ % size], 0};
      ++next_;
      return got;
    }

    // Takes every item waiting, oldest first, under one lock: `sink(item)`
    // for each (moved out of a copy of the ring's slot, which keeps its own).
    // Answers the items lost before the oldest one still held, as a receive
    // reports them first (0 when none were). `sink` must not touch the
    // fan-out. Nothing new is found without the lock.
    template <class Sink>
    std::uint64_t take_all(Sink&& sink) {
      if (!pending()) return 0;
      std::lock_guard lock(shared_->mutex);
      const std::uint64_t size = shared_->ring.size();
      const std::uint64_t sent = shared_->sent_now();
      std::uint64_t lost = 0;
      if (sent - next_ > size) {
        const std::uint64_t oldest = sent - size;
        lost = oldest - next_;
        next_ = oldest;
      }
      for (; next_ != sent; ++next_) sink(T(*shared_->ring[next_ % size]));
      return lost;
    }

    // `take_all` for a receiver that mostly wants the one item just sent:
    // when exactly one item waits (after any lost ones, skipped) and
    // `due(item)` answers true, that item is taken and answered by itself;
    // otherwise every waiting item goes to `sink` as `take_all` gives them
    // and nothing is answered. One lock, none when nothing is new. `due`
    // and `sink` must not touch the fan-out.
    template <class Due, class Sink>
    std::optional<T> take_due_or_all(Due&& due, Sink&& sink) {
      if (!pending()) return std::nullopt;
      std::lock_guard lock(shared_->mutex);
      const std::uint64_t size = shared_->ring.size();
      const std::uint64_t sent = shared_->sent_now();
      if (sent - next_ > size) next_ = sent - size;
      if (sent - next_ == 1) {
        const T& only = *shared_->ring[next_ % size];
        if (std::forward<Due>(due)(only)) {
          ++next_;
          return std::optional<T>(only);
        }
      }
      for (; next_ != sent; ++next_) sink(T(*shared_->ring[next_ % size]));
      return std::nullopt;
    }

    // Whether a receive would find an item or a loss. Takes no lock: the
    // count read carries the items sent before it.
    bool pending() const { return next_ != shared_->sent.load(std::memory_order_acquire); }

    // Waits until a receive would find something (true), or the fan-out is
    // closed with nothing left for this receiver (false). Takes nothing.
    // A cancelled wait answers false.
    asio::awaitable<bool> ready() {
      return shared_->wait_for([this] { return next_ != shared_->sent_now(); });
    }

    // The step of `ready` that does not wait, for a caller that waits in
    // its own frame (bound to a cancellation of its choosing): null when a
    // receive would find something or the fan-out is closed, else the
    // wake-up to wait on before asking again. Its wait
    // (`async_receive(asio::as_tuple(...))`) ends with `channel_closed`
    // once an item or the close comes, or with another error when
    // cancelled.
    using Round = std::shared_ptr<detail::Wake>;
    Round round() {
      bool closed = false;
      return shared_->round_unless([this] { return next_ != shared_->sent_now(); }, closed);
    }

   private:
    friend class Fanout;
    Receiver(std::shared_ptr<Shared> shared, std::uint64_t next)
        : detail::Follower<Shared>(std::move(shared)), next_(next) {}

    std::uint64_t next_ = 0;
  };

  Fanout(asio::any_io_executor executor, std::size_t capacity)
      : shared_(std::make_shared<Shared>(std::move(executor), capacity == 0 ? 1 : capacity)) {}
  Fanout(const Fanout&) = delete;
  Fanout& operator=(const Fanout&) = delete;
  ~Fanout() { close(); }

  // A receiver of the items sent from now on.
  Receiver subscribe() const {
    return Receiver(shared_, shared_->join([&] { return shared_->sent_now(); }));
  }

  // Puts the item in the ring for every receiver and wakes them; false,
  // and the item is dropped, when no receiver exists or the fan-out is
  // closed.
  bool send(T item) {
    return shared_->advance([&] {
      if (shared_->closed || shared_->receivers == 0) return false;
      const std::uint64_t sent = shared_->sent_now();
      shared_->ring[sent % shared_->ring.size()] = std::move(item);
      shared_->sent.store(sent + 1, std::memory_order_release);
      return true;
    });
  }

  std::size_t receivers() const { return shared_->count(); }
  std::size_t capacity() const { return shared_->ring.size(); }

  void close() { shared_->close(); }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace runtime
