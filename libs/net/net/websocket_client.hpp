#pragma once

// The client side of a WebSocket, for tests and tools that speak to a
// WebSocket route of this program over loopback: connect with the headers
// a browser would send, read and write messages, close, and see the
// server's refusal of an upgrade (its status and body).
//
// Pings from the server are answered while a read waits; a client that
// stops reading answers nothing and lets the server's sends back up.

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

namespace net {

// What to connect to.
struct WebSocketTarget {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  // The request target, path and query.
  std::string target = "/";
  // Extra request headers (Origin, Authorization and the like).
  std::vector<std::pair<std::string, std::string>> headers;
  // The socket's receive buffer in bytes; the system's when absent. A small
  // one makes a client that stops reading back the server up sooner.
  std::optional<int> receive_buffer;
  // The longest message `read` accepts.
  std::size_t message_limit = 16 * 1024 * 1024;
};

// Why a connection did not open: the server's answer when it refused the
// upgrade (status and body), else status 0 and the error text.
struct WebSocketRefusal {
  std::uint16_t status = 0;
  std::string body;
};

class WebSocketClient {
 public:
  struct Impl;

  static asio::awaitable<std::expected<WebSocketClient, WebSocketRefusal>> connect(asio::any_io_executor executor,
                                                                                   WebSocketTarget target);

  explicit WebSocketClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  WebSocketClient(WebSocketClient&&) noexcept = default;
  WebSocketClient& operator=(WebSocketClient&&) noexcept = default;
  ~WebSocketClient();

  asio::awaitable<std::expected<WebSocket::Message, WebSocketError>> read();
  asio::awaitable<std::expected<void, WebSocketError>> write(std::string data, bool binary = false);
  // Sends a close frame and waits for the server's.
  asio::awaitable<void> close(std::uint16_t code = 1000);
  // The server's close frame, once one arrived: its code and reason.
  std::optional<std::pair<std::uint16_t, std::string>> closed_with() const;
  // Drops the connection without a close frame: the server reads its end.
  void drop();
  // Drops it with a reset in place of the end (a peer that crashed or lost
  // its network): the server's waits on it fail.
  void reset();

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace net
