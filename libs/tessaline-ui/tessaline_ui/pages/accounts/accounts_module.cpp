/*
 * Describes the accounts pages as one constant that bundles the operations they use, the admin
 * gate with its refusal texts, and the routes with the function that registers them.
 */
#include "tessaline_ui/pages/accounts/accounts_module.hpp"

#include <array>
#include <string_view>

#include "tessaline_ui/pages/accounts/accounts_routes.hpp"

namespace tessaline_ui::accounts {

namespace accounts_module_impl {

using page_module::op;

// Covers the port calls made by the handlers, such as accounts_read under "accounts.read".
constexpr std::array OPS = {op("capabilities"),
                            op("accounts.read"),
                            op("accounts.refresh"),
                            op("sessions.summary"),
                            op("usage.report"),
                            op("sessions.set_account"),
                            op("sessions.account_eligibility"),
                            op("prefs.read"),
                            op("prefs.write")};
constexpr page_module::Gate GATE{
    "admin",
    "Only admins of this org can see Accounts. Ask an admin if you need it.",
    "admin_required; cause: missing capability admin; fix: ask an org admin for Accounts access",
};

}  // namespace accounts_module_impl

using namespace accounts_module_impl;

// The extern declaration in the module's own header gives this constant external linkage; without
// that include, constexpr would keep it local to this file.
constexpr page_module::Module MODULE{
    .name = "accounts",
    .title = "Accounts",
    .section = "accounts",
    .gate = GATE,
    .ops = OPS,
    .routes = ROUTES,
    .add_routes = add_routes,
    .clonable_port = true,
    .bootstrap = true,
};

}  // namespace tessaline_ui::accounts
