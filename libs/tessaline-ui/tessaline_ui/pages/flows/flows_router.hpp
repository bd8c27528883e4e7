#pragma once

// The flow pages' router (what its handlers share: flows_shared.hpp): the
// flow list and pages, the run pages, and the flow editor's JSON API
// (flows_api.hpp), each route with its handler in one table; ids are one
// decoded path segment. A path no route has is 404 with an empty body; a
// method a path does not serve is 405.

#include <array>
#include <cstddef>
#include <memory>

#include "net/router.hpp"
#include "tessaline_ui/page_module.hpp"
#include "tessaline_ui/pages/flows/flows_shared.hpp"

namespace tessaline_ui_contract {
class UiPort;
}

namespace tessaline_ui::pages::flows {

// Every route of the flow pages, each with its handler in the router.
inline constexpr std::size_t ROUTE_COUNT = 21;
extern const std::array<page_module::Route, ROUTE_COUNT> ROUTES;

// Adds the flow pages' routes to a router: the mount's, once at start.
void add_routes(net::Router& out);

// The flow pages of one machine over one state, as tests and benchmarks
// serve them: `now` defaults to the system clock.
net::Router router_at(std::shared_ptr<const tessaline_ui_contract::UiPort> port, request::Frame frame,
                      WallClock now = {});

}  // namespace tessaline_ui::pages::flows
