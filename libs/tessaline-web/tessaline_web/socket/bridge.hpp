#pragma once

// The Talk relay's bridge: once the browser tab's WebSocket and the
// machine's talk socket are both open, `bridge` passes messages between them
// until one side ends, in two directions side by side (up: browser to
// machine; down: machine to browser), each reading one end and writing the
// other.
//
// - Each direction pings its sink every 20 seconds, whatever the traffic.
// - A ping read from a source is not passed on: the socket that read it has
//   queued its pong on its own sending half, which the other direction
//   writes, so the reading direction asks the other to flush (a channel of
//   one request each way). Pongs are dropped.
// - A source that gives nothing at all for three ping periods (not even the
//   pong to the pings the other direction sends it) is taken for a dead
//   peer: the relay fails, rather than holding its slot forever.
// - The first direction to end ends the other; then both sides get the
//   close that follows (the closing side's frame passed on, or 1011 "Talk
//   relay failed"), each send or flush within 10 seconds. A write that
//   fails at once (its socket ended) first waits up to 10 seconds for that
//   socket's close, which is then passed on as the closing side's.
// - The machine's binary messages (the spoken audio) are timed from being
//   read to being written to the browser; the report at the end logs the
//   median and 95th percentile, and an ERROR line when the median passes
//   150 ms.
//
// The ends are interfaces so that the relay runs over any WebSocket layer
// that gives the relay's message form; the whole bridge runs in the
// relay's one task and waits on the runtime clock.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace runtime {
class Clock;
}

namespace tessaline_web::socket {

namespace asio = boost::asio;

inline constexpr std::chrono::seconds PING_PERIOD{20};
inline constexpr std::chrono::seconds SEND_LIMIT{10};
// A source silent this long ends the relay.
inline constexpr std::chrono::seconds SILENCE_LIMIT = 3 * PING_PERIOD;
inline constexpr std::uint16_t RELAY_FAILED_CODE = 1011;
inline constexpr std::string_view RELAY_FAILED_REASON = "Talk relay failed";
// A delivery of 10,000 ms or more counts in the last bucket.
inline constexpr std::size_t DELAY_BUCKETS = 10'001;
inline constexpr std::uint64_t DELAY_BUDGET_MS = 150;

// A WebSocket close status and reason.
struct CloseFrame {
  std::uint16_t code = 1000;
  std::string reason;

  bool operator==(const CloseFrame&) const = default;
};

// One message in the relay's common form.
struct Message {
  enum class Kind : std::uint8_t { text, binary, ping, pong, close };

  Kind kind = Kind::text;
  // The payload of text, binary, ping and pong.
  std::string data;
  // The close frame of a close; none for a close without one.
  std::optional<CloseFrame> frame;

  bool operator==(const Message&) const = default;

  static Message text(std::string data) { return {Kind::text, std::move(data), std::nullopt}; }
  static Message binary(std::string data) { return {Kind::binary, std::move(data), std::nullopt}; }
  static Message ping(std::string data = {}) { return {Kind::ping, std::move(data), std::nullopt}; }
  static Message pong(std::string data = {}) { return {Kind::pong, std::move(data), std::nullopt}; }
  static Message close(std::optional<CloseFrame> frame) { return {Kind::close, {}, std::move(frame)}; }
};

// The source failed: a socket's read failed (its detail is not kept), or
// the relay must end for a reason of its own. Both sides get `close` (1011
// "Talk relay failed" when none); the browser first gets `notice` as one
// text message when it is not empty.
struct ReadFailure {
  std::optional<CloseFrame> close;
  std::string notice;

  bool operator==(const ReadFailure&) const = default;
};

using SourceItem = std::expected<Message, ReadFailure>;

// The messages read from one socket.
class MessageSource {
 public:
  virtual ~MessageSource() = default;
  // The next item, or nothing once the socket's side has ended. A wait that
  // is cancelled loses nothing: the item stays for the next call.
  virtual asio::awaitable<std::optional<SourceItem>> next() = 0;
  // Whether `next` would answer without waiting.
  virtual bool ready() const = 0;
};

// The writing half of one socket.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // Writes a message; false when the socket failed.
  virtual asio::awaitable<bool> write(Message message) = 0;
  // Sends out what the socket's layer has queued (its automatic answers).
  virtual asio::awaitable<bool> flush() = 0;
};

// How long the machine's binary messages took to reach the browser: one
// counter per whole millisecond up to 10,000.
class Delay {
 public:
  Delay() : buckets_(DELAY_BUCKETS, 0) {}

  void record(std::chrono::milliseconds took);

  struct Figures {
    std::uint64_t samples = 0;
    std::uint64_t median_ms = 0;
    std::uint64_t p95_ms = 0;
    bool operator==(const Figures&) const = default;
  };
  // The first buckets at which the running count reaches half and 95 % of
  // the samples (each target rounded up); zeros without samples.
  Figures figures() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::uint64_t> buckets_;
  std::uint64_t samples_ = 0;
};

// Writes the message, within 10 seconds; false on a failure or time-out.
asio::awaitable<bool> send(MessageSink& sink, Message message, runtime::Clock& clock);
// Flushes, within 10 seconds.
asio::awaitable<bool> flush(MessageSink& sink, runtime::Clock& clock);

// Logs the delivery report (INFO "Talk relay delivery delay", and ERROR
// "Talk relay exceeds D10 delay budget" for a median over 150 ms).
void report(const Delay& delay);

// Runs the relay to its end, then reports. Owns the four ends.
asio::awaitable<void> bridge(std::unique_ptr<MessageSource> browser, std::unique_ptr<MessageSink> browser_sink,
                             std::unique_ptr<MessageSource> machine, std::unique_ptr<MessageSink> machine_sink,
                             std::shared_ptr<runtime::Clock> clock);

}  // namespace tessaline_web::socket
