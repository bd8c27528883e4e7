#pragma once

// Small text rules the kit shares: code points, Unicode white space,
// trimming, Unicode lower-casing and environment reads. Internal to the
// library and its tests.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane_app_kit::text {

// The code points of a UTF-8 text; nothing when the bytes are not well-formed
// UTF-8 (overlong forms, surrogates and values above U+10FFFF included).
std::optional<std::vector<char32_t>> code_points(std::string_view bytes);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// A control character: U+0000 to U+001F or U+007F to U+009F.
bool is_control(char32_t c);

// Unicode white space removed from both ends of a UTF-8 text (a text that is
// not UTF-8 is trimmed of ASCII white space only).
std::string_view trim(std::string_view s);

// Full Unicode lower-casing of a UTF-8 text (root locale); a text that is not
// UTF-8 is lower-cased in ASCII only.
std::string unicode_lower(std::string_view s);

// The value of an environment variable; nothing when it is unset or not UTF-8.
std::optional<std::string> env(const char* name);

// Whether the text is made of TAB and 0x20 to 0x7E only (a header value that
// is usable as text).
bool visible_ascii(std::string_view s);

}  // namespace morvane_app_kit::text
