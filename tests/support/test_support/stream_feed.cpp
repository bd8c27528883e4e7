#include "test_support/stream_feed.hpp"

#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/wake.hpp"

namespace test_support {

using tessaline_ui_contract::ops::live::BodyChunk;
using tessaline_ui_contract::ops::live::BodySource;

StreamFeed::StreamFeed(asio::any_io_executor executor, std::size_t capacity) : chunks_(std::move(executor), capacity) {}

void StreamFeed::push(BodyChunk chunk) {
  // A full feed is a test that pushed more than it planned for: say so
  // loudly rather than drop a piece.
  if (!chunks_.try_send(std::move(chunk))) throw std::logic_error("stream feed full or closed");
}

void StreamFeed::frame(const tessaline_ui_contract::ops::live::LiveFrame& frame) {
  std::string line;
  tessaline_ui_contract::ops::live::write_frame(line, frame);
  line.push_back('\n');
  push(BodyChunk::data(std::move(line)));
}

bool StreamFeed::offer(const tessaline_ui_contract::ops::live::LiveFrame& frame) {
  std::string line;
  tessaline_ui_contract::ops::live::write_frame(line, frame);
  line.push_back('\n');
  return chunks_.try_send(BodyChunk::data(std::move(line)));
}

bool StreamFeed::offer_end() { return chunks_.try_send(BodyChunk::ended()); }
void StreamFeed::close() { chunks_.close(); }

void StreamFeed::bytes(std::string raw) { push(BodyChunk::data(std::move(raw))); }
void StreamFeed::end() { push(BodyChunk::ended()); }
void StreamFeed::fail() { push(BodyChunk::failed()); }
std::size_t StreamFeed::taken() const { return taken_.load(); }
std::size_t StreamFeed::reading() const { return reading_.load(); }

class StreamFeed::Body final : public BodySource {
 public:
  explicit Body(std::shared_ptr<StreamFeed> feed) : feed_(std::move(feed)) {}

  asio::awaitable<BodyChunk> next_chunk() override { return take(std::nullopt); }
  asio::awaitable<BodyChunk> next_chunk_with(asio::cancellation_slot cancel) override { return take(cancel); }

 private:
  // One receive, bound to `cancel` when given, else to the caller's
  // cancellation.
  asio::awaitable<BodyChunk> take(std::optional<asio::cancellation_slot> cancel) {
    if (finished_) co_return *finished_;
    // Counted while it waits, however the wait ends (a cancelled read
    // unwinds through here too).
    struct Reading {
      std::atomic<std::size_t>& count;
      explicit Reading(std::atomic<std::size_t>& c) : count(c) { ++count; }
      ~Reading() { --count; }
    };
    std::optional<BodyChunk> chunk;
    {
      Reading reading(feed_->reading_);
      // (Not one conditional expression: g++ 12 miscompiles a co_await in
      // each arm of one.)
      if (cancel) {
        chunk = co_await feed_->chunks_.receive(*cancel);
      } else {
        chunk = co_await feed_->chunks_.receive();
      }
    }
    if (!chunk) co_return BodyChunk::failed();
    ++feed_->taken_;
    if (chunk->kind != BodyChunk::Kind::bytes) finished_ = *chunk;
    co_return std::move(*chunk);
  }

  std::shared_ptr<StreamFeed> feed_;
  std::optional<BodyChunk> finished_;
};

std::unique_ptr<BodySource> StreamFeed::body(std::shared_ptr<StreamFeed> feed) {
  return std::make_unique<Body>(std::move(feed));
}

SharedFeed::SharedFeed(asio::any_io_executor executor, std::size_t capacity)
    : executor_(std::move(executor)), capacity_(capacity == 0 ? 1 : capacity) {
  Node& first = nodes_.emplace_back();
  first.next_sent = runtime::detail::Wake::make(executor_);
  last_ = &first;
}

SharedFeed::~SharedFeed() = default;

bool SharedFeed::send(BodyChunk::Kind kind, std::string raw) {
  runtime::detail::Wake* woken = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (bodies_ == 0) return false;
    Node& node = nodes_.emplace_back();
    node.number = last_->number + 1;
    node.kind = kind;
    node.bytes = std::move(raw);
    node.next_sent = runtime::detail::Wake::make(executor_);
    Node* const before = std::exchange(last_, &node);
    sent_.store(node.number, std::memory_order_release);
    before->next.store(&node, std::memory_order_release);
    woken = before->next_sent.get();
  }
  // Kept by its node for the feed's life. A body that found nothing after
  // that node before it was linked waits on this; one that begins its wait
  // after the close is woken at once.
  woken->close();
  return true;
}

bool SharedFeed::bytes(std::string raw) { return send(BodyChunk::Kind::bytes, std::move(raw)); }
bool SharedFeed::end() { return send(BodyChunk::Kind::end, {}); }
std::size_t SharedFeed::bodies() const {
  std::lock_guard lock(mutex_);
  return bodies_;
}

class SharedFeed::Body final : public BodySource {
 public:
  explicit Body(std::shared_ptr<SharedFeed> feed) : feed_(std::move(feed)) {
    std::lock_guard lock(feed_->mutex_);
    at_ = feed_->last_;
    ++feed_->bodies_;
  }
  ~Body() override {
    std::lock_guard lock(feed_->mutex_);
    --feed_->bodies_;
  }
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;

  asio::awaitable<BodyChunk> next_chunk() override { return take(std::nullopt); }
  asio::awaitable<BodyChunk> next_chunk_with(asio::cancellation_slot cancel) override { return take(cancel); }

  // Read through the feed's wake-up, with no coroutine of the body's a
  // wait.
  bool waits_on_wake() const override { return true; }
  bool take_ready(BodyChunk& chunk, std::shared_ptr<runtime::detail::Wake>& wake) override {
    return at_hand(chunk, wake);
  }

 private:
  // The chunk a receive takes now, into `chunk` (true), or else the
  // wake-up to wait on before asking again (false). No lock: a chunk once
  // linked never changes. What is handed out (the bytes, the wake-up)
  // holds the feed through this body's own count.
  bool at_hand(BodyChunk& chunk, std::shared_ptr<runtime::detail::Wake>& wake) {
    for (;;) {
      if (finished_) {
        chunk = *finished_;
        return true;
      }
      Node* const next = at_->next.load(std::memory_order_acquire);
      if (!next) {
        wake = std::shared_ptr<runtime::detail::Wake>(own_, at_->next_sent.get());
        return false;
      }
      if (feed_->sent_.load(std::memory_order_acquire) - at_->number > feed_->capacity_) {
        finished_ = BodyChunk::failed();
        continue;
      }
      at_ = next;
      if (next->kind != BodyChunk::Kind::bytes) {
        finished_ = BodyChunk{next->kind, {}, nullptr};
        continue;
      }
      chunk = BodyChunk::shared_data(std::shared_ptr<const std::string>(own_, &next->bytes));
      return true;
    }
  }

  // The next chunk, waiting in this frame when none is there yet; the wait
  // bound to `cancel` when given, else to the caller's cancellation.
  asio::awaitable<BodyChunk> take(std::optional<asio::cancellation_slot> cancel) {
    for (;;) {
      std::shared_ptr<runtime::detail::Wake> round;
      BodyChunk chunk;
      if (at_hand(chunk, round)) co_return chunk;
      boost::system::error_code ec;
      // (Not one conditional expression: g++ 12 miscompiles a co_await in
      // each arm of one.)
      if (cancel) {
        std::tie(ec) = co_await round->async_receive(*cancel, asio::as_tuple(asio::deferred));
      } else {
        std::tie(ec) = co_await round->async_receive(asio::as_tuple(asio::deferred));
      }
      // Cancelled: what this call answers is ignored, and nothing was taken.
      if (ec && ec != asio::experimental::error::channel_closed) co_return BodyChunk::failed();
    }
  }

  std::shared_ptr<SharedFeed> feed_;
  // This body's own count of the holds on the feed it hands out (the
  // chunks' bytes, the wake-ups), apart from every other body's: a count
  // that only this stream's loop writes.
  std::shared_ptr<SharedFeed> own_{feed_.get(), [feed = feed_](SharedFeed*) {}};
  // The last chunk read (the first node, or the last sent, when made).
  Node* at_ = nullptr;
  std::optional<BodyChunk> finished_;
};

std::unique_ptr<BodySource> SharedFeed::body(std::shared_ptr<SharedFeed> feed) {
  return std::make_unique<Body>(std::move(feed));
}

}  // namespace test_support
