#pragma once

// The Global settings page and its two saves.

#include "tessaline_ui/page_module.hpp"

namespace tessaline_ui::pages::settings {

extern const page_module::Module MODULE;

}  // namespace tessaline_ui::pages::settings
