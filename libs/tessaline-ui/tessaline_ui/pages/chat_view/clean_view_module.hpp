#pragma once

// One event's whole text and its pictures, over the chat view's state.

#include "tessaline_ui/page_module.hpp"

namespace tessaline_ui::pages::chat_view {

extern const page_module::Module CLEAN_VIEW_MODULE;

}  // namespace tessaline_ui::pages::chat_view
