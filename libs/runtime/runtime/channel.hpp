#pragma once

// A bounded channel that hands items from producers to one consumer across
// threads. A producer waits while the channel is full and learns when the
// receiver is gone (the channel closed), so it can stop.
//
// Asio's buffered channel (Boost 1.81) takes itself for full once a receive
// that waited on it empty is cancelled, until the next receive comes: its
// `try_send` then refuses an item there is room for. The channel counts the
// items it holds, and an item refused with room to spare is queued as a
// waiting send, which the next receive takes before anything sent after it.

#include <atomic>
#include <cstddef>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace runtime {

namespace asio = boost::asio;

template <class T>
class Channel {
 public:
  Channel(asio::any_io_executor executor, std::size_t capacity)
      : inner_(std::move(executor), capacity), capacity_(capacity) {}

  // Waits for room; false once the channel is closed.
  asio::awaitable<bool> send(T item) {
    ++held_;
    auto [ec] =
        co_await inner_.async_send(boost::system::error_code{}, std::move(item), asio::as_tuple(asio::use_awaitable));
    co_return !ec;
  }

  // Sends without waiting; false when full or closed.
  bool try_send(T item) {
    // Counted first, so that a receive taking the item at once never
    // finds the count below it. A refused item is left untouched.
    ++held_;
    if (inner_.try_send(boost::system::error_code{}, std::move(item))) return true;
    if (!inner_.is_open() || held_.load() > capacity_) {
      --held_;
      return false;
    }
    // Fails only once the channel is closed, when the count no longer
    // matters.
    inner_.async_send(boost::system::error_code{}, std::move(item), [](boost::system::error_code) {});
    return true;
  }

  // The next item, or nothing once the channel is closed and drained.
  asio::awaitable<std::optional<T>> receive() {
    auto [ec, item] = co_await inner_.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::nullopt;
    --held_;
    co_return std::optional<T>(std::move(item));
  }

  // The same, ended by an emission on `cancel` rather than by the calling
  // coroutine's cancellation. A cancelled receive takes no item.
  asio::awaitable<std::optional<T>> receive(asio::cancellation_slot cancel) {
    auto [ec, item] =
        co_await inner_.async_receive(asio::bind_cancellation_slot(cancel, asio::as_tuple(asio::use_awaitable)));
    if (ec) co_return std::nullopt;
    --held_;
    co_return std::optional<T>(std::move(item));
  }

  // Ends the channel: waiting senders and receivers resume with a failure.
  void close() {
    inner_.cancel();  // senders still waiting for room resume with a failure
    inner_.close();
  }
  bool is_open() const { return inner_.is_open(); }
  // Whether a receive would answer without waiting.
  bool ready() const { return const_cast<Inner&>(inner_).ready(); }

 private:
  using Inner = asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;
  Inner inner_;
  std::size_t capacity_;
  // Items sent and not yet received, those queued as waiting sends included.
  std::atomic<std::size_t> held_{0};
};

}  // namespace runtime
