#pragma once

// The observe page, its whole-replay read timed on the host's clock.

#include "tessaline_ui/page_module.hpp"

namespace tessaline_ui::pages::observe {

extern const page_module::Module MODULE;

}  // namespace tessaline_ui::pages::observe
