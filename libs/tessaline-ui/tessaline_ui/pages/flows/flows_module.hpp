#pragma once

// The flow pages, the run pages and the flow editor's JSON API; times are told
// by a wall clock read from the host's clock.

#include "tessaline_ui/page_module.hpp"

namespace tessaline_ui::pages::flows {

extern const page_module::Module MODULE;

}  // namespace tessaline_ui::pages::flows
