#pragma once

// The legacy session views, answered from the frame alone.

#include "tessaline_ui/page_module.hpp"

namespace tessaline_ui::pages::session_views {

extern const page_module::Module MODULE;

}  // namespace tessaline_ui::pages::session_views
