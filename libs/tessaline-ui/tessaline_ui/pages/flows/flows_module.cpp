/*
 * Gathers what the host needs to serve the flow pages into one constant: the operations, the route
 * table with the function that adds the routes, and the conversion of a port error into a
 * response. The helpers sit in a named namespace that is opened just before the constant is
 * defined.
 */
#include "tessaline_ui/pages/flows/flows_module.hpp"

#include <array>
#include <string_view>

#include "tessaline_ui/net_answer.hpp"
#include "tessaline_ui/pages/flows/flows_api.hpp"
#include "tessaline_ui/pages/flows/flows_router.hpp"

namespace tessaline_ui::pages::flows {

namespace flows_module_impl {

using page_module::op;

// Goes through the editor API's own error answer, so a failure reported this way has the same form
// as one from the API handlers.
net::Response own_failure(const tessaline_ui_contract::PortError& error) {
  return tessaline_ui::to_response(api::failed(error));
}

// The array's length is deduced from the list. "sessions.summary" belongs here because run_facts
// reads it when a node result names a channel.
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

}  // namespace flows_module_impl

using namespace flows_module_impl;

// The header's extern declaration gives this constant external linkage; a constexpr variable would
// otherwise be private to its own source.
constexpr page_module::Module MODULE{
    .name = "flows",
    .title = "Flows",
    .section = "flows",
    .ops = OPS,
    .routes = ROUTES,
    .add_routes = add_routes,
    .bootstrap = true,
    .own_failure = own_failure,
};

}  // namespace tessaline_ui::pages::flows
