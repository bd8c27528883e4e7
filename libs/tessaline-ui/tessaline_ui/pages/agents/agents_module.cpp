/*
 * Defines the page module record that joins the agents title and section to the route table and
 * router function of agents.hpp, together with a list of machine operation names.
 */
#include "tessaline_ui/pages/agents/agents_module.hpp"

#include <array>
#include <string_view>

#include "tessaline_ui/pages/agents/agents.hpp"

namespace tessaline_ui::pages::agents {

namespace agents_module_impl {

using page_module::op;

constexpr std::array OPS = {op("capabilities"),
                            op("store/agents.read"),
                            op("agents/models"),
                            op("prefs.read"),
                            op("agents/create"),
                            op("agents/update"),
                            op("agents/delete")};

}  // namespace agents_module_impl

using namespace agents_module_impl;

// constexpr alone would keep this object private to the file; the extern declaration in the
// included header makes it visible to others.
constexpr page_module::Module MODULE{
    .name = "agents",
    .title = "Agents",
    .section = "agents",
    .ops = OPS,
    .routes = ROUTES,
    .add_routes = add_routes,
    .bootstrap = true,
};

}  // namespace tessaline_ui::pages::agents
