#pragma once

// The Subscriptions page with its add and remove posts; added times are told
// against the host's clock.

#include "tessaline_ui/page_module.hpp"

namespace tessaline_ui::pages::subscriptions {

extern const page_module::Module MODULE;

}  // namespace tessaline_ui::pages::subscriptions
