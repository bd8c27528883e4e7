/*
 * Describes the observe page to its host as one constant that joins its name, section and the
 * operations it lists with the route table and the registration function defined beside the page's
 * handler.
 */
#include "tessaline_ui/pages/observe/observe_module.hpp"

#include <array>
#include <string_view>

#include "tessaline_ui/pages/observe/observe.hpp"

namespace tessaline_ui::pages::observe {

namespace observe_module_impl {

using page_module::op;

constexpr std::array OPS = {
    op("capabilities"), op("prefs.read"), op("sessions/discover"), op("live/observe"), op("sessions/transcript")};

}  // namespace observe_module_impl

using namespace observe_module_impl;

constexpr page_module::Module MODULE{
    .name = "observe",
    .title = "Observe",
    .section = "home",
    .ops = OPS,
    .routes = ROUTES,
    .add_routes = add_routes,
    .bootstrap = true,
};

}  // namespace tessaline_ui::pages::observe
