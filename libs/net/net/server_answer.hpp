#pragma once

// The server's answer writer: what an answer's head becomes on the wire
// (the status line, Date, the handler's fields checked, the framing: a
// length, chunks or the close), and the writes that go at once, as far as
// the socket takes them without waiting. What the socket does not take at
// once is the connection's to finish, within its write limit.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "net/response.hpp"
#include "runtime/clock.hpp"

namespace net::server_detail {

// What a write without waiting came to.
enum class Sent : std::uint8_t { all, partly, failed };

// Most answers fit in the socket's send buffer: written at once (the socket
// is non-blocking), without a trip through the event loop and without a
// coroutine of their own. `written` says how much went when only a part
// did.
template <class Buffers>
Sent send_now(asio::ip::tcp::socket& socket, const Buffers& buffers, std::size_t& written,
              asio::socket_base::message_flags flags = 0) {
  boost::system::error_code ec;
  const std::size_t total = asio::buffer_size(buffers);
  written = total == 0 ? 0 : socket.send(buffers, flags, ec);
  if (!ec && written == total) return Sent::all;
  if (ec && ec != asio::error::would_block && ec != asio::error::try_again) return Sent::failed;
  if (ec) written = 0;
  return Sent::partly;
}

// What an answer sends after its head: bytes in memory, or a stream.
struct AnswerBody {
  std::string_view bytes;
  std::unique_ptr<StreamSource> stream;
  bool chunked = false;
  // The in-memory file holding `bytes` (a large static body), sent from
  // with `sendfile`; -1 when `bytes` are written from memory.
  int file = -1;
};

// The answer's head, with its framing decided (and whether the connection
// closes after it: `close` is set, never cleared), and its in-memory body,
// written at once as far as the socket takes them; `unsent_head` gets a
// copy of the head when not all of it went, and `written` says how much
// did, head and body together. `now` dates the answer.
Sent send_answer(asio::ip::tcp::socket& socket, runtime::Clock::WallTime now, Response& response, bool head_request,
                 int version, bool& close, AnswerBody& body, std::string& unsent_head, std::size_t& written);

// A file body's bytes from `offset` on, as far as the socket takes them
// without waiting; `offset` moves past what went.
Sent send_file_now(asio::ip::tcp::socket& socket, const AnswerBody& body, std::size_t& offset);

// A short answer of the server's own, after which the connection closes.
std::string refusal(std::uint16_t status, std::string_view text, runtime::Clock::WallTime now);

}  // namespace net::server_detail
