#pragma once

// The message box's posts: send, interrupt, cancel a waiting message, sleep
// time.

#include "tessaline_ui/page_module.hpp"

namespace tessaline_ui::pages::composer_bar::routes {

extern const page_module::Module MODULE;

}  // namespace tessaline_ui::pages::composer_bar::routes
