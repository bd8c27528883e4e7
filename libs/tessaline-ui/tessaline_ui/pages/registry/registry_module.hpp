#pragma once

// The Sessions page with its discovery list, the New session form's controls,
// and the posts that create and adopt sessions.

#include <optional>
#include <string_view>

#include "tessaline_ui/page_module.hpp"

namespace tessaline_ui::pages::registry {

extern const page_module::Module MODULE;

// The query holds a form pair "open" whose value is exactly "1".
bool wants_open(std::optional<std::string_view> query);
// The query holds a form pair "new" whose value is neither empty nor "0".
bool wants_new(std::optional<std::string_view> query);

}  // namespace tessaline_ui::pages::registry
