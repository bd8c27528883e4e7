#pragma once

// The bounded channel between a stream task and the one event-stream answer
// that sends its frames. The task holds the sending end, the answer the
// receiving end. A full channel makes the task wait; dropping the sending
// end ends the stream after the frames already queued; dropping the
// receiving end tells the task, at its next send or while it waits in
// `receiver_gone`, that the page went away.

#include <cstddef>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "tessaline_ui/pages/flows/flows.hpp"

namespace tessaline_ui::pages::flows {

struct FrameQueue;

class FrameSender {
 public:
  FrameSender() = default;
  explicit FrameSender(std::shared_ptr<FrameQueue> queue) : queue_(std::move(queue)) {}
  FrameSender(FrameSender&& other) noexcept = default;
  FrameSender& operator=(FrameSender&& other) noexcept;
  FrameSender(const FrameSender&) = delete;
  FrameSender& operator=(const FrameSender&) = delete;
  // Ends the stream after what was queued.
  ~FrameSender();

  // Waits for room and queues `frame`; false once the receiver is gone.
  boost::asio::awaitable<bool> send(SseFrame frame);
  // Queues without waiting; false when full or the receiver is gone.
  bool try_send(SseFrame frame);
  // Completes once the receiver is gone; safe to cancel (to race it).
  boost::asio::awaitable<void> receiver_gone() const;
  bool receiver_open() const;

 private:
  void end();
  std::shared_ptr<FrameQueue> queue_;
};

class FrameReceiver {
 public:
  FrameReceiver() = default;
  explicit FrameReceiver(std::shared_ptr<FrameQueue> queue) : queue_(std::move(queue)) {}
  FrameReceiver(FrameReceiver&&) noexcept = default;
  FrameReceiver& operator=(FrameReceiver&& other) noexcept;
  FrameReceiver(const FrameReceiver&) = delete;
  FrameReceiver& operator=(const FrameReceiver&) = delete;
  // Tells the sender the page went away.
  ~FrameReceiver();

  // The next frame; nothing once the sender is gone and every frame it
  // queued was taken. Safe to cancel: a cancelled wait loses no frame.
  boost::asio::awaitable<std::optional<SseFrame>> next();

 private:
  void close();
  std::shared_ptr<FrameQueue> queue_;
  bool ended_ = false;
};

struct FrameChannel {
  FrameSender sender;
  FrameReceiver receiver;
};

// A channel where at most `capacity` frames wait untaken.
FrameChannel frame_channel(boost::asio::any_io_executor executor, std::size_t capacity);

}  // namespace tessaline_ui::pages::flows
