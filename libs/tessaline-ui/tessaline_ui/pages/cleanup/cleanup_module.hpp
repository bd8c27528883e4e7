#pragma once

// The Clean up page and its actions, timed on the host's clock. The page and
// the list read their filter themselves, refusing a repeated key in the server
// framework's words.

#include <array>
#include <cstddef>

#include "tessaline_ui/page_module.hpp"

namespace tessaline_ui::pages::cleanup {

// Every route of the family, each with its handler in the family's router.
inline constexpr std::size_t ROUTE_COUNT = 5;
extern const std::array<page_module::Route, ROUTE_COUNT> ROUTES;

extern const page_module::Module MODULE;

}  // namespace tessaline_ui::pages::cleanup
