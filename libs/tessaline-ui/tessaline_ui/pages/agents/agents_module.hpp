#pragma once

// The agent definition pages.

#include "tessaline_ui/page_module.hpp"

namespace tessaline_ui::pages::agents {

extern const page_module::Module MODULE;

}  // namespace tessaline_ui::pages::agents
