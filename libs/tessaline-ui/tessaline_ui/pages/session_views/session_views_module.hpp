#pragma once

// The legacy session views, answered from the frame alone.

#include <array>
#include <cstddef>

#include "tessaline_ui/page_module.hpp"

namespace tessaline_ui::pages::session_views {

// Every route of the family, each with its handler in the family's router.
inline constexpr std::size_t ROUTE_COUNT = 6;
extern const std::array<page_module::Route, ROUTE_COUNT> ROUTES;

extern const page_module::Module MODULE;

}  // namespace tessaline_ui::pages::session_views
