#include "tessaline_ui/pages/rail/rail_module.hpp"

#include <array>
#include <string_view>

#include "tessaline_ui/pages/rail/rail_routes.hpp"

namespace tessaline_ui::pages::rail {

namespace rail_module_impl {

using page_module::Route;
using B = page_module::BodyInput;
using F = page_module::RecordField;
using K = page_module::FieldKind;

using page_module::op;

// The query and form records its routes read before their handlers run.
constexpr std::array ROWS_QUERY = {F{"tag"}, F{"q"}, F{"show"}, F{"sel"}};

constexpr std::array OPS = {op("capabilities"), op("sessions.summary"), op("accounts.read")};
constexpr std::array ROUTES = {
    Route{.method = "GET", .path = "/sessions/_rows", .query = ROWS_QUERY},
    Route{.method = "GET", .path = "/sessions/{channel}/cache-window"},
    Route{.method = "POST", .path = "/sessions/{channel}/seen"},
};

}  // namespace rail_module_impl

using namespace rail_module_impl;

constexpr page_module::Module MODULE{
    .name = "rail",
    .title = "Sessions",
    .section = "home",
    .ops = OPS,
    .routes = ROUTES,
    .router = page_module::state_router<PageState, router>,
    .in_app = page_module::every_ask,
};

}  // namespace tessaline_ui::pages::rail
