#pragma once

// WebSocket hand-off. A WebSocket route is an ordinary GET route whose
// handler answers `websocket_upgrade(request, session)`: the layers see the
// request and the answer like any other (an origin check can refuse it),
// and once the answer leaves the layers the server completes the handshake
// on the connection and runs `session` with the open socket. The session
// owns the connection until it returns; then the connection closes.
//
//   router.get("/_hub", [](net::Request req) -> asio::awaitable<net::Response> {
//     co_return net::websocket_upgrade(req, [](net::WebSocket ws) -> asio::awaitable<void> {
//       while (auto msg = co_await ws.read()) co_await ws.write(msg->data, msg->binary);
//     });
//   });

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "net/request.hpp"
#include "net/response.hpp"

namespace net {

enum class WebSocketError : std::uint8_t {
  closed,     // the peer closed the socket (see `close_code`), or it was closed here
  too_large,  // a message longer than the message limit
  failed,     // the connection broke, or the peer broke the protocol
  timed_out,  // the peer stopped answering pings
  cancelled,  // the waiting coroutine was cancelled
};
std::string_view describe(WebSocketError error);

class WebSocket {
 public:
  struct Message {
    std::string data;
    bool binary = false;
  };
  struct Impl;

  explicit WebSocket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  // Copies are handles of the one connection (a reader and a writer of the
  // same session each hold one).
  WebSocket(const WebSocket&) = default;
  WebSocket& operator=(const WebSocket&) = default;
  WebSocket(WebSocket&&) noexcept = default;
  WebSocket& operator=(WebSocket&&) noexcept = default;
  ~WebSocket();

  // The next whole message. At most one read may wait at a time.
  asio::awaitable<std::expected<Message, WebSocketError>> read();
  // Sends one message. At most one write may wait at a time; a read and a
  // write may wait together (for example, a reader coroutine beside a writer
  // spawned on `executor()`).
  asio::awaitable<std::expected<void, WebSocketError>> write(std::string_view data, bool binary = false);
  // Sends a close frame and waits for the peer's answer (or for the socket
  // to end). Safe to call more than once.
  asio::awaitable<void> close(std::uint16_t code = 1000, std::string_view reason = {});

  // The code of the peer's close frame, once one arrived.
  std::optional<std::uint16_t> close_code() const;

  // Keep-alive by the session itself, for a
  // session that runs its own pings on its own clock (`idle_limit` zero).
  //
  // Sends a ping with an empty payload. At most one ping or close may wait
  // at a time; it may wait beside a write and a read.
  asio::awaitable<std::expected<void, WebSocketError>> ping();
  // How many frames have arrived so far (messages, pings, pongs, closes),
  // counted while a read waits; a session compares two readings to learn
  // whether the peer said anything in between. Any thread may ask.
  std::uint64_t heard() const;
  // Ends the connection at once, without a close frame: every wait on the
  // socket resumes with a failure. Call it on `executor()`.
  void abort();
  // The connection's strand: spawn a second coroutine on it to write while
  // another reads.
  asio::any_io_executor executor() const;

 private:
  friend class FrameSocket;  // adopts the socket (websocket_frames.hpp)
  std::shared_ptr<Impl> impl_;
};

using WebSocketSession = std::move_only_function<asio::awaitable<void>(WebSocket)>;

struct WebSocketOptions {
  // The longest message `read` accepts.
  std::size_t message_limit = 1024 * 1024;
  // A peer silent this long is pinged, and dropped when the ping goes
  // unanswered for as long again. Zero: the server neither pings nor drops
  // a silent peer; the session keeps the connection alive itself (`ping`,
  // `heard`).
  std::chrono::seconds idle_limit{60};
  // The subprotocol to agree to, when the client offered it.
  std::string subprotocol;
};

// The hand-off an upgrade answer carries to the server.
class WebSocketUpgrade {
 public:
  WebSocketUpgrade(WebSocketSession session, WebSocketOptions options)
      : session(std::move(session)), options(std::move(options)) {}
  WebSocketSession session;
  WebSocketOptions options;
};

// True when `request` asks for a WebSocket: GET, `Connection: upgrade`,
// `Upgrade: websocket`, a `Sec-WebSocket-Key` and version 13.
bool is_websocket_request(const Request& request);

// The answer of a WebSocket route: the hand-off (status 101) for a proper
// upgrade request; otherwise 426 with `Upgrade: websocket` for a request
// that is not an upgrade, or 400 (426 with the supported version for a wrong
// version) for a broken one.
Response websocket_upgrade(const Request& request, WebSocketSession session, WebSocketOptions options = {});

}  // namespace net
