/*
 * Describes the tags board in one constant: the port operations it relies on, its route list and
 * the function adding those routes. Routes and handlers come from tags.hpp, so nothing is handled
 * here.
 */
#include "tessaline_ui/pages/tags/tags_module.hpp"

#include <array>
#include <string_view>

#include "tessaline_ui/pages/tags/tags.hpp"

namespace tessaline_ui::pages::tags {

namespace tags_module_impl {

using page_module::op;

constexpr std::array OPS = {op("capabilities"), op("store/tags.read"), op("prefs.read")};

}  // namespace tags_module_impl

using namespace tags_module_impl;

constexpr page_module::Module MODULE{
    .name = "tags",
    .title = "Tags",
    .section = "tags",
    .ops = OPS,
    .routes = ROUTES,
    .add_routes = add_routes,
    .clonable_port = true,
    .bootstrap = true,
};

}  // namespace tessaline_ui::pages::tags
