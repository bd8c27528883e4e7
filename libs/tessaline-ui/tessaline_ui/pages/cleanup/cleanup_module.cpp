/*
 * Defines the descriptor that presents the Clean up page to its host: its title and section, the
 * operations it names and its routes.
 */
#include "tessaline_ui/pages/cleanup/cleanup_module.hpp"

#include <array>
#include <string_view>

#include "tessaline_ui/pages/cleanup/cleanup.hpp"

namespace tessaline_ui::pages::cleanup {

namespace cleanup_module_impl {

using page_module::op;

constexpr std::array OPS = {op("capabilities"),
                            op("prefs.read"),
                            op("sessions.summary"),
                            op("accounts.read"),
                            op("sessions/registry"),
                            op("sessions/cleanup"),
                            op("sessions/transcript")};

}  // namespace cleanup_module_impl

using namespace cleanup_module_impl;

// The extern declaration in the included header gives this constexpr object external linkage;
// without it, other source files could not link to it.
constexpr page_module::Module MODULE{
    .name = "cleanup",
    .title = "Clean up",
    .section = "home",
    .ops = OPS,
    .routes = ROUTES,
    .add_routes = add_routes,
    .bootstrap = true,
};

}  // namespace tessaline_ui::pages::cleanup
