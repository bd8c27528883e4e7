/*
 * Puts together the constant record that describes the session page family to the page framework,
 * joining its operation names, its routes and the add_routes function that binds them to a router.
 */
#include "tessaline_ui/pages/session/session_module.hpp"

#include <array>

#include "tessaline_ui/pages/session/session.hpp"

namespace tessaline_ui::pages::session {

namespace session_module_impl {

using page_module::op;

// The array's size is deduced from the list, so adding an entry needs no count to be kept in step.
constexpr std::array OPS = {op("capabilities"),
                            op("prefs.read"),
                            op("sessions.summary"),
                            op("accounts.read"),
                            op("sessions/head"),
                            op("sessions/rename"),
                            op("sessions/fork"),
                            op("sessions/delete"),
                            op("sessions/sleep"),
                            op("live/context"),
                            op("live/permissions"),
                            op("live/answer"),
                            op("sessions/pin"),
                            op("sessions/tags.edit"),
                            op("sessions/fork_turns"),
                            op("sessions/settings.read"),
                            op("sessions/settings.save"),
                            op("sessions.account_eligibility")};

}  // namespace session_module_impl

using namespace session_module_impl;

// The header's earlier extern declaration gives this constant external linkage; without that
// include a namespace-scope constexpr would stay private to this source file.
constexpr page_module::Module MODULE{
    .name = "session",
    .title = "Sessions",
    .section = "home",
    .ops = OPS,
    .routes = ROUTES,
    .add_routes = add_routes,
    .bootstrap = true,
};

}  // namespace tessaline_ui::pages::session
