#pragma once

// The chat page, drawn in full, its focus view and its copy; its reads run
// under the page's read deadline on the given clock.

#include "tessaline_ui/page_module.hpp"

namespace tessaline_ui::pages::chat_view {

extern const page_module::Module MODULE;

}  // namespace tessaline_ui::pages::chat_view
