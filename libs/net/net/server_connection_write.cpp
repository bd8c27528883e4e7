#include "net/server_connection.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <fmt/format.h>

#include "log_text/log.hpp"
#include "net/stream_waits.hpp"
#include "runtime/wake.hpp"

namespace net::server_detail {

template <class Buffers>
asio::awaitable<bool> Connection::send_rest(const Buffers& buffers, std::size_t written) {
  beast::buffers_suffix<Buffers> rest(buffers);
  rest.consume(written);
  limit(server->options.write_time_limit);
  auto [write_ec, n] = co_await asio::async_write(socket, rest, use_tuple);
  unlimit();
  co_return !write_ec;
}

template <class Buffers>
asio::awaitable<bool> Connection::write_buffers(const Buffers& buffers) {
  std::size_t written = 0;
  switch (send_now(socket, buffers, written)) {
    case Sent::all: co_return true;
    case Sent::failed: co_return false;
    case Sent::partly: break;
  }
  co_return co_await send_rest(buffers, written);
}

asio::awaitable<bool> Connection::write_text(std::string text) { co_return co_await write_buffers(asio::buffer(text)); }

namespace {

// A chunk-size line for a piece of `size` bytes at `out` (room for 18
// bytes): its end. (`to_chars`: a run-time format string costs more than
// the rest of the piece's own work.)
char* size_line_at(char* out, std::size_t size) {
  char* const end = std::to_chars(out, out + 16, size, 16).ptr;
  end[0] = '\r';
  end[1] = '\n';
  return end + 2;
}

// A chunked stream's piece as it goes on the wire: its chunk-size line, the
// piece and a CR LF.
struct ChunkOnWire {
  explicit ChunkOnWire(std::string_view piece) {
    char* const end = size_line_at(size_line.data(), piece.size());
    parts = {asio::buffer(size_line.data(), static_cast<std::size_t>(end - size_line.data())),
             asio::buffer(piece),
             asio::buffer("\r\n", 2)};
  }
  ChunkOnWire(const ChunkOnWire&) = delete;
  ChunkOnWire& operator=(const ChunkOnWire&) = delete;

  std::array<char, 24> size_line;
  std::array<asio::const_buffer, 3> parts;
};

// The largest piece whose chunk is copied whole into one buffer on the
// stack before it is sent: one buffer is one plain send, where the chunk's
// three parts are a gather write that costs the kernel more a call than
// the copy of a live stream's line costs here.
constexpr std::size_t ONE_BUFFER_PIECE = 2048;

// Writes what the socket takes of the piece now. A plain function, so that
// what it builds is on the stack, not in the coroutine frame of the answer's
// writer: that frame lives across every wait for the next piece and is cold
// by each piece's turn. The bytes are the chunk's however they are sent, so
// a part the socket did not take is written from `ChunkOnWire` as ever.
Sent send_piece_now(tcp::socket& socket, std::string_view piece, bool chunked, std::size_t& written) {
  if (!chunked) return send_now(socket, asio::buffer(piece), written);
  if (piece.size() <= ONE_BUFFER_PIECE) {
    std::array<char, ONE_BUFFER_PIECE + 24> wire;
    char* at = std::copy(piece.begin(), piece.end(), size_line_at(wire.data(), piece.size()));
    *at++ = '\r';
    *at++ = '\n';
    return send_now(socket, asio::buffer(wire.data(), static_cast<std::size_t>(at - wire.data())), written);
  }
  const ChunkOnWire wire(piece);
  return send_now(socket, wire.parts, written);
}

}  // namespace

asio::awaitable<bool> Connection::send_piece_rest(std::string_view piece, bool chunked, std::size_t written) {
  if (!chunked) co_return co_await send_rest(asio::buffer(piece), written);
  const ChunkOnWire wire(piece);
  co_return co_await send_rest(wire.parts, written);
}

asio::awaitable<void> Connection::refuse(std::uint16_t status, std::string_view text) {
  std::string out = refusal(status, text, server->clock->wall_now());
  co_await write_text(std::move(out));
}

asio::awaitable<bool> Connection::send_file_rest(const AnswerBody& body, std::size_t offset) {
  // Each wait for room is one write's wait without progress, within the
  // write limit; the client leaving fails the next send.
  for (;;) {
    limit(server->options.write_time_limit);
    auto [ec] = co_await socket.async_wait(tcp::socket::wait_write, use_tuple);
    unlimit();
    if (ec || timed_out || aborted) co_return false;
    switch (send_file_now(socket, body, offset)) {
      case Sent::all: co_return true;
      case Sent::failed: co_return false;
      case Sent::partly: break;
    }
  }
}

asio::awaitable<bool> Connection::write_answer(std::string& head, AnswerBody& body, std::size_t head_written,
                                               bool& close) {
  if (body.file >= 0) {
    if (head_written < head.size()) {
      if (!co_await send_rest(asio::buffer(head), head_written)) co_return false;
      head_written = head.size();
      std::size_t file_sent = 0;
      switch (send_file_now(socket, body, file_sent)) {
        case Sent::all: co_return true;
        case Sent::failed: co_return false;
        case Sent::partly: co_return co_await send_file_rest(body, file_sent);
      }
    }
    co_return co_await send_file_rest(body, head_written - head.size());
  }
  if (head_written < head.size() + body.bytes.size()) {
    const std::array<asio::const_buffer, 2> owned{asio::buffer(head),
                                                  asio::buffer(body.bytes.data(), body.bytes.size())};
    if (!co_await send_rest(owned, head_written)) co_return false;
  }
  std::unique_ptr<StreamSource> stream = std::move(body.stream);
  const bool chunked = body.chunked;
  if (!stream) co_return true;

  // The stream: one piece taken, written, then the next, so the client's
  // pace is the producer's. A producer that waits for its next piece is
  // cancelled when the client leaves. A source that keeps its pieces is
  // written from where it keeps them.
  watch_wanted = true;
  streaming = true;
  start_watch();
  const bool kept = stream->keeps_pieces();
  // A source that ends its waits by the server's signal takes it once; the
  // slot is cleared before the source goes (this guard is made after it,
  // and cleared before the source is let go below).
  struct Unhook {
    asio::cancellation_signal* signal = nullptr;
    void clear() {
      if (signal) signal->slot().clear();
      signal = nullptr;
    }
    ~Unhook() { clear(); }
  } unhook;
  StreamSteps* steps = nullptr;
  if (auto* ends = dynamic_cast<StreamWaitsEnd*>(stream.get())) {
    ends->end_waits_with(stream_waits_end.slot());
    unhook.signal = &stream_waits_end;
    if (kept) steps = dynamic_cast<StreamSteps*>(stream.get());
  }
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  for (;;) {
    std::optional<std::string> owned;
    std::string_view piece;
    bool more = false;
    try {
      if (steps) {
        // Read here, its waits made in this coroutine: no coroutine frame
        // of the source's a piece.
        const auto cancelled = [&state] { return state.cancelled() != asio::cancellation_type::none; };
        StreamSteps::Step step = steps->start_kept_piece(cancelled());
        while (step.what == StreamSteps::Step::What::wait) {
          auto [ec] = co_await step.wake->async_receive(*step.hook, asio::as_tuple(asio::deferred));
          // (A wake-up ends a wait with `channel_closed` or
          // `channel_cancelled` only: the value tells them apart.)
          step = steps->resume_kept_piece(ec.value() == asio::experimental::error::channel_closed, cancelled());
        }
        if (step.what == StreamSteps::Step::What::coroutine) {
          more = co_await stream->next_kept_piece();
        } else {
          more = step.what == StreamSteps::Step::What::piece;
        }
        if (more) piece = stream->kept_piece();
      } else if (kept) {
        more = co_await stream->next_kept_piece();
        if (more) piece = stream->kept_piece();
      } else {
        owned = co_await stream->next_piece();
        more = owned.has_value();
        if (more) piece = *owned;
      }
    } catch (const std::exception& e) {
      if (!peer_gone && !aborted) log_text::error("net::server", fmt::format("stream answer failed: {}", e.what()));
      close = true;
      co_return false;
    }
    if (peer_gone || aborted) co_return false;
    if (!more) break;
    if (piece.empty()) continue;
    // Each piece is written here when the socket takes it (a live stream's
    // usual case), without a coroutine frame per piece; the rest of one the
    // socket took in part is written by a coroutine of its own.
    std::size_t written = 0;
    const Sent sent = send_piece_now(socket, piece, chunked, written);
    if (sent == Sent::failed) co_return false;
    if (sent == Sent::partly) {
      // (The wait named: g++ 12 miscompiles a co_await negated in a condition.)
      const bool rest = co_await send_piece_rest(piece, chunked, written);
      if (!rest) co_return false;
    }
  }
  unhook.clear();
  stream.reset();
  if (chunked && !co_await write_buffers(asio::buffer("0\r\n\r\n", 5))) co_return false;
  co_return true;
}

// Reads and drops the rest of an unread body so the next request can be
// read; false when the connection must close instead.

}  // namespace net::server_detail
