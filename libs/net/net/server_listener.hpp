#pragma once

// The server's listener: waits on a bound acceptor and hands each accepted
// connection to the event loop whose turn it is, making room by the limit
// on open connections. Runs on the server's strand.

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace net::server_detail {

struct ServerState;

// Accepts on `acceptor` (bound, listening and non-blocking) until the server
// stops or the acceptor closes.
boost::asio::awaitable<void> accept_loop(std::shared_ptr<ServerState> state, boost::asio::ip::tcp::acceptor* acceptor);

}  // namespace net::server_detail
