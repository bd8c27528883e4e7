/*
 * Joins the session views' route table and `add_routes` in one constant record, `MODULE`, through
 * which the old addresses are mounted as a module of the "home" section.
 */
#include "tessaline_ui/pages/session_views/session_views_module.hpp"

#include <array>
#include <string_view>

#include "tessaline_ui/pages/session_views/session_views.hpp"

namespace tessaline_ui::pages::session_views {

namespace session_views_module_impl {

using page_module::op;

}  // namespace session_views_module_impl

using namespace session_views_module_impl;

constexpr page_module::Module MODULE{
    .name = "session_views",
    .title = "Sessions",
    .section = "home",
    .routes = ROUTES,
    .add_routes = add_routes,
    .in_app = page_module::every_ask,
};

}  // namespace tessaline_ui::pages::session_views
