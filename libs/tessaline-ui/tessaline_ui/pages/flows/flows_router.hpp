#pragma once

// The flow pages' router (what its handlers share: flows_shared.hpp).
//
// Routes, below a machine's pages (ids are one decoded path segment):
//   GET  /flows                 the flow list            (flows_pages.hpp)
//   GET  /flows/new             the new-flow form
//   POST /flows/new             creates a flow from the form
//   GET  /flows/{id}            one flow with its graph and runs
//   GET  /flows/{id}/edit       the page that hosts the canvas editor
//   /flows/{id}/_api/api/...    the editor's JSON API (flows_api.hpp): flows,
//                               flows/{flow} (GET, PUT), flows/{flow}/canvas
//                               (PUT), flows/{flow}/run (POST), flows/{flow}/runs,
//                               flow-runs/{rid} (GET, DELETE), flow-runs/{rid}/events,
//                               flow-agents, flow-todos
//   any  /flows/{id}/_api/{*rest}  every editor address not served here:
//                               501 and the `api::not_here` object
// A path no route has is 404 with an empty body; a method a path does not
// serve is 405. The page host lays the routes its table holds but this
// router does not serve yet (the run pages) over it.

#include <memory>

#include "net/router.hpp"
#include "tessaline_ui/pages/flows/flows_shared.hpp"

namespace tessaline_ui_contract {
class UiPort;
}

namespace tessaline_ui::pages::flows {

// The flow pages of one machine: `now` defaults to the system clock.
net::Router router_at(std::shared_ptr<const tessaline_ui_contract::UiPort> port, request::Frame frame,
                      WallClock now = {});

}  // namespace tessaline_ui::pages::flows
