#pragma once

// The machine probe: GET `{mount}/{id}/_probe` answers whether the machine
// answers now and which daemon version runs on it, as one line of plain
// text ("Version: ...\n"). It reaches the machine as a page would
// (`HostedCore::page_access`), takes one unit of the viewer's per-minute
// live budget for the machine first, and reads the daemon's `/api/info`
// with the machine pass. The version text is masked (the route's ingress
// key, the pass, the viewer's credential and the route-service credential
// become "[redacted]") and kept on one line (CR and LF become spaces).

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "net/request.hpp"
#include "net/response.hpp"

namespace json {
class SecretMask;
}  // namespace json

namespace tessaline_web::core {
class HostedCore;
}

namespace tessaline_web::host {

// The version text of an `/api/info` body: the top-level object's string
// member "version", else "unknown"; none when the body is not JSON. Masked
// and kept on one line.
std::optional<std::string> probe_version(std::string_view body, const json::SecretMask& secrets);

// The probe route's handler.
boost::asio::awaitable<net::Response> probe(std::shared_ptr<core::HostedCore> core, net::Request request);

}  // namespace tessaline_web::host
