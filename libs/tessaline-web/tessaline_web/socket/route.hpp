#pragma once

// The Talk relay's admission: the origin check of every request whose path
// looks like a Talk address, and the handler of the Talk route
// ("/{id}/api/sessions/{channel}/talk" under the mount), which checks, in
// order, the machine id, the channel, the per-minute budget shared with the
// other live routes (taken before anything asks the machine or the
// platform), the viewer's access, the pass's prompt right, the machine's
// Talk operation, a relay slot (four per viewer and machine) and the talk
// address, then upgrades the tab's connection and runs the relay, which
// holds its slot to its end.

#include <cstdint>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "net/layer.hpp"
#include "net/request.hpp"
#include "net/response.hpp"

namespace tessaline_web::core {
class HostedCore;
}

namespace tessaline_web::socket {

// Limits of the tab's socket.
inline constexpr std::size_t BROWSER_MESSAGE_LIMIT = 65'536;
// The longest channel name, in bytes.
inline constexpr std::size_t CHANNEL_LIMIT = 200;

// The JSON refusal of the live routes (status, `cache-control: no-store`,
// `{"error":{"code","details","message"}}`).
net::Response refusal(std::uint16_t status, std::string_view code, std::string_view message, std::string_view details);

// Whether a path (the request's decoded path, the form the router routes)
// looks like a Talk address: at least 5 bytes, ending in
// "/talk", holding "/sessions/".
bool talk_path(std::string_view path);

// Whether the request's Origin is this host's own page origin, by the page
// link's one test (`link::same_origin`): "http" or "https" as browsers
// write them, and a host alone that equals the first entry of
// `x-forwarded-host`, or else the `Host` header, ignoring ASCII case.
bool origin_allowed(const net::Headers& headers);

// Refuses a request on a Talk path whose origin is not allowed (403
// `talk_origin_refused`); passes every other request on.
net::Layer origin_layer();

// Whether a channel name may be used: not blank, at most 200 bytes, no "/"
// and no "\".
bool channel_valid(std::string_view channel);

// The Talk route's handler.
boost::asio::awaitable<net::Response> route(std::shared_ptr<core::HostedCore> core, net::Request request);

}  // namespace tessaline_web::socket
