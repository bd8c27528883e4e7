#pragma once

// Streaming answers fed by a producer: newline-delimited JSON and
// server-sent events. A producer writes into a bounded channel; the server
// takes a piece, writes it to the socket, and only then takes the next, so a
// slow reader makes the producer wait instead of growing memory. When the
// client goes away the channel closes and the producer's next write answers
// false: it stops.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "net/response.hpp"

namespace net {

namespace detail {
struct StreamChannel;
}

// The producer's end of a streaming answer.
class StreamWriter {
 public:
  StreamWriter() = default;
  explicit StreamWriter(std::shared_ptr<detail::StreamChannel> channel) : channel_(std::move(channel)) {}
  StreamWriter(StreamWriter&&) noexcept = default;
  StreamWriter& operator=(StreamWriter&& other) noexcept;
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;
  // Ends the stream after what was written (in the background when the
  // channel is full), unless `finish` already did.
  ~StreamWriter();

  // Waits for room and queues `piece`; false once the reader has gone or
  // the stream was finished: the producer should stop.
  asio::awaitable<bool> write(std::string piece);
  // Ends the stream: the reader gets what was queued, then the end.
  asio::awaitable<void> finish();
  // False once the reader has gone.
  bool is_open() const;
  // Ends once the reader has gone (at once when it has), or when cancelled:
  // a producer that waits for its next piece elsewhere races this with that
  // wait, so that it stops when the reader leaves, not at its next write.
  asio::awaitable<void> reader_gone();

 private:
  void finish_in_background();
  std::shared_ptr<detail::StreamChannel> channel_;
  bool finished_ = false;
};

struct StreamPair {
  std::unique_ptr<StreamSource> source;
  StreamWriter writer;
};

// A bounded channel between a producer and the server: at most `capacity`
// pieces wait unwritten.
StreamPair make_stream(asio::any_io_executor executor, std::size_t capacity = 16);

// ---------------------------------------------------------------------------
// Newline-delimited JSON

inline constexpr std::string_view NDJSON_CONTENT_TYPE = "application/x-ndjson";

// A 200 "application/x-ndjson" answer fed by the returned writer; write one
// line at a time with `write_ndjson_line`.
struct NdjsonStream {
  Response response;
  StreamWriter writer;
};
NdjsonStream ndjson_stream(asio::any_io_executor executor, std::size_t capacity = 16);

// Queues `json` (one compact JSON value, without line breaks) and a line feed.
// A value that holds a line break would split the stream's lines, so it is
// refused (false) and nothing is written.
asio::awaitable<bool> write_ndjson_line(StreamWriter& writer, std::string json);

// ---------------------------------------------------------------------------
// Server-sent events

inline constexpr std::string_view SSE_CONTENT_TYPE = "text/event-stream";

struct SseEvent {
  std::string data = {};
  std::string event = {};  // empty: the default "message"
  std::string id = {};     // empty: no id line
  std::optional<std::uint32_t> retry_ms = {};
};

// The wire form of one event: `event:`, `id:`, `retry:` and one `data:` line
// per line of data, then a blank line. Line breaks inside `event` and `id`
// could start a forged field, so they are dropped; data lines split at CR,
// LF and CR LF as a reader would.
std::string sse_frame(const SseEvent& event);
// A comment line (": text"), used as a keep-alive.
std::string sse_comment(std::string_view text);

// A 200 "text/event-stream" answer with `Cache-Control: no-cache`, fed by the
// returned writer (`write_sse`).
struct SseStream {
  Response response;
  StreamWriter writer;
};
SseStream sse_stream(asio::any_io_executor executor, std::size_t capacity = 16);

asio::awaitable<bool> write_sse(StreamWriter& writer, const SseEvent& event);

}  // namespace net
