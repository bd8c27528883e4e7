#pragma once

// The session family: one session's head actions, its Settings and Tags
// tabs and its bare address.

#include "tessaline_ui/page_module.hpp"

namespace tessaline_ui::pages::session {

extern const page_module::Module MODULE;

}  // namespace tessaline_ui::pages::session
