#pragma once

// The Accounts page, its cards and fragments, and a session's account picker.

#include <array>
#include <cstddef>

#include "tessaline_ui/page_module.hpp"

namespace tessaline_ui::accounts {

// Every route of the family, each with its handler in the family's router.
inline constexpr std::size_t ROUTE_COUNT = 6;
extern const std::array<page_module::Route, ROUTE_COUNT> ROUTES;

extern const page_module::Module MODULE;

}  // namespace tessaline_ui::accounts
