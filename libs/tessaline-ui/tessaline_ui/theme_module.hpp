#pragma once

// The scheme form's family: it answers from the frame's base alone and sets
// the scheme cookie.

#include "tessaline_ui/page_module.hpp"

namespace tessaline_ui::theme {

extern const page_module::Module MODULE;

}  // namespace tessaline_ui::theme
