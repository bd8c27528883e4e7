#include "tessaline_ui/pages/pref_posts/pref_posts_module.hpp"

#include <array>
#include <string_view>

#include "tessaline_ui/pages/pref_posts/pref_posts.hpp"

namespace tessaline_ui::pages::pref_posts {

namespace pref_posts_module_impl {

using page_module::Route;
using B = page_module::BodyInput;
using F = page_module::RecordField;
using K = page_module::FieldKind;

using page_module::op;

// The query and form records its routes read before their handlers run.
constexpr std::array ENTER_KEY_FORM = {F{"enter_key"}, F{"return_to"}};
constexpr std::array CACHE_ALERT_FORM = {F{"cache_alert"}, F{"return_to"}};

constexpr std::array OPS = {op("capabilities"), op("prefs.write")};
constexpr std::array ROUTES = {
    Route{.method = "POST", .path = "/preferences/enter-key", .input = B::form, .form = ENTER_KEY_FORM},
    Route{.method = "POST", .path = "/preferences/cache-alert", .input = B::form, .form = CACHE_ALERT_FORM},
};

}  // namespace pref_posts_module_impl

using namespace pref_posts_module_impl;

constexpr page_module::Module MODULE{
    .name = "prefs",
    .title = "Settings",
    .section = "settings",
    .ops = OPS,
    .routes = ROUTES,
    .router = page_module::state_router<PageState, router>,
    .keep_answer = true,
};

}  // namespace tessaline_ui::pages::pref_posts
