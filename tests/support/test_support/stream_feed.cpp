#include "test_support/stream_feed.hpp"

#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/use_awaitable.hpp>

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

SharedFeed::SharedFeed(asio::any_io_executor executor, std::size_t capacity) : chunks_(std::move(executor), capacity) {}

bool SharedFeed::bytes(std::string raw) {
  return chunks_.send(BodyChunk::shared_data(std::make_shared<const std::string>(std::move(raw))));
}
bool SharedFeed::end() { return chunks_.send(BodyChunk::ended()); }
std::size_t SharedFeed::bodies() const { return chunks_.receivers(); }

class SharedFeed::Body final : public BodySource {
 public:
  explicit Body(std::shared_ptr<SharedFeed> feed) : feed_(std::move(feed)), chunks_(feed_->chunks_.subscribe()) {}

  asio::awaitable<BodyChunk> next_chunk() override { return take(std::nullopt); }
  asio::awaitable<BodyChunk> next_chunk_with(asio::cancellation_slot cancel) override { return take(cancel); }

  // Read through the feed's wake-up, with no coroutine of the body's a
  // wait.
  bool waits_on_wake() const override { return true; }
  bool take_ready(BodyChunk& chunk, std::shared_ptr<runtime::detail::Wake>& wake) override {
    return at_hand(chunk, wake);
  }

 private:
  using Chunks = runtime::Fanout<BodyChunk>;

  // The chunk a receive takes now, into `chunk` (true), or else the round
  // to wait on before asking again (false). The feed's lock is taken to
  // receive only once something is there (or the feed is closed), as a
  // machine's stream is read once bytes are in.
  bool at_hand(BodyChunk& chunk, Chunks::Receiver::Round& round) {
    for (;;) {
      if (finished_) {
        chunk = *finished_;
        return true;
      }
      if (!chunks_.pending()) {
        round = chunks_.round();
        if (round) return false;
      }
      Chunks::Got got = chunks_.try_receive();
      switch (got.status) {
        case Chunks::Status::item:
          if (got.item->kind != BodyChunk::Kind::bytes) finished_ = *got.item;
          chunk = std::move(*got.item);
          return true;
        case Chunks::Status::lagged:
        case Chunks::Status::closed: finished_ = BodyChunk::failed(); continue;
        case Chunks::Status::empty: continue;
      }
    }
  }

  // The next chunk, waiting in this frame when none is there yet; the wait
  // bound to `cancel` when given, else to the caller's cancellation.
  asio::awaitable<BodyChunk> take(std::optional<asio::cancellation_slot> cancel) {
    for (;;) {
      Chunks::Receiver::Round round;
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
  Chunks::Receiver chunks_;
  std::optional<BodyChunk> finished_;
};

std::unique_ptr<BodySource> SharedFeed::body(std::shared_ptr<SharedFeed> feed) {
  return std::make_unique<Body>(std::move(feed));
}

}  // namespace test_support
