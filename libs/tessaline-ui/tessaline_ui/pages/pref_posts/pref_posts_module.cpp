/*
 * Gathers the preference pages' routes and the two operations they list into one constant module
 * record.
 */
#include "tessaline_ui/pages/pref_posts/pref_posts_module.hpp"

#include <array>
#include <string_view>

#include "tessaline_ui/pages/pref_posts/pref_posts.hpp"

namespace tessaline_ui::pages::pref_posts {

namespace pref_posts_module_impl {

using page_module::op;

constexpr std::array OPS = {op("capabilities"), op("prefs.write")};

}  // namespace pref_posts_module_impl

using namespace pref_posts_module_impl;

// The header's earlier extern declaration gives this constant external linkage; constexpr alone
// would keep it internal to this file.
constexpr page_module::Module MODULE{
    .name = "prefs",
    .title = "Settings",
    .section = "settings",
    .ops = OPS,
    .routes = route_table,
    .add_routes = add_routes,
};

}  // namespace tessaline_ui::pages::pref_posts
