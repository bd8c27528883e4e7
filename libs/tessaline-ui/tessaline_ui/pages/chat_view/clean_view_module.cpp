/*
 * Describes the event-part routes as a page module apart from the chat page, tying their own route
 * table and router hook to a short list of operations in one compile-time constant.
 */
#include "tessaline_ui/pages/chat_view/clean_view_module.hpp"

#include <array>
#include <string_view>

#include "tessaline_ui/pages/chat_view/chat_route.hpp"

namespace tessaline_ui::pages::chat_view {

namespace clean_view_module_impl {

using page_module::op;

constexpr std::array CLEAN_VIEW_OPS = {op("sessions/head"), op("sessions/event_full"), op("sessions/event_image")};

}  // namespace clean_view_module_impl

using namespace clean_view_module_impl;

constexpr page_module::Module CLEAN_VIEW_MODULE{
    .name = "clean_view",
    .title = "Sessions",
    .section = "home",
    .ops = CLEAN_VIEW_OPS,
    .routes = EVENT_PART_ROUTES,
    .add_routes = add_event_part_routes,
    .in_app = page_module::every_ask,
};

}  // namespace tessaline_ui::pages::chat_view
