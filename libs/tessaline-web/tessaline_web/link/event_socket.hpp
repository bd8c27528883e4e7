#pragma once

// The socket form of a page's event streams. A browser gives one host at
// most six HTTP/1.1 connections, and every open server-sent event stream
// holds one for as long as it runs: two streams per session page (the
// chat's feed and the rail's watch) left a fourth tab without a connection
// for its own page. A WebSocket takes no place in that pool, so the pages
// of this host open their long-lived streams as WebSockets: the same route,
// the same address and query, the same layers (sign-in, limits), the same
// events with the same ids, only carried on a socket.
//
// `event_socket` wraps an event-stream route. A request that is not a
// WebSocket upgrade is the route's, unchanged. An upgrade must come from a
// page of this host (the `Origin` check of the page link: a WebSocket is
// not held to the browser's same-origin rule, so without it any site could
// read a signed-in person's streams); then the route answers it, and when
// that answer is an event stream (status 200 with a streaming body) the
// socket carries the body: each piece the route writes becomes one text
// message, in order, so the page reads the same event-stream text an
// event source would. Any other answer (a refusal, a missing machine) is
// sent as it is, and the page's handshake fails, as an event source fails
// on a status other than 200. The page sends nothing on the socket; a
// message from it is ignored, and the socket ends with the stream or when
// the page closes it.

#include <cstddef>
#include <functional>

#include <boost/asio/awaitable.hpp>

#include "net/request.hpp"
#include "net/response.hpp"

namespace tessaline_web::link {

// The longest message read from the page on an event socket.
inline constexpr std::size_t EVENT_SOCKET_MESSAGE_LIMIT = 1024;

using EventRoute = std::function<boost::asio::awaitable<net::Response>(net::Request)>;

// `route`, also reachable as a WebSocket from this host's own pages.
boost::asio::awaitable<net::Response> event_socket(EventRoute route, net::Request request);

}  // namespace tessaline_web::link
