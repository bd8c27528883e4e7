#pragma once

// The Subscriptions page with its add and remove posts; added times are told
// against the host's clock.

#include <array>
#include <cstddef>

#include "tessaline_ui/page_module.hpp"

namespace tessaline_ui::pages::subscriptions {

// Every route of the family, each with its handler in the family's router.
inline constexpr std::size_t ROUTE_COUNT = 3;
extern const std::array<page_module::Route, ROUTE_COUNT> ROUTES;

extern const page_module::Module MODULE;

}  // namespace tessaline_ui::pages::subscriptions
