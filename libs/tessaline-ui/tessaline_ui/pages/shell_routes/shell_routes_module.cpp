/*
 * Defines the family's `MODULE` record, which joins the title "Command palette" and an empty
 * section to the two contract operations in `OPS` and to the routes and `add_routes` of
 * shell_routes.hpp.
 */
#include "tessaline_ui/pages/shell_routes/shell_routes_module.hpp"

#include <array>
#include <string_view>

#include "tessaline_ui/pages/shell_routes/shell_routes.hpp"

namespace tessaline_ui::pages::shell_routes {

namespace shell_routes_module_impl {

using page_module::op;

constexpr std::array OPS = {op("capabilities"), op("store/commands.read")};

}  // namespace shell_routes_module_impl

using namespace shell_routes_module_impl;

constexpr page_module::Module MODULE{
    .name = "shell_routes",
    .title = "Command palette",
    .section = "",
    .ops = OPS,
    .routes = ROUTES,
    .add_routes = add_routes,
};

}  // namespace tessaline_ui::pages::shell_routes
