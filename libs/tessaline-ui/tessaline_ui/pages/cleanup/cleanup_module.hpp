#pragma once

// The Clean up page and its actions, timed on the host's clock. The page and
// the list read their filter themselves, refusing a repeated key in the server
// framework's words.

#include "tessaline_ui/page_module.hpp"

namespace tessaline_ui::pages::cleanup {

extern const page_module::Module MODULE;

}  // namespace tessaline_ui::pages::cleanup
