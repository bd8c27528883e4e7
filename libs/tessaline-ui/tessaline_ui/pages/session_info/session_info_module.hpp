#pragma once

// The Session info tab; it reads the request's instant from the host's clock,
// the system's without one.

#include "tessaline_ui/page_module.hpp"

namespace tessaline_ui::pages::session_info {

extern const page_module::Module MODULE;

}  // namespace tessaline_ui::pages::session_info
