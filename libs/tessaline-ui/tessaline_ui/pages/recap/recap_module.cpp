#include "tessaline_ui/pages/recap/recap_module.hpp"

#include <array>
#include <string_view>

#include "tessaline_ui/pages/chat_view/chat_route.hpp"
#include "tessaline_ui/pages/recap/recap_route.hpp"

namespace tessaline_ui::pages::recap {

namespace recap_module_impl {

using page_module::Route;
using B = page_module::BodyInput;
using F = page_module::RecordField;
using K = page_module::FieldKind;

using page_module::op;

// The query and form records its routes read before their handlers run.
constexpr std::array RECAP_FORM = {F{"recaps"}};

constexpr std::array OPS = {op("capabilities"), op("sessions/recap"), op("sessions/prompts"), op("settings/recap.write"), op("sessions/head")};
constexpr std::array ROUTES = {
    Route{.method = "GET", .path = "/sessions/{channel}/recap", .in_app = true},
    Route{.method = "GET", .path = "/sessions/{channel}/prompts", .in_app = true},
    Route{.method = "POST", .path = "/settings/recap/_save", .input = B::form, .form = RECAP_FORM},
};

}  // namespace recap_module_impl

using namespace recap_module_impl;

constexpr page_module::Module MODULE{
    .name = "recap",
    .title = "Sessions",
    .section = "home",
    .ops = OPS,
    .routes = ROUTES,
    .router = page_module::state_router<chat_view::PageState, router>,
};

}  // namespace tessaline_ui::pages::recap
