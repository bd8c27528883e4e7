#pragma once

// The message box's completion lists.

#include "tessaline_ui/page_module.hpp"

namespace tessaline_ui::pages::completions {

extern const page_module::Module MODULE;

}  // namespace tessaline_ui::pages::completions
