#include "tessaline_ui/pages/settings/settings_module.hpp"

#include <array>
#include <string_view>

#include "tessaline_ui/pages/settings/settings.hpp"

namespace tessaline_ui::pages::settings {

namespace settings_module_impl {

using page_module::Route;
using B = page_module::BodyInput;
using F = page_module::RecordField;
using K = page_module::FieldKind;

using page_module::op;

// The query and form records its routes read before their handlers run.
constexpr std::array SETTINGS_SAVE_FORM = {
    F{"model"}, F{"system_prompt"}, F{"append_system_prompt"}, F{"concurrency_group"}, F{"idle_timeout_secs"}};

constexpr std::array OPS = {op("capabilities"), op("settings/read"), op("prefs.read"), op("settings/save"), op("settings/features.save"), op("settings/recap.write"), op("prefs.write")};
constexpr std::array ROUTES = {
    Route{.method = "GET", .path = "/settings", .page = true},
    Route{.method = "POST", .path = "/settings/_save", .input = B::form, .form = SETTINGS_SAVE_FORM},
    Route{.method = "POST", .path = "/settings/features/_save", .input = B::form},
};

}  // namespace settings_module_impl

using namespace settings_module_impl;

constexpr page_module::Module MODULE{
    .name = "settings",
    .title = "Global settings",
    .section = "settings",
    .ops = OPS,
    .routes = ROUTES,
    .router = page_module::state_router<PageState, router>,
    .bootstrap = true,
};

}  // namespace tessaline_ui::pages::settings
