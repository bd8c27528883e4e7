#pragma once

// Between the server and the WebSocket source: the server hands over an
// accepted connection whose upgrade request it has read; this completes the
// handshake and runs the session. Only the library's sources include it.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "net/request.hpp"
#include "net/websocket.hpp"

namespace net::detail {

// `keep_alive` keeps the connection that owns `socket` alive as long as any
// WebSocket handle of the session exists.
asio::awaitable<void> run_websocket(asio::ip::tcp::socket& socket, const std::string& target, const Headers& headers,
                                    WebSocketUpgrade& upgrade, std::shared_ptr<void> keep_alive);

}  // namespace net::detail
