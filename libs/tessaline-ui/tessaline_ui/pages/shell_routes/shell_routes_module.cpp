#include "tessaline_ui/pages/shell_routes/shell_routes_module.hpp"

#include <array>
#include <string_view>

#include "tessaline_ui/pages/shell_routes/shell_routes.hpp"

namespace tessaline_ui::pages::shell_routes {

namespace shell_routes_module_impl {

using page_module::Route;
using B = page_module::BodyInput;
using F = page_module::RecordField;
using K = page_module::FieldKind;

using page_module::op;

constexpr std::array OPS = {op("capabilities"), op("store/commands.read")};
constexpr std::array ROUTES = {
    Route{.method = "GET", .path = "/__ping"},
    Route{.method = "GET", .path = "/__blank"},
    Route{.method = "GET", .path = "/api/commands"},
    Route{.method = "GET", .path = "/keyboard-shortcuts"},
};

}  // namespace shell_routes_module_impl

using namespace shell_routes_module_impl;

constexpr page_module::Module MODULE{
    .name = "shell_routes",
    .title = "Command palette",
    .section = "",
    .ops = OPS,
    .routes = ROUTES,
    .router = page_module::state_router<PageState, router>,
};

}  // namespace tessaline_ui::pages::shell_routes
