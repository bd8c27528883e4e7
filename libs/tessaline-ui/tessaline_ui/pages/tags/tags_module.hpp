#pragma once

// The tags board.

#include "tessaline_ui/page_module.hpp"

namespace tessaline_ui::pages::tags {

extern const page_module::Module MODULE;

}  // namespace tessaline_ui::pages::tags
