#pragma once

// The request layers of the web host's router that stand around the page
// host: the open limit, the cookie-origin check, the signed-in limit (which
// builds the viewer and reads the body), the machine-fault mark, the
// page-link and Talk origin checks, the predicate of the static
// compression, and `/health`, which stands outside them all.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "net/layer.hpp"
#include "net/request.hpp"
#include "net/response.hpp"

namespace tessaline_web {

class HostedCore;

// The most bytes of a signed-in request's body.
inline constexpr std::size_t REQUEST_BODY_LIMIT = 10 * 1024 * 1024;

inline constexpr std::string_view UNKNOWN_CLIENT_TEXT =
    "Client address is unknown. Retry through the platform proxy.\n";
inline constexpr std::string_view BODY_TOO_LARGE_TEXT = "Request body is too large. Use 10 MiB or less.\n";
inline constexpr std::string_view CROSS_SITE_MESSAGE =
    "This request needs the app's own Origin. Open the app and try again.";

// The client's address: the last address of `x-forwarded-for`, else the
// connection's peer; none when neither gives an address.
//
// `x-forwarded-for` is the client's own header: taking it as the address is
// sound only while the web host is reached through the desktop guard, which
// removes it, so every request here is counted under the loopback peer. A
// host that listens anywhere else must strip it at its edge the same way.
std::optional<std::string> client_address(const net::Request& request);

// The open limit: 600 requests a minute per client address for requests
// with neither credential nor Cookie; 400 without a client address.
net::Layer open_limit(std::shared_ptr<HostedCore> core);

// A state-changing request with cookies, no credential and no Origin is
// refused 403 (CROSS_SITE_REQUEST).
net::Layer strict_cookie_origin();

// Builds the viewer (the sign-in's failure answer otherwise), counts 1800 a
// minute per viewer, reads the body whole within 10 MiB (413 beyond), and
// passes the request on with the body and the `clients::Viewer` in it.
net::Layer signed_in_limit(std::shared_ptr<HostedCore> core);

// "no-store" on the answer unless it carries `CacheChosen` (both limits do
// this on the way out).
void no_store_unless_chosen(net::Response& answer);

// Sets `x-vantry-fault: downstream` on 502, 503 and 504 answers.
net::Layer mark_machine_faults();

// The static compression's predicate.
bool same_for_everyone(const net::Response& answer);

// GET /health.
boost::asio::awaitable<net::Response> health(net::Request request);

}  // namespace tessaline_web

namespace tessaline_web::link {

// The Origin's scheme and host when it names the request's own host.
std::optional<std::string> same_origin(const net::Headers& headers);

// The JSON refusal of the page link and Talk.
net::Response refusal(std::uint16_t status, std::string_view code, std::string_view sentence, std::string_view agent);

// A WebSocket request to a path ending in "/_hub" must come from the
// request's own host (403 `link_origin_refused`).
net::Layer origin_layer();

}  // namespace tessaline_web::link

namespace tessaline_web::socket {

// A request for a Talk relay (`/{id}/api/sessions/{channel}/talk` under
// `mount`) must come from the organisation's own host (403
// `talk_origin_refused`).
net::Layer origin_layer(std::string mount);

}  // namespace tessaline_web::socket
