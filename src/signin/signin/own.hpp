#pragma once

// Reading the answers of requests the host makes to itself through its own
// way in (`host::Own`): the body, whole, within a size limit.

#include <cstddef>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "net/response.hpp"

namespace tessaline_desktop::signin {

namespace asio = boost::asio;

// The answer's body read whole, at most `cap` bytes; nothing when it is
// larger.
asio::awaitable<std::optional<std::string>> read_capped(net::Response& answer, std::size_t cap);

}  // namespace tessaline_desktop::signin
