#pragma once

// The contract relay router: any `UiPort` served as the contract's own HTTP
// endpoints. Each operation of the table gets one route at its own path and
// method; the route reads the request as the operation's request record (the
// URL query for GET, a JSON body for POST), calls that one operation of the
// port, and answers its record as JSON, its `PortError`, or its event stream.
// A request that cannot be read never reaches the port; an unknown path or a
// method the path does not take is answered `unknown_op`.
//
// Paths are served at the router's root ("/capabilities"); a host that serves
// the contract under `CONTRACT_PREFIX` mounts the router there.

#include <memory>
#include <string_view>

#include "net/router.hpp"

namespace tessaline_ui_contract {
class UiPort;
}

namespace tessaline_ui_contract::serve {

// Where machines serve the contract.
inline constexpr std::string_view CONTRACT_PREFIX = "/ui-data/v1";

// The router over `port`. Builds its tables only: no I/O, no port call. Every
// route holds its own reference to the port, so the port lives as long as the
// router or a request still running. The port is called concurrently.
net::Router serve(std::shared_ptr<const UiPort> port);

}  // namespace tessaline_ui_contract::serve
