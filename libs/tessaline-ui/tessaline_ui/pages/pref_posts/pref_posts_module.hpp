#pragma once

// The Enter-key and cache-warning preference posts.

#include "tessaline_ui/page_module.hpp"

namespace tessaline_ui::pages::pref_posts {

extern const page_module::Module MODULE;

}  // namespace tessaline_ui::pages::pref_posts
