#pragma once

// The command palette's rows and the shell's small routes; the ping tells the
// host's time.

#include <array>
#include <cstddef>

#include "tessaline_ui/page_module.hpp"

namespace tessaline_ui::pages::shell_routes {

// Every route of the family, each with its handler in the family's router.
inline constexpr std::size_t ROUTE_COUNT = 4;
extern const std::array<page_module::Route, ROUTE_COUNT> ROUTES;

extern const page_module::Module MODULE;

}  // namespace tessaline_ui::pages::shell_routes
