#pragma once

// The changes view of a session.

#include "tessaline_ui/page_module.hpp"

namespace tessaline_ui::pages::changes {

extern const page_module::Module MODULE;

}  // namespace tessaline_ui::pages::changes
