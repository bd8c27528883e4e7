#include "net/sse.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "runtime/channel.hpp"

namespace net {

namespace detail {

// A queued piece, or the end marker (nothing). Closing the channel itself
// would drop pieces still queued, so the producer ends the stream with the
// marker and only a departing reader closes it.
struct StreamChannel {
  StreamChannel(asio::any_io_executor executor, std::size_t capacity)
      : executor(executor), channel(executor, capacity), gone(std::move(executor), 0) {}
  asio::any_io_executor executor;
  runtime::Channel<std::optional<std::string>> channel;
  // Carries nothing; closed when the reader goes, which ends every wait on
  // it (and any that starts later, at once).
  asio::experimental::concurrent_channel<void(boost::system::error_code)> gone;
};

}  // namespace detail

namespace {

class ChannelSource final : public StreamSource {
 public:
  explicit ChannelSource(std::shared_ptr<detail::StreamChannel> channel) : channel_(std::move(channel)) {}
  ~ChannelSource() override {
    // The reader is gone: a producer waiting for room, and every later
    // write, learns it.
    channel_->channel.close();
    channel_->gone.close();
  }

  asio::awaitable<std::optional<std::string>> next_piece() override {
    if (ended_) co_return std::nullopt;
    auto item = co_await channel_->channel.receive();
    if (!item || !*item) {
      ended_ = true;
      co_return std::nullopt;
    }
    co_return std::move(*item);
  }

 private:
  std::shared_ptr<detail::StreamChannel> channel_;
  bool ended_ = false;
};

asio::awaitable<void> send_end(std::shared_ptr<detail::StreamChannel> channel) {
  co_await channel->channel.send(std::nullopt);
}

}  // namespace

StreamWriter& StreamWriter::operator=(StreamWriter&& other) noexcept {
  if (this != &other) {
    finish_in_background();
    channel_ = std::move(other.channel_);
    finished_ = other.finished_;
    other.finished_ = true;
  }
  return *this;
}

StreamWriter::~StreamWriter() { finish_in_background(); }

void StreamWriter::finish_in_background() {
  if (!channel_ || finished_) return;
  finished_ = true;
  if (channel_->channel.try_send(std::nullopt)) return;
  if (!channel_->channel.is_open()) return;
  // Full: the end marker waits for room beside the reader.
  auto executor = channel_->executor;
  asio::co_spawn(executor, send_end(std::move(channel_)), asio::detached);
}

asio::awaitable<bool> StreamWriter::write(std::string piece) {
  if (!channel_ || finished_) co_return false;
  co_return co_await channel_->channel.send(std::optional<std::string>(std::move(piece)));
}

asio::awaitable<void> StreamWriter::finish() {
  if (!channel_ || finished_) co_return;
  finished_ = true;
  co_await channel_->channel.send(std::nullopt);
}

bool StreamWriter::is_open() const { return channel_ && !finished_ && channel_->channel.is_open(); }

asio::awaitable<void> StreamWriter::reader_gone() {
  if (!channel_) co_return;
  // Kept for the wait: a writer moved from meanwhile leaves it valid.
  const std::shared_ptr<detail::StreamChannel> channel = channel_;
  co_await channel->gone.async_receive(asio::as_tuple(asio::use_awaitable));
}

StreamPair make_stream(asio::any_io_executor executor, std::size_t capacity) {
  auto channel = std::make_shared<detail::StreamChannel>(std::move(executor), capacity);
  StreamPair pair;
  pair.source = std::make_unique<ChannelSource>(channel);
  pair.writer = StreamWriter(std::move(channel));
  return pair;
}

// ---------------------------------------------------------------------------
// Newline-delimited JSON

NdjsonStream ndjson_stream(asio::any_io_executor executor, std::size_t capacity) {
  auto pair = make_stream(std::move(executor), capacity);
  NdjsonStream out{Response::stream(200, NDJSON_CONTENT_TYPE, std::move(pair.source)), std::move(pair.writer)};
  out.response.headers().add("Cache-Control", "no-store");
  return out;
}

asio::awaitable<bool> write_ndjson_line(StreamWriter& writer, std::string json) {
  if (json.find_first_of("\r\n") != std::string::npos) co_return false;
  json.push_back('\n');
  co_return co_await writer.write(std::move(json));
}

// ---------------------------------------------------------------------------
// Server-sent events

namespace {

void append_single_line(std::string& out, std::string_view field, std::string_view value) {
  out.append(field);
  out.append(": ");
  for (char c : value) {
    if (c != '\r' && c != '\n' && c != '\0') out.push_back(c);
  }
  out.push_back('\n');
}

}  // namespace

std::string sse_frame(const SseEvent& event) {
  std::string out;
  out.reserve(event.data.size() + event.event.size() + event.id.size() + 32);
  if (!event.event.empty()) append_single_line(out, "event", event.event);
  if (!event.id.empty()) append_single_line(out, "id", event.id);
  if (event.retry_ms) {
    out.append("retry: ");
    out.append(std::to_string(*event.retry_ms));
    out.push_back('\n');
  }
  std::string_view rest = event.data;
  for (;;) {
    const auto brk = rest.find_first_of("\r\n");
    out.append("data: ");
    out.append(rest.substr(0, brk));
    out.push_back('\n');
    if (brk == std::string_view::npos) break;
    const std::size_t skip = (rest[brk] == '\r' && brk + 1 < rest.size() && rest[brk + 1] == '\n') ? 2 : 1;
    rest.remove_prefix(brk + skip);
  }
  out.push_back('\n');
  return out;
}

std::string sse_comment(std::string_view text) {
  std::string out;
  append_single_line(out, "", text);
  out.push_back('\n');
  return out;
}

SseStream sse_stream(asio::any_io_executor executor, std::size_t capacity) {
  auto pair = make_stream(std::move(executor), capacity);
  SseStream out{Response::stream(200, SSE_CONTENT_TYPE, std::move(pair.source)), std::move(pair.writer)};
  out.response.headers().add("Cache-Control", "no-cache");
  return out;
}

// Formats before it returns, so the event need not outlive the call.
asio::awaitable<bool> write_sse(StreamWriter& writer, const SseEvent& event) { return writer.write(sse_frame(event)); }

}  // namespace net
