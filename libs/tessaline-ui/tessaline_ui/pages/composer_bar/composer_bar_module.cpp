/*
 * Describes the message box to the page framework as one constant record: the operations it names,
 * its routes and the function that adds them to the router, both taken from the routes header.
 */
#include "tessaline_ui/pages/composer_bar/composer_bar_module.hpp"

#include <array>
#include <string_view>

#include "tessaline_ui/pages/composer_bar/composer_bar_routes.hpp"

namespace tessaline_ui::pages::composer_bar::routes {

namespace composer_bar_module_impl {

using page_module::op;

constexpr std::array OPS = {op("capabilities"),
                            op("prefs.read"),
                            op("sessions.summary"),
                            op("accounts.read"),
                            op("sessions/head"),
                            op("sessions/sleep_after"),
                            op("live/held.cancel"),
                            op("sessions/composer_send"),
                            op("sessions/interrupt")};

}  // namespace composer_bar_module_impl

using namespace composer_bar_module_impl;

// The extern declaration in the header gives this constant external linkage. Without that include
// a constexpr object would stay local to this source and other sources could not link to it.
constexpr page_module::Module MODULE{
    .name = "composer_bar",
    .title = "Sessions",
    .section = "home",
    .ops = OPS,
    .routes = ROUTES,
    .add_routes = add_routes,
    .embeds = true,
    .in_app = page_module::every_ask,
};

}  // namespace tessaline_ui::pages::composer_bar::routes
