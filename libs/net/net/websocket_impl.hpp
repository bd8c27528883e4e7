#pragma once

// The server side's WebSocket state, shared by the library's WebSocket
// sources (the message socket and the frame socket that adopts it). Only
// the library's sources include it.

#include <atomic>
#include <cstdint>
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "net/websocket.hpp"

namespace net {

struct WebSocket::Impl {
  Impl(boost::asio::ip::tcp::socket& socket, std::shared_ptr<void> keep) : ws(socket), keep_alive(std::move(keep)) {}
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket&> ws;
  boost::beast::flat_buffer read_buffer;
  std::shared_ptr<void> keep_alive;  // the connection that owns the socket
  bool closing = false;
  std::atomic<std::uint64_t> heard{0};  // frames arrived, control frames included
};

// What a failed WebSocket operation's error code means to a session.
WebSocketError websocket_error_of(const boost::system::error_code& ec);

}  // namespace net
