#pragma once

// The colour scheme of a request, from the theme cookie.

#include <cstdint>
#include <string_view>

#include "tessaline_ui/request_view.hpp"

namespace tessaline_ui::theme {

// In this order; the wire words are "dark", "light" and "system".
enum class Scheme : std::uint8_t { dark, light, system };

std::string_view scheme_word(Scheme scheme);

inline constexpr std::string_view THEME_COOKIE = "__wq8_theme";

// The scheme the first `__wq8_theme` pair of the request's `Cookie` headers
// names: "dark" or "light" (trimmed, exact case); anything else, or no such
// pair, is `system`. A header value holding a byte outside visible ASCII is
// skipped whole. Never fails.
Scheme from_headers(const RequestView& request);

}  // namespace tessaline_ui::theme
