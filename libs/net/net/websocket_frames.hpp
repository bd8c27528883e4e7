#pragma once

// A WebSocket read and written frame by frame: besides whole text and
// binary messages, the pings, pongs and closes the peer sends are handed
// to the reader, and pings, pongs and closes (with or without a close
// frame) can be sent. For relays that pass a socket's traffic on as it
// came, and for test peers that script a socket's control frames.
//
// One reader coroutine per socket reads and hands each item over a channel
// of one place, so a reader that stops taking items stops the reading (a
// pong or ping that arrives while the place is taken is not handed over;
// the socket has answered a ping by itself already). A wait for the next
// item may be cancelled and loses nothing. Every operation runs on the
// socket's own executor, whatever the caller's; a send whose wait is
// cancelled aborts the connection, since half a frame cannot be taken back.
//
// A socket is made by adopting the server side's `WebSocket`, or by
// `connect_frame_socket` (ws or wss, extra request headers, one deadline on
// the given clock for the look-up, connection, TLS and handshake). Dropping
// it aborts the connection.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "net/websocket.hpp"

namespace runtime {
class Clock;
}

namespace net {

class TlsContext;

// A close status and its reason.
struct WsClose {
  std::uint16_t code = 1000;
  std::string reason;

  bool operator==(const WsClose&) const = default;
};

// One frame-level item of a socket.
struct WsFrame {
  enum class Kind : std::uint8_t { text, binary, ping, pong, close };

  Kind kind = Kind::text;
  // The payload of text, binary, ping and pong.
  std::string data;
  // The close frame of a close; none for a close that carried none.
  std::optional<WsClose> close;

  bool operator==(const WsFrame&) const = default;
};

// An item read: a frame, or the read's failure.
using WsItem = std::expected<WsFrame, WebSocketError>;

class FrameSocket {
 public:
  struct Impl;

  // Takes over a server side socket; its reading starts now. The message
  // limit is the upgrade's.
  static FrameSocket adopt(WebSocket socket);

  explicit FrameSocket(std::shared_ptr<Impl> impl);
  FrameSocket(FrameSocket&&) noexcept;
  FrameSocket& operator=(FrameSocket&&) noexcept;
  ~FrameSocket();

  // The next item, or nothing once the socket's side has ended (a close
  // frame is the last item; a connection that ends without one ends the
  // items). One wait at a time.
  asio::awaitable<std::optional<WsItem>> next();
  // Whether `next` answers without waiting.
  bool ready() const;

  // Sends one frame (a close without a frame sends an empty close). One
  // send at a time. A close answers once the peer's close came back, the
  // connection ended, or the socket was already closed.
  asio::awaitable<std::expected<void, WebSocketError>> send(WsFrame frame);

  // Ends the connection at once; waiting reads and sends fail.
  void abort();

  asio::any_io_executor executor() const;

 private:
  std::shared_ptr<Impl> impl_;
};

// Why a client socket did not open.
struct WsConnectFailure {
  enum class Kind : std::uint8_t {
    address,    // the address is not a ws or wss address this client reads
    header,     // a header value is not header text
    timed_out,  // the deadline passed
    connect,    // look-up, connection or TLS failed
    handshake,  // the peer answered, but not with a WebSocket
  };
  Kind kind = Kind::connect;
  // The peer's HTTP status and body, when it answered the handshake with
  // something other than 101.
  std::optional<std::uint16_t> status;
  std::string body;
};

struct WsConnectOptions {
  // Extra request headers (the WebSocket ones are the library's).
  std::vector<std::pair<std::string, std::string>> headers;
  // The longest message (and frame) read.
  std::size_t message_limit = 1024 * 1024;
  // The one deadline of look-up, connection, TLS and handshake.
  std::chrono::steady_clock::duration limit = std::chrono::seconds(15);
  // The clock of the deadline; the system's when null.
  std::shared_ptr<runtime::Clock> clock;
  // The TLS settings of wss; the system's trust store when null.
  std::shared_ptr<TlsContext> tls;
  // The longest refusal body kept.
  std::size_t body_limit = 64 * 1024;
};

// Opens a client socket. The socket's operations run on the caller's
// strand when it runs on one (so a relay keeps both of its sockets on its
// connection's strand), else on a strand of their own.
asio::awaitable<std::expected<FrameSocket, WsConnectFailure>> connect_frame_socket(std::string_view url,
                                                                                   WsConnectOptions options);

}  // namespace net
