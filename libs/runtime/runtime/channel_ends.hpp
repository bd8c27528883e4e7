#pragma once

// A bounded channel (`Channel`) split into its two ends, each held by one
// side: a task holds the sending end, the one consumer the receiving end.
// A full channel makes the sender wait. Dropping the sending end ends the
// channel after the items already queued; dropping the receiving end tells
// the sender, at its next send or while it waits in `receiver_gone`, that
// nobody takes its items any more.
//
// Declarations only; the definitions are in `channel_ends_impl.hpp`, which
// one source per item type includes to instantiate both ends
// (`template class runtime::ChannelSender<T>;` and the receiver), so that
// users compile neither the channel nor its coroutines.

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace runtime {

namespace detail {
template <class T>
struct EndsQueue;
}  // namespace detail

template <class T>
class ChannelSender {
 public:
  ChannelSender() = default;
  explicit ChannelSender(std::shared_ptr<detail::EndsQueue<T>> queue) : queue_(std::move(queue)) {}
  ChannelSender(ChannelSender&& other) noexcept = default;
  ChannelSender& operator=(ChannelSender&& other) noexcept;
  ChannelSender(const ChannelSender&) = delete;
  ChannelSender& operator=(const ChannelSender&) = delete;
  // Ends the channel after what was queued.
  ~ChannelSender();

  // Waits for room and queues `item`; false once the receiver is gone.
  boost::asio::awaitable<bool> send(T item);
  // Queues without waiting; false when full or the receiver is gone.
  bool try_send(T item);
  // Completes once the receiver is gone; safe to cancel (to race it).
  boost::asio::awaitable<void> receiver_gone() const;
  bool receiver_open() const;

 private:
  void end();
  std::shared_ptr<detail::EndsQueue<T>> queue_;
};

template <class T>
class ChannelReceiver {
 public:
  ChannelReceiver() = default;
  explicit ChannelReceiver(std::shared_ptr<detail::EndsQueue<T>> queue) : queue_(std::move(queue)) {}
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept;
  ChannelReceiver(const ChannelReceiver&) = delete;
  ChannelReceiver& operator=(const ChannelReceiver&) = delete;
  // Tells the sender that nobody takes its items any more.
  ~ChannelReceiver();

  // The next item; nothing once the sender is gone and every item it
  // queued was taken. Safe to cancel: a cancelled wait loses no item.
  boost::asio::awaitable<std::optional<T>> next();

 private:
  void close();
  std::shared_ptr<detail::EndsQueue<T>> queue_;
  bool ended_ = false;
};

template <class T>
struct ChannelEnds {
  ChannelSender<T> sender;
  ChannelReceiver<T> receiver;
};

// A channel where at most `capacity` items wait untaken.
template <class T>
ChannelEnds<T> channel_ends(boost::asio::any_io_executor executor, std::size_t capacity);

}  // namespace runtime
