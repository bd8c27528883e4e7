#pragma once

// A one-time value that any number of coroutines, on any thread, wait for.
// It is set at most once; every waiter, those already waiting and those that
// come later, gets the same shared value. It may also end without a value
// (its producer went away), which wakes every waiter with nothing.
//
//   auto cell = std::make_shared<runtime::Broadcast<Result>>(executor);
//   // producer:  cell->set(result);  or, when it gives up, cell->close();
//   // any waiter: auto got = co_await cell->wait_until(clock, deadline);
//
// The wake-up is a closed concurrent channel: closing wakes every receiver
// blocked on it at once, and a receive that starts afterwards completes at
// once, so no waiter can miss the moment. The value sits behind a mutex held
// only to read or store the pointer, never across a wait.

#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "runtime/clock.hpp"
#include "runtime/on_strand.hpp"

namespace runtime {

namespace asio = boost::asio;

template <class T>
class Broadcast {
 public:
  using Value = std::shared_ptr<const T>;

  // How a bounded wait ended.
  enum class Outcome { value, ended, timed_out };
  struct Awaited {
    Outcome outcome = Outcome::ended;
    Value value;  // set only for Outcome::value
  };

  explicit Broadcast(asio::any_io_executor executor) : wake_(std::move(executor), 0) {}
  Broadcast(const Broadcast&) = delete;
  Broadcast& operator=(const Broadcast&) = delete;
  ~Broadcast() { wake_.close(); }

  // Stores `value` and wakes every waiter. False, and nothing changes, when
  // a value was stored before or the cell has ended.
  bool set(T value) {
    {
      std::lock_guard lock(mutex_);
      if (done_) return false;
      value_ = std::make_shared<const T>(std::move(value));
      done_ = true;
    }
    wake_.close();
    return true;
  }

  // Ends the cell without a value, unless it holds one already; wakes every
  // waiter. Calling it again, or after `set`, changes nothing.
  void close() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.close();
  }

  // The value when one is stored, without waiting; nullptr otherwise.
  Value peek() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  // True once the value is stored or the cell has ended.
  bool done() const {
    std::lock_guard lock(mutex_);
    return done_;
  }

  // Waits until the value is stored (answers it) or the cell ends (answers
  // nullptr). A cancelled wait answers nullptr as well.
  asio::awaitable<Value> wait() {
    if (!done()) co_await wake_.async_receive(asio::as_tuple(asio::use_awaitable));
    co_return peek();
  }

  // As `wait`, but no later than `deadline` on `clock`.
  asio::awaitable<Awaited> wait_until(Clock& clock, Clock::Instant deadline) {
    if (!done()) {
      // The wake-up and the sleep race on a strand (see on_strand.hpp).
      co_await on_strand(race(clock, deadline));
    }
    // The value may have come in the same moment the time ran out: it wins.
    std::lock_guard lock(mutex_);
    if (value_) co_return Awaited{Outcome::value, value_};
    if (done_) co_return Awaited{Outcome::ended, nullptr};
    co_return Awaited{Outcome::timed_out, nullptr};
  }

 private:
  // Ends when the cell is done or the clock reaches `deadline`, whichever
  // comes first. Runs on a strand (see wait_until).
  asio::awaitable<void> race(Clock& clock, Clock::Instant deadline) {
    using namespace asio::experimental::awaitable_operators;
    co_await (wake_.async_receive(asio::as_tuple(asio::use_awaitable)) || clock.sleep_until(deadline));
  }

  mutable std::mutex mutex_;
  Value value_;
  bool done_ = false;
  // Never carries an item: it is only ever closed, which is the wake-up.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> wake_;
};

}  // namespace runtime
