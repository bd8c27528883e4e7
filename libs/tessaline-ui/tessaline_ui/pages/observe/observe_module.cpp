#include "tessaline_ui/pages/observe/observe_module.hpp"

#include <array>
#include <string_view>

#include "tessaline_ui/pages/observe/observe.hpp"

namespace tessaline_ui::pages::observe {

namespace observe_module_impl {

using page_module::Route;
using B = page_module::BodyInput;
using F = page_module::RecordField;
using K = page_module::FieldKind;

using page_module::op;

// The query and form records its routes read before their handlers run.
constexpr std::array OBSERVE_QUERY = {F{"before", K::u64}};

constexpr std::array OPS = {op("capabilities"), op("prefs.read"), op("sessions/discover"), op("live/observe"), op("sessions/transcript")};
constexpr std::array ROUTES = {
    Route{.method = "GET", .path = "/observe/{session_id}", .query = OBSERVE_QUERY, .page = true},
};

}  // namespace observe_module_impl

using namespace observe_module_impl;

constexpr page_module::Module MODULE{
    .name = "observe",
    .title = "Observe",
    .section = "home",
    .ops = OPS,
    .routes = ROUTES,
    .router = page_module::state_router<PageState, router>,
    .bootstrap = true,
};

}  // namespace tessaline_ui::pages::observe
