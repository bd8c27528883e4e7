#pragma once

// The page-link origin check of the web host's router (the Talk relay's is
// `socket/route.hpp`). The
// request gates around the page host (limits, the cookie-origin check, the
// machine-fault mark, `/health`) are in `gates/gates.hpp`.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "net/layer.hpp"
#include "net/request.hpp"
#include "net/response.hpp"

namespace tessaline_web::link {

// The Origin's scheme and host when it names the request's own host.
std::optional<std::string> same_origin(const net::Headers& headers);

// The JSON refusal of the page link and Talk.
net::Response refusal(std::uint16_t status, std::string_view code, std::string_view sentence, std::string_view agent);

// A WebSocket request to a path ending in "/_hub" must come from the
// request's own host (403 `link_origin_refused`).
net::Layer origin_layer();

}  // namespace tessaline_web::link
