#include "tessaline_ui/pages/subscriptions/subscriptions_module.hpp"

#include <array>
#include <string_view>

#include "tessaline_ui/pages/subscriptions/subscriptions.hpp"

namespace tessaline_ui::pages::subscriptions {

namespace subscriptions_module_impl {

using page_module::Route;
using B = page_module::BodyInput;
using F = page_module::RecordField;
using K = page_module::FieldKind;

using page_module::op;

constexpr std::array OPS = {op("prefs.read"), op("subscriptions/read"), op("subscriptions/add"), op("subscriptions/remove")};
constexpr std::array ROUTES = {
    Route{.method = "GET", .path = "/subscriptions", .page = true},
    Route{.method = "POST", .path = "/subscriptions/_add", .input = B::json},
    Route{.method = "POST", .path = "/subscriptions/_remove/{id}"},
};

}  // namespace subscriptions_module_impl

using namespace subscriptions_module_impl;

constexpr page_module::Module MODULE{
    .name = "subscriptions",
    .title = "Subscriptions",
    .section = "subscriptions",
    .ops = OPS,
    .routes = ROUTES,
    .router = page_module::state_router<PageState, router>,
    .bootstrap = true,
};

}  // namespace tessaline_ui::pages::subscriptions
