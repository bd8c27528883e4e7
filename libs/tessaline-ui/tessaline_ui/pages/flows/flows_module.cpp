#include "tessaline_ui/pages/flows/flows_module.hpp"

#include <array>
#include <string_view>

#include "runtime/clock.hpp"
#include "tessaline_ui/net_answer.hpp"
#include "tessaline_ui/pages/flows/flows_api.hpp"
#include "tessaline_ui/pages/flows/flows_router.hpp"

namespace tessaline_ui::pages::flows {

namespace flows_module_impl {

using page_module::Route;
using B = page_module::BodyInput;
using F = page_module::RecordField;
using K = page_module::FieldKind;

using page_module::op;

// The query and form records its routes read before their handlers run.
constexpr std::array NEW_FLOW_FORM = {F{"name", K::text, true}, F{"description"}};

net::Router flows_router(page_module::Parts parts) {
  WallClock now;
  if (parts.clock) now = [clock = parts.clock] { return clock->wall_now(); };
  return router_at(std::move(parts.port), std::move(parts.frame), std::move(now));
}

net::Response own_failure(const tessaline_ui_contract::PortError& error) {
  return tessaline_ui::to_response(api::failed(error));
}

constexpr std::array OPS = {op("capabilities"),
                            op("prefs.read"),
                            op("sessions.summary"),
                            op("flows/list"),
                            op("flows/read"),
                            op("flows/runs"),
                            op("flows/run.read"),
                            op("flows/run.events"),
                            op("flows/create"),
                            op("flows/run"),
                            op("flows/abort"),
                            op("flows/editor.facts"),
                            op("flows/save"),
                            op("flows/canvas.save"),
                            op("flows/run.delete"),
                            op("flows/queue.read"),
                            op("flows/run.stream"),
                            op("flows/canvas.stream")};
constexpr std::array ROUTES = {
    Route{.method = "GET", .path = "/flows", .page = true},
    Route{.method = "GET", .path = "/flows/new"},
    Route{.method = "POST", .path = "/flows/new", .input = B::form, .form = NEW_FLOW_FORM},
    Route{.method = "GET", .path = "/flows/{id}", .page = true},
    Route{.method = "GET", .path = "/flows/{id}/edit", .page = true},
    Route{.method = "POST", .path = "/flows/{id}/_run"},
    Route{.method = "GET", .path = "/flows/{id}/runs/{run_id}", .page = true},
    Route{.method = "GET", .path = "/flows/{id}/runs/{run_id}/__results", .own = true},
    Route{.method = "POST", .path = "/flows/{id}/runs/{run_id}/_abort"},
    Route{.method = "GET", .path = "/flows/{id}/_api/api/flows", .own = true, .own_failure = true},
    Route{.method = "GET", .path = "/flows/{id}/_api/api/flows/{flow}", .own = true, .own_failure = true},
    Route{.method = "PUT", .path = "/flows/{id}/_api/api/flows/{flow}", .own = true, .own_failure = true},
    Route{.method = "PUT", .path = "/flows/{id}/_api/api/flows/{flow}/canvas", .own = true, .own_failure = true},
    Route{.method = "POST", .path = "/flows/{id}/_api/api/flows/{flow}/run", .own = true, .own_failure = true},
    Route{.method = "GET", .path = "/flows/{id}/_api/api/flows/{flow}/runs", .own = true, .own_failure = true},
    Route{.method = "GET", .path = "/flows/{id}/_api/api/flow-runs/{rid}", .own = true, .own_failure = true},
    Route{.method = "DELETE", .path = "/flows/{id}/_api/api/flow-runs/{rid}", .own = true, .own_failure = true},
    Route{.method = "GET", .path = "/flows/{id}/_api/api/flow-runs/{rid}/events", .own = true, .own_failure = true},
    Route{.method = "GET", .path = "/flows/{id}/_api/api/flow-agents", .own = true, .own_failure = true},
    Route{.method = "GET", .path = "/flows/{id}/_api/api/flow-todos", .own = true, .own_failure = true},
    Route{.method = page_module::ANY_METHOD, .path = "/flows/{id}/_api/{*rest}", .own = true, .own_failure = true},
};

}  // namespace flows_module_impl

using namespace flows_module_impl;

constexpr page_module::Module MODULE{
    .name = "flows",
    .title = "Flows",
    .section = "flows",
    .ops = OPS,
    .routes = ROUTES,
    .router = flows_router,
    .bootstrap = true,
    .own_failure = own_failure,
};

}  // namespace tessaline_ui::pages::flows
