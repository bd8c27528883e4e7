#include "tessaline_ui/pages/flows/frame_channel.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "runtime/channel.hpp"
#include "runtime/wake.hpp"

namespace tessaline_ui::pages::flows {

namespace asio = boost::asio;

// The frames, then the end marker (nothing): closing the channel itself
// would drop frames still queued, so the sender ends with the marker and
// only the receiver closes it. `gone` is closed, never sent on, when the
// receiver goes, which wakes every wait for that at once.
struct FrameQueue {
  FrameQueue(asio::any_io_executor executor, std::size_t capacity)
      : executor(executor), frames(executor, capacity), gone(runtime::detail::new_wake(executor)) {}
  asio::any_io_executor executor;
  runtime::Channel<std::optional<SseFrame>> frames;
  std::shared_ptr<runtime::detail::WakeChannel> gone;
};

namespace {

asio::awaitable<void> send_end(std::shared_ptr<FrameQueue> queue) { co_await queue->frames.send(std::nullopt); }

}  // namespace

FrameSender& FrameSender::operator=(FrameSender&& other) noexcept {
  if (this != &other) {
    end();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

FrameSender::~FrameSender() { end(); }

void FrameSender::end() {
  if (!queue_) return;
  auto queue = std::move(queue_);
  if (queue->frames.try_send(std::nullopt) || !queue->frames.is_open()) return;
  // Full: the end marker waits for room beside the receiver.
  auto executor = queue->executor;
  asio::co_spawn(executor, send_end(std::move(queue)), asio::detached);
}

asio::awaitable<bool> FrameSender::send(SseFrame frame) {
  if (!queue_) co_return false;
  co_return co_await queue_->frames.send(std::optional<SseFrame>(std::move(frame)));
}

bool FrameSender::try_send(SseFrame frame) {
  return queue_ && queue_->frames.try_send(std::optional<SseFrame>(std::move(frame)));
}

asio::awaitable<void> FrameSender::receiver_gone() const {
  if (!queue_) co_return;
  co_await runtime::detail::wait_wake(queue_->gone);
}

bool FrameSender::receiver_open() const { return queue_ && queue_->frames.is_open(); }

FrameReceiver& FrameReceiver::operator=(FrameReceiver&& other) noexcept {
  if (this != &other) {
    close();
    queue_ = std::move(other.queue_);
    ended_ = other.ended_;
  }
  return *this;
}

FrameReceiver::~FrameReceiver() { close(); }

void FrameReceiver::close() {
  if (!queue_) return;
  auto queue = std::move(queue_);
  queue->frames.close();
  queue->gone->close();
}

asio::awaitable<std::optional<SseFrame>> FrameReceiver::next() {
  if (!queue_ || ended_) co_return std::nullopt;
  auto item = co_await queue_->frames.receive();
  // A cancelled wait took nothing: the stream goes on for the next call.
  auto state = co_await asio::this_coro::cancellation_state;
  if (!item && state.cancelled() != asio::cancellation_type::none) co_return std::nullopt;
  if (!item || !*item) {
    ended_ = true;
    co_return std::nullopt;
  }
  co_return std::move(**item);
}

FrameChannel frame_channel(asio::any_io_executor executor, std::size_t capacity) {
  auto queue = std::make_shared<FrameQueue>(std::move(executor), capacity);
  return FrameChannel{FrameSender(queue), FrameReceiver(queue)};
}

}  // namespace tessaline_ui::pages::flows
