/*
 * Registers the page with the host as one constant record, tying the names of the port operations
 * its handlers call to its route table and the function that adds those routes.
 */
#include "tessaline_ui/pages/subscriptions/subscriptions_module.hpp"

#include <array>
#include <string_view>

#include "tessaline_ui/pages/subscriptions/subscriptions.hpp"

namespace tessaline_ui::pages::subscriptions {

namespace subscriptions_module_impl {

using page_module::op;

// The remove post needs three of these: for htmx it reads prefs and the list again after removing.
constexpr std::array OPS = {
    op("prefs.read"), op("subscriptions/read"), op("subscriptions/add"), op("subscriptions/remove")};

}  // namespace subscriptions_module_impl

using namespace subscriptions_module_impl;

constexpr page_module::Module MODULE{
    .name = "subscriptions",
    .title = "Subscriptions",
    .section = "subscriptions",
    .ops = OPS,
    .routes = ROUTES,
    .add_routes = add_routes,
    .bootstrap = true,
};

}  // namespace tessaline_ui::pages::subscriptions
