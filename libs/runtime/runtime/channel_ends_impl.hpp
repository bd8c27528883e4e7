#pragma once

// The definitions of `channel_ends.hpp`, for the one source that
// instantiates the ends of an item type.

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "runtime/channel.hpp"
#include "runtime/channel_ends.hpp"
#include "runtime/wake.hpp"

namespace runtime {

namespace detail {

// The items, then the end marker (nothing): closing the channel itself
// would drop items still queued, so the sender ends with the marker and
// only the receiver closes it. `gone` is closed, never sent on, when the
// receiver goes, which wakes every wait for that at once.
template <class T>
struct EndsQueue {
  EndsQueue(asio::any_io_executor executor, std::size_t capacity)
      : executor(executor), items(executor, capacity), gone(new_wake(executor)) {}
  asio::any_io_executor executor;
  Channel<std::optional<T>> items;
  std::shared_ptr<WakeChannel> gone;
};

template <class T>
asio::awaitable<void> send_end(std::shared_ptr<EndsQueue<T>> queue) {
  co_await queue->items.send(std::nullopt);
}

}  // namespace detail

template <class T>
ChannelSender<T>& ChannelSender<T>::operator=(ChannelSender&& other) noexcept {
  if (this != &other) {
    end();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

template <class T>
ChannelSender<T>::~ChannelSender() {
  end();
}

template <class T>
void ChannelSender<T>::end() {
  if (!queue_) return;
  auto queue = std::move(queue_);
  if (queue->items.try_send(std::nullopt) || !queue->items.is_open()) return;
  // Full: the end marker waits for room beside the receiver.
  auto executor = queue->executor;
  asio::co_spawn(executor, detail::send_end(std::move(queue)), asio::detached);
}

template <class T>
asio::awaitable<bool> ChannelSender<T>::send(T item) {
  if (!queue_) co_return false;
  co_return co_await queue_->items.send(std::optional<T>(std::move(item)));
}

template <class T>
bool ChannelSender<T>::try_send(T item) {
  return queue_ && queue_->items.try_send(std::optional<T>(std::move(item)));
}

template <class T>
asio::awaitable<void> ChannelSender<T>::receiver_gone() const {
  if (!queue_) co_return;
  co_await detail::wait_wake(queue_->gone);
}

template <class T>
bool ChannelSender<T>::receiver_open() const {
  return queue_ && queue_->items.is_open();
}

template <class T>
ChannelReceiver<T>& ChannelReceiver<T>::operator=(ChannelReceiver&& other) noexcept {
  if (this != &other) {
    close();
    queue_ = std::move(other.queue_);
    ended_ = other.ended_;
  }
  return *this;
}

template <class T>
ChannelReceiver<T>::~ChannelReceiver() {
  close();
}

template <class T>
void ChannelReceiver<T>::close() {
  if (!queue_) return;
  auto queue = std::move(queue_);
  queue->items.close();
  queue->gone->close();
}

template <class T>
asio::awaitable<std::optional<T>> ChannelReceiver<T>::next() {
  if (!queue_ || ended_) co_return std::nullopt;
  auto item = co_await queue_->items.receive();
  // A cancelled wait took nothing: the channel goes on for the next call.
  auto state = co_await asio::this_coro::cancellation_state;
  if (!item && state.cancelled() != asio::cancellation_type::none) co_return std::nullopt;
  if (!item || !*item) {
    ended_ = true;
    co_return std::nullopt;
  }
  co_return std::move(**item);
}

template <class T>
ChannelEnds<T> channel_ends(asio::any_io_executor executor, std::size_t capacity) {
  auto queue = std::make_shared<detail::EndsQueue<T>>(std::move(executor), capacity);
  return ChannelEnds<T>{ChannelSender<T>(queue), ChannelReceiver<T>(queue)};
}

}  // namespace runtime
