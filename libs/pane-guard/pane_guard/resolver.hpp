#pragma once

// Name look-ups that hold no thread: each look-up runs over a c-ares channel
// of its own, driven by the awaiting coroutine's executor. A name whose
// server never answers costs its own look-up and nothing else: no look-up
// ever waits behind another, and stopping to wait for one (cancelling the
// await, as a time limit raced against it does) closes its channel and its
// sockets at once.

#include <chrono>
#include <cstdint>
#include <string>
#include <system_error>

#include <boost/asio/awaitable.hpp>

#include "pane_guard/address.hpp"

namespace pane_guard {

// Where look-ups are sent.
struct ResolverOptions {
  // The name servers to ask, as "address:port" separated by commas
  // ("127.0.0.1:5353"); empty: the system's resolver settings. The hosts
  // file is read either way.
  std::string servers;
  // How long one server is given to answer one try before c-ares asks again;
  // zero: the system's setting.
  std::chrono::milliseconds try_timeout{0};
};

// The category of a failed look-up's error codes (c-ares status codes).
const std::error_category& ares_error_category();

// Looks (host, port) up, IPv4 and IPv6, in the resolver's order; the
// addresses carry `port`. A failure is the resolver's error code. The look-up
// has no time limit of its own beyond the resolver's: race it against one.
boost::asio::awaitable<LookupResult> resolve(std::string host, std::uint16_t port, ResolverOptions options);

}  // namespace pane_guard
