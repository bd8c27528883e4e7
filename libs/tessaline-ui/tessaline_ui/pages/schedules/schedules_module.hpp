#pragma once

// The schedule pages, timed on the host's clock.

#include "tessaline_ui/page_module.hpp"

namespace tessaline_ui::pages::schedules {

extern const page_module::Module MODULE;

}  // namespace tessaline_ui::pages::schedules
