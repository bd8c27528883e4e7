#pragma once

// `Outbox`: what the host has drawn for one page's event stream and not
// yet written to it. The stream's producer puts each item's events in as
// one piece; the server (or the page's socket) takes them out one at a
// time and asks for the next only once the last was written, so the bytes
// held are the queued pieces and the one being written.
//
// Those bytes have a bound. A piece waits to be put until it fits, and the
// producer draws its next item only after that: a page that reads slowly
// holds its stream back (and with it the stream's place in the hub's kept
// body) rather than making the host draw ahead of it. A page that leaves
// the outbox full for the stall limit is not kept waiting on: the caller
// gives it a last notice (`close_with`, from room kept aside for it) and
// ends the stream, so that the page opens a fresh one.
//
// A piece larger than the bound is taken alone, once nothing else is held.
//
// A piece is bytes of its own or bytes shared with the other streams of
// its upstream (drawn once for all of them, shared_drawing.hpp), which the
// server writes as they lie. The body keeps its pieces (`keeps_pieces`)
// and is read in the server's own coroutine by steps (`net::StreamSteps`):
// no coroutine frame of its own a piece once its first is read.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "net/response.hpp"
#include "runtime/clock.hpp"

namespace tessaline_web::stream {

// The most bytes drawn for one page and not yet written to it.
inline constexpr std::size_t OUTBOX_BYTES = 64 * 1024;
// How long a piece may wait for room before the page counts as stalled.
inline constexpr std::chrono::seconds OUTBOX_STALL{30};
// The part of the bound kept for the last notice.
inline constexpr std::size_t OUTBOX_LAST_ROOM = 512;

// One piece: its own bytes, or bytes shared with other streams.
class OutboxPiece {
 public:
  OutboxPiece() = default;
  OutboxPiece(std::string bytes) : own_(std::move(bytes)) {}  // NOLINT(google-explicit-constructor)
  OutboxPiece(const char* bytes) : own_(bytes) {}             // NOLINT(google-explicit-constructor)
  // A null pointer is an empty piece.
  OutboxPiece(std::shared_ptr<const std::string> bytes) : shared_(std::move(bytes)) {}  // NOLINT
  std::string_view bytes() const { return shared_ ? std::string_view(*shared_) : std::string_view(own_); }
  std::size_t size() const { return bytes().size(); }
  // The bytes as a string of their own (a copy of shared ones).
  std::string take() && { return shared_ ? std::string(*shared_) : std::move(own_); }

 private:
  std::string own_;
  std::shared_ptr<const std::string> shared_;
};

struct OutboxLimits {
  std::size_t bytes = OUTBOX_BYTES;
  runtime::Clock::Duration stall = OUTBOX_STALL;
};

class Outbox {
 public:
  struct State;
  enum class Put : std::uint8_t {
    queued,   // the piece is in
    gone,     // the page has gone: stop
    stalled,  // no room came within the stall limit; the piece is not in
  };
  struct Opened;

  // An outbox and the body the server reads from it. Dropping the body
  // (the page has gone) makes every put answer `gone`.
  static Opened open(boost::asio::any_io_executor executor, std::shared_ptr<runtime::Clock> clock,
                     OutboxLimits limits = {});

  explicit Outbox(std::shared_ptr<State> state);

  // Waits until `piece` fits, then queues it (see the header comment).
  boost::asio::awaitable<Put> put(OutboxPiece piece);
  // Queues `piece` only when it fits now; nothing waits.
  Put try_put(OutboxPiece piece);
  // The same, taking `piece` only when it is queued: a piece with no room
  // now (`stalled`) is left as it was, for `put` to wait with.
  Put offer(OutboxPiece& piece);
  // Queues `notice` in the room kept for it (whatever else is held, up to
  // that room) and ends the stream after it.
  void close_with(std::string notice);
  // Ends the stream after what was queued. Later puts answer `gone`.
  void finish();
  // Ends once the page has gone (its body dropped, or the body's waits
  // ended by its reader's signal), at once when it has: a producer that
  // waits for its next item elsewhere races this with that wait, so that
  // it stops when the page leaves, not at its next put.
  boost::asio::awaitable<void> page_gone();

  // Bytes drawn and not yet written: queued pieces and the one being
  // written.
  std::size_t held() const;
  // The most `held` has been since the outbox was opened.
  std::size_t most_held() const;

 private:
  std::shared_ptr<State> state_;
};

struct Outbox::Opened {
  std::shared_ptr<Outbox> outbox;
  std::unique_ptr<net::StreamSource> body;
};

}  // namespace tessaline_web::stream
