#pragma once

// One event's whole text and its pictures, over the chat view's state.

#include <array>
#include <cstddef>

#include "tessaline_ui/page_module.hpp"

namespace tessaline_ui::pages::chat_view {

// The routes of one event's parts, each with its handler in the router.
inline constexpr std::size_t EVENT_PART_ROUTE_COUNT = 2;
extern const std::array<page_module::Route, EVENT_PART_ROUTE_COUNT> EVENT_PART_ROUTES;

extern const page_module::Module CLEAN_VIEW_MODULE;

}  // namespace tessaline_ui::pages::chat_view
