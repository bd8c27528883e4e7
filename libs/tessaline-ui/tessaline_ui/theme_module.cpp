#include "tessaline_ui/theme_module.hpp"

#include <array>
#include <string_view>

#include "tessaline_ui/theme.hpp"
#include "tessaline_ui_contract/op.hpp"

namespace tessaline_ui::theme {

namespace theme_module_impl {

net::Router theme_router(page_module::Parts parts) { return router(parts.frame.base); }

constexpr std::array OPS = {tessaline_ui_contract::Op::Capabilities};
constexpr std::array<std::string_view, 1> COOKIES = {"__wq8_theme"};
constexpr std::array ROUTES = {page_module::Route{.method = "POST", .path = "/theme"}};

}  // namespace theme_module_impl

using namespace theme_module_impl;

constexpr page_module::Module MODULE{
    .name = "theme",
    .title = "Settings",
    .section = "settings",
    .ops = OPS,
    .cookies = COOKIES,
    .routes = ROUTES,
    .router = theme_router,
};

}  // namespace tessaline_ui::theme
