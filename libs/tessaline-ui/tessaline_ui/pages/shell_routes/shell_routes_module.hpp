#pragma once

// The command palette's rows and the shell's small routes; the ping tells the
// host's time.

#include "tessaline_ui/page_module.hpp"

namespace tessaline_ui::pages::shell_routes {

extern const page_module::Module MODULE;

}  // namespace tessaline_ui::pages::shell_routes
