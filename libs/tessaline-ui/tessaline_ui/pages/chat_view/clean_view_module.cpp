#include "tessaline_ui/pages/chat_view/clean_view_module.hpp"

#include <array>
#include <string_view>

#include "tessaline_ui/pages/chat_view/chat_route.hpp"

namespace tessaline_ui::pages::chat_view {

namespace clean_view_module_impl {

using page_module::Route;
using B = page_module::BodyInput;
using F = page_module::RecordField;
using K = page_module::FieldKind;

using page_module::op;

// The query and form records its routes read before their handlers run.
// `preview` is read by the handler itself: a number up to 255 or the
// words "true" and "false".
constexpr std::array FULL_EVENT_QUERY = {F{"part", K::text, true}, F{"block", K::u64}, F{"preview"}};
constexpr std::array IMAGE_QUERY = {F{"block", K::u64, true}, F{"item", K::u64, true}};

constexpr std::array CLEAN_VIEW_OPS = {op("sessions/head"), op("sessions/event_full"), op("sessions/event_image")};
constexpr std::array CLEAN_VIEW_ROUTES = {
    Route{.method = "GET", .path = "/sessions/{channel}/events/{event_id}/full", .query = FULL_EVENT_QUERY},
    Route{.method = "GET", .path = "/sessions/{channel}/events/{event_id}/image", .query = IMAGE_QUERY},
};

}  // namespace clean_view_module_impl

using namespace clean_view_module_impl;

constexpr page_module::Module CLEAN_VIEW_MODULE{
    .name = "clean_view",
    .title = "Sessions",
    .section = "home",
    .ops = CLEAN_VIEW_OPS,
    .routes = CLEAN_VIEW_ROUTES,
    .router = page_module::state_router<PageState, event_part_router>,
    .in_app = page_module::every_ask,
};

}  // namespace tessaline_ui::pages::chat_view
