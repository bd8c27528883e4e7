/*
 * Registers the changes view as a page module, tying the contract operations it names to the route
 * table and the route-adding function of the page code.
 */
#include "tessaline_ui/pages/changes/changes_module.hpp"

#include <array>
#include <string_view>

#include "tessaline_ui/pages/changes/changes.hpp"

namespace tessaline_ui::pages::changes {

namespace changes_module_impl {

using page_module::op;

// `sessions/changes_detail` is the read behind the page body.
constexpr std::array OPS = {op("capabilities"),
                            op("prefs.read"),
                            op("sessions.summary"),
                            op("accounts.read"),
                            op("sessions/head"),
                            op("sessions/changes_detail"),
                            op("sessions/pin"),
                            op("sessions/tags.edit"),
                            op("sessions/fork_turns")};

}  // namespace changes_module_impl

using namespace changes_module_impl;

// The `extern` declaration in the included header gives this constant external linkage; without it
// `constexpr` would keep it private to this file.
constexpr page_module::Module MODULE{
    .name = "changes",
    .title = "Changes",
    .section = "home",
    .ops = OPS,
    .routes = ROUTES,
    .add_routes = add_routes,
    .bootstrap = true,
};

}  // namespace tessaline_ui::pages::changes
