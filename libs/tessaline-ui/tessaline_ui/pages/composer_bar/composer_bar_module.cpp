#include "tessaline_ui/pages/composer_bar/composer_bar_module.hpp"

#include <array>
#include <string_view>

#include "tessaline_ui/pages/composer_bar/composer_bar_routes.hpp"

namespace tessaline_ui::pages::composer_bar::routes {

namespace composer_bar_module_impl {

using page_module::Route;
using B = page_module::BodyInput;
using F = page_module::RecordField;
using K = page_module::FieldKind;

using page_module::op;

// The query and form records its routes read before their handlers run.
constexpr std::array SLEEP_AFTER_FORM = {F{"sleep_after", K::text, true}};
constexpr std::array COMPOSER_FORM = {
    F{"message", K::text, true}, F{"model"}, F{"effort"}, F{"permission_mode"}, F{"page"}};

constexpr std::array OPS = {op("capabilities"), op("prefs.read"), op("sessions.summary"), op("accounts.read"), op("sessions/head"), op("sessions/sleep_after"), op("live/held.cancel"), op("sessions/composer_send"), op("sessions/interrupt")};
constexpr std::array ROUTES = {
    Route{.method = "POST", .path = "/sessions/{channel}/sleep_after", .input = B::form, .form = SLEEP_AFTER_FORM, .own = true},
    Route{.method = "POST", .path = "/sessions/{channel}/_queued/{id}/_cancel"},
    Route{.method = "POST", .path = "/sessions/{channel}/_prompt", .input = B::form, .form = COMPOSER_FORM, .own = true},
    Route{.method = "POST", .path = "/sessions/{channel}/_interrupt"},
};

}  // namespace composer_bar_module_impl

using namespace composer_bar_module_impl;

constexpr page_module::Module MODULE{
    .name = "composer_bar",
    .title = "Sessions",
    .section = "home",
    .ops = OPS,
    .routes = ROUTES,
    .router = page_module::state_router<PageState, router>,
    .embeds = true,
    .in_app = page_module::every_ask,
};

}  // namespace tessaline_ui::pages::composer_bar::routes
