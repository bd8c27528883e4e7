/*
 * Describes the Session info page to the host as one constant record, joining the operations
 * listed here with the routes and the add_routes function that the tab's code provides.
 */
#include "tessaline_ui/pages/session_info/session_info_module.hpp"

#include <array>
#include <string_view>

#include "tessaline_ui/pages/session_info/session_info_tab.hpp"

namespace tessaline_ui::pages::session_info {

namespace session_info_module_impl {

using page_module::op;

constexpr std::array OPS = {op("capabilities"),
                            op("prefs.read"),
                            op("sessions.summary"),
                            op("accounts.read"),
                            op("sessions/head"),
                            op("sessions/info"),
                            op("sessions/activity"),
                            op("sessions/pin"),
                            op("sessions/tags.edit"),
                            op("sessions/fork_turns")};

}  // namespace session_info_module_impl

using namespace session_info_module_impl;

// The extern declaration in the included header gives this constant external linkage. Without it a
// constexpr object would be private to this file, and other files could not link to it.
constexpr page_module::Module MODULE{
    .name = "session_info",
    .title = "Session info",
    .section = "home",
    .ops = OPS,
    .routes = ROUTES,
    .add_routes = add_routes,
    .bootstrap = true,
    .in_app = page_module::every_ask,
};

}  // namespace tessaline_ui::pages::session_info
