#pragma once

// The page router's request gates: the two request budgets, the cookie
// origin check, the removal of the window flag and the marking of machine
// faults. Each is a plain layer; the page router places them, outermost
// first: `open_limit`, `strict_cookie_origin`, `drop_native_window`, the
// sign-in layers, `signed_in_limit`, the body limit and the mount, and
// innermost `mark_machine_faults`.
//
// Also here: `health` (the fixed answer of `/health`) and
// `same_for_everyone`, the test of which answers the outermost compression
// may compress.

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "net/layer.hpp"
#include "net/response.hpp"

namespace tessaline_web::core {
class HostedCore;
}

namespace tessaline_web::gates {

// Answer mark: the request was counted against a viewer's budget, so the
// open budget further out does not count it again. `open_limit` takes it
// out, so it never leaves the router.
struct Authenticated {};

// The largest request body `signed_in_limit` reads: 10 MiB.
inline constexpr std::size_t SIGNED_IN_BODY_LIMIT = 10'485'760;

inline constexpr std::string_view NO_CLIENT_ADDRESS = "Client address is unknown. Retry through the platform proxy.\n";
inline constexpr std::string_view BODY_TOO_LARGE = "Request body is too large. Use 10 MiB or less.\n";
inline constexpr std::string_view CROSS_SITE_BODY =
    R"({"error":{"code":"CROSS_SITE_REQUEST","message":"This request needs the app's own Origin. Open the app and try again."}})";
inline constexpr std::string_view HEALTH_BODY = R"({"name":"tessaline-web","status":"ok","version":"0.9.59"})";

// The budget of 600 requests a minute per client address (the last
// `x-forwarded-for` entry when it is a whole address, else the peer). A
// request with a credential or a cookie is counted after it was answered,
// and not at all when a viewer's budget counted it (`Authenticated`).
// Answers get "no-store" unless marked `CacheChosen`.
net::Layer open_limit(std::shared_ptr<core::HostedCore> core);

// Refuses a state-changing request that carries a cookie, no credential and
// no `Origin` (403, JSON).
net::Layer strict_cookie_origin();

// Removes `x-tessaline-native-window`, so that only the desktop's own
// routes, outside the page router, see it.
net::Layer drop_native_window();

// Builds the viewer (a refusal when there is none), takes one request from
// the viewer's budget of 1800 a minute, reads the body whole (at most 10
// MiB), puts the viewer into the request and marks the answer
// `Authenticated`; "no-store" unless marked `CacheChosen`.
net::Layer signed_in_limit(std::shared_ptr<core::HostedCore> core);

// "no-store" on the answer unless it carries `CacheChosen` (both limits do
// this on the way out).
void no_store_unless_chosen(net::Response& answer);

// Marks 502, 503 and 504 answers with `x-vantry-fault: downstream`.
net::Layer mark_machine_faults();

// The client address `open_limit` keys by: the last entry of the first
// `x-forwarded-for` value when it is a whole IPv4 or IPv6 address, else the
// peer's address; none with neither.
//
// `x-forwarded-for` is the client's own header: taking it as the address is
// sound only while the web host is reached through the desktop guard, which
// removes it, so every request here is counted under the loopback peer. A
// host that listens anywhere else must strip it at its edge the same way.
std::optional<std::string> client_address(const net::Request& request);

// The answer of GET `/health`: the fixed JSON body, "no-store".
net::Response health();
net::Handler health_handler();

// Whether the outermost compression may compress an answer of this content
// type: style sheets, scripts, SVG pictures and fonts (content type read
// without case); none of HTML, event streams, JSON or plain text.
bool same_for_everyone(const net::Response& answer);

}  // namespace tessaline_web::gates
