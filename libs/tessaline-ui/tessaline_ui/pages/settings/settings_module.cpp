/*
 * Ties the settings page's routes, handlers and port operations together in one constant module
 * record.
 */
#include "tessaline_ui/pages/settings/settings_module.hpp"

#include <array>
#include <string_view>

#include "tessaline_ui/pages/settings/settings.hpp"

namespace tessaline_ui::pages::settings {

namespace settings_module_impl {

using page_module::op;

// Also names the recap and preference writes, which no handler of this family performs: the page's
// forms post those to other routes.
constexpr std::array OPS = {op("capabilities"),
                            op("settings/read"),
                            op("prefs.read"),
                            op("settings/save"),
                            op("settings/features.save"),
                            op("settings/recap.write"),
                            op("prefs.write")};

}  // namespace settings_module_impl

using namespace settings_module_impl;

// External linkage comes from the header's extern declaration; without that include, this constant
// would be private to the file.
constexpr page_module::Module MODULE{
    .name = "settings",
    .title = "Global settings",
    .section = "settings",
    .ops = OPS,
    .routes = ROUTES,
    .add_routes = add_routes,
    .bootstrap = true,
};

}  // namespace tessaline_ui::pages::settings
