#pragma once

// The waiting pieces the session objects' tasks share, for their sources
// only (this header holds Asio's channels):
//
// - `Wake`: a wake-up any thread may ring and one task at a time waits
//   for; rings while nobody waits are kept as one, so a task that checks
//   its state, then waits, never misses a ring that came in between.
// - `Pipe<T>`: a bounded first-in first-out queue between senders and one
//   receiver that, unlike a closed Asio channel, still hands out what it
//   holds once its sending side has closed. It rings the receiver's wake
//   on every item and on the close, and the sender's wake on every taken
//   item and when the receiver leaves.
// - `bounded`: one store call raced against a deadline on the clock (and,
//   when given, a stop wake). The call runs as a task of its own, so a call
//   that outlives its deadline is dropped (cancelled) without the caller
//   waiting for it to notice.

#include <atomic>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "morvane_objects/store.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui_contract/together.hpp"
#include "tessaline_web/session_objects/records.hpp"

namespace tessaline_web::session_objects::detail {

namespace asio = boost::asio;

class Wake {
 public:
  explicit Wake(asio::any_io_executor executor) : executor_(std::move(executor)) {}
  Wake(const Wake&) = delete;
  Wake& operator=(const Wake&) = delete;

  // Rings: wakes the task waiting now, or keeps the ring for the next wait.
  void ring() {
    std::shared_ptr<Signal> waiting;
    {
      std::lock_guard lock(mutex_);
      waiting = std::move(waiting_);
      if (!waiting) rung_ = true;
    }
    if (waiting) waiting->close();
  }

  // Waits for a ring (one kept from before counts). A wait that is
  // cancelled gives a ring that came meanwhile back for the next wait.
  asio::awaitable<void> wait() {
    std::shared_ptr<Signal> signal;
    {
      std::lock_guard lock(mutex_);
      if (rung_) {
        rung_ = false;
        co_return;
      }
      signal = std::make_shared<Signal>(executor_, 0);
      waiting_ = signal;
    }
    auto [ec] = co_await signal->async_receive(asio::as_tuple(asio::use_awaitable));
    std::lock_guard lock(mutex_);
    if (waiting_ == signal) {
      waiting_.reset();
    } else if (ec != asio::experimental::error::channel_closed) {
      rung_ = true;
    }
  }

 private:
  // Never carries an item: it is only ever closed, which is the wake-up
  // (as the runtime's one-time values and manual clock wake their waiters).
  using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  const asio::any_io_executor executor_;
  std::mutex mutex_;
  bool rung_ = false;
  std::shared_ptr<Signal> waiting_;
};

template <class T>
class Pipe {
 public:
  enum class Put { queued, full, gone };

  // `receiver` is rung for the receiver, `sender` for a sender that waits
  // for room or for the receiver to leave (none when senders never wait).
  Pipe(std::size_t capacity, std::shared_ptr<Wake> receiver, std::shared_ptr<Wake> sender = nullptr)
      : capacity_(capacity), receiver_(std::move(receiver)), sender_(std::move(sender)) {}

  // Queues without waiting: `full` at capacity, `gone` once the receiver
  // left or the sending side closed.
  Put try_put(T item) {
    {
      std::lock_guard lock(mutex_);
      if (left_ || closed_) return Put::gone;
      if (items_.size() >= capacity_) return Put::full;
      items_.push_back(std::move(item));
    }
    receiver_->ring();
    return Put::queued;
  }

  // Queues, waiting for room on the sender's wake; false once the receiver
  // left or the sending side closed.
  asio::awaitable<bool> put(T item) {
    for (;;) {
      switch (try_put(std::move(item))) {
        case Put::queued: co_return true;
        case Put::gone: co_return false;
        case Put::full: break;
      }
      co_await sender_->wait();
    }
  }

  // The next item without waiting.
  std::optional<T> try_take() {
    std::optional<T> out;
    {
      std::lock_guard lock(mutex_);
      if (items_.empty()) return out;
      out.emplace(std::move(items_.front()));
      items_.pop_front();
    }
    if (sender_) sender_->ring();
    return out;
  }

  // The next item, waiting on the receiver's wake; nothing once the sending
  // side closed and every item was taken.
  asio::awaitable<std::optional<T>> take() {
    for (;;) {
      if (auto item = try_take()) co_return item;
      if (finished()) co_return std::nullopt;
      co_await receiver_->wait();
    }
  }

  // The sending side is done: the receiver takes what is left, then ends.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    receiver_->ring();
  }
  // The receiver is gone: later puts fail and what is queued is dropped.
  void leave() {
    {
      std::lock_guard lock(mutex_);
      left_ = true;
      items_.clear();
    }
    if (sender_) sender_->ring();
  }

  bool finished() const {
    std::lock_guard lock(mutex_);
    return closed_ && items_.empty();
  }
  bool left() const {
    std::lock_guard lock(mutex_);
    return left_;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  const std::size_t capacity_;
  const std::shared_ptr<Wake> receiver_;
  const std::shared_ptr<Wake> sender_;
  mutable std::mutex mutex_;
  std::deque<T> items_;
  bool closed_ = false;
  bool left_ = false;
};

// The store's answer, or nothing when the deadline passed (or the stop
// wake rang) first. A deadline already past makes no call at all.
template <class T>
asio::awaitable<std::optional<morvane_objects::StoreResult<T>>> bounded(
    runtime::Clock& clock, runtime::Clock::Instant deadline, morvane_objects::SharedStore store,
    asio::awaitable<morvane_objects::StoreResult<T>> call, Wake* stop = nullptr) {
  using Result = morvane_objects::StoreResult<T>;
  if (clock.now() >= deadline) co_return std::nullopt;

  struct Cell {
    explicit Cell(asio::any_io_executor executor) : done(std::move(executor)) {}
    std::mutex mutex;
    std::optional<Result> result;
    Wake done;
  };
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto cell = std::make_shared<Cell>(executor);
  auto strand = asio::make_strand(executor);
  auto cancel = std::make_shared<asio::cancellation_signal>();
  auto run = [](std::shared_ptr<Cell> cell, morvane_objects::SharedStore store, asio::awaitable<Result> call)
      -> asio::awaitable<void> {
    std::optional<Result> answer;
    try {
      answer.emplace(co_await std::move(call));
    } catch (const std::exception&) {
      // A store that throws answers as an unavailable one.
      answer.emplace(std::unexpected(morvane_objects::StoreError{
          morvane_objects::StoreError::Unavailable{"The object store failed.", "unavailable; cause: a throw"}}));
    }
    store.reset();
    {
      std::lock_guard lock(cell->mutex);
      cell->result = std::move(answer);
    }
    cell->done.ring();
  };
  // The completion handler keeps the signal alive until the call's task has
  // ended: the task clears its slot as it finishes.
  asio::co_spawn(strand,
                 run(cell, std::move(store), std::move(call)),
                 asio::bind_cancellation_slot(cancel->slot(), [cancel](const std::exception_ptr&) {}));

  if (stop != nullptr) {
    co_await tessaline_ui_contract::together::any_of(cell->done.wait(), clock.sleep_until(deadline), stop->wait());
  } else {
    co_await tessaline_ui_contract::together::any_of(cell->done.wait(), clock.sleep_until(deadline));
  }
  {
    std::lock_guard lock(cell->mutex);
    if (cell->result) co_return std::move(cell->result);
  }
  asio::post(strand, [cancel] { cancel->emit(asio::cancellation_type::terminal); });
  co_return std::nullopt;
}

// The command queue between the front and its writer.
struct Queue {
  explicit Queue(asio::any_io_executor executor, std::size_t capacity)
      : wake(std::make_shared<Wake>(std::move(executor))), pipe(capacity, wake) {}
  std::shared_ptr<Wake> wake;
  Pipe<Command> pipe;
};

// What the front and its writer share about closing.
struct Control {
  std::atomic<bool> closed{false};
  mutable std::mutex mutex;
  std::optional<runtime::Clock::Instant> stop;

  std::optional<runtime::Clock::Instant> stop_at() const {
    std::lock_guard lock(mutex);
    return stop;
  }
};

}  // namespace tessaline_web::session_objects::detail
