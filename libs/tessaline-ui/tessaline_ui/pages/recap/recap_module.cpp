/*
 * Gathers the recap family into one constant record: the machine operations it names, its routes
 * and the function that adds them to a router. `MODULE` only points at these; the handlers live
 * with the routes.
 */
#include "tessaline_ui/pages/recap/recap_module.hpp"

#include <array>
#include <string_view>

#include "tessaline_ui/pages/chat_state/chat_state.hpp"
#include "tessaline_ui/pages/recap/recap_route.hpp"

namespace tessaline_ui::pages::recap {

namespace recap_module_impl {

using page_module::op;

constexpr std::array OPS = {
    op("capabilities"), op("sessions/recap"), op("sessions/prompts"), op("settings/recap.write"), op("sessions/head")};

}  // namespace recap_module_impl

using namespace recap_module_impl;

constexpr page_module::Module MODULE{
    .name = "recap",
    .title = "Sessions",
    .section = "home",
    .ops = OPS,
    .routes = ROUTES,
    .add_routes = add_routes,
};

}  // namespace tessaline_ui::pages::recap
