/*
 * Builds the rail's module record at compile time, joining the operations it names to its route
 * table and route setup.
 */
#include "tessaline_ui/pages/rail/rail_module.hpp"

#include <array>
#include <string_view>

#include "tessaline_ui/pages/rail/rail_routes.hpp"

namespace tessaline_ui::pages::rail {

namespace rail_module_impl {

using page_module::op;

constexpr std::array OPS = {op("capabilities"), op("sessions.summary"), op("accounts.read")};

}  // namespace rail_module_impl

using namespace rail_module_impl;

// The header's `extern` declaration gives this constant external linkage; without that include, a
// `constexpr` object would be visible in this source only.
constexpr page_module::Module MODULE{
    .name = "rail",
    .title = "Sessions",
    .section = "home",
    .ops = OPS,
    .routes = ROUTES,
    .add_routes = add_routes,
    .in_app = page_module::every_ask,
};

}  // namespace tessaline_ui::pages::rail
