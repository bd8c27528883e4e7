#pragma once

// What every phone route handler takes: the host state (`Core`) and the
// signed-in viewer. The handlers' own headers (bundle, relay, sessions)
// and the route table (routes.hpp) build on it, so that the table may
// include every handler without a handler including the table.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "tessaline_web/clients/viewer.hpp"

namespace tessaline_web::core {
class HostedCore;
}

namespace tessaline_web::phone {

namespace asio = boost::asio;
using Core = std::shared_ptr<core::HostedCore>;

}  // namespace tessaline_web::phone
