#pragma once

// The web host's own way in to its router: requests the host makes to
// itself (the lend loop's asks, the title bar's machine list) carry exactly
// the `Host`, `Origin` and window cookie that the desktop guard accepts
// from the application's window, and run through the same router, guard
// and layers in the process, with no socket.

#include <cstddef>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "net/request.hpp"
#include "net/response.hpp"
#include "net/router.hpp"

namespace tessaline_desktop::signin {

namespace asio = boost::asio;

// The host's way in to its own router.
struct Own {
  std::string host;    // "127.0.0.1:{port}"
  std::string origin;  // "http://127.0.0.1:{port}"
  std::string cookie;  // the window cookie's name, "=", its value
  net::Router router;  // copies share the table
};

// A request to the host's own router: the three window headers set and the
// peer 127.0.0.1 port 0, so that the layers that key by address find one.
net::Request own_request(const Own& own, net::Method method, std::string target);

// The answer's body read whole, at most `cap` bytes; nothing when it is
// larger or its stream could not be read.
asio::awaitable<std::optional<std::string>> read_capped(net::Response& answer, std::size_t cap);

}  // namespace tessaline_desktop::signin
