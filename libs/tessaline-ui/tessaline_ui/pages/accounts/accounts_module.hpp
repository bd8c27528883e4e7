#pragma once

// The Accounts page, its cards and fragments, and a session's account picker.

#include "tessaline_ui/page_module.hpp"

namespace tessaline_ui::accounts {

extern const page_module::Module MODULE;

}  // namespace tessaline_ui::accounts
