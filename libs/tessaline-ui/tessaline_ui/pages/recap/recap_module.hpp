#pragma once

// The recap line, the prompt history and the recap switch, over the chat
// view's state.

#include "tessaline_ui/page_module.hpp"

namespace tessaline_ui::pages::recap {

extern const page_module::Module MODULE;

}  // namespace tessaline_ui::pages::recap
