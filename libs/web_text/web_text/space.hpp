#pragma once

// White space at the ends of a text, in the two readings protocols use:
// HTTP's optional white space (space and tab: header values, list items,
// parameters; RFC 9110 section 5.6.3) and ASCII white space as C's isspace
// reads it in the C locale (space, tab, LF, VT, FF, CR: names, lines of a
// file, values a person typed). Other bytes, UTF-8 included, are never
// white space here; Unicode white space is `unicode_trimmed`
// (unicode_text.hpp).

#include <string_view>

namespace web_text {

// Whether `c` is a space or a tab.
constexpr bool is_ows(char c) { return c == ' ' || c == '\t'; }

// Whether `c` is a space, tab, LF, VT, FF or CR.
constexpr bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The text without spaces and tabs at either end.
constexpr std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && is_ows(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ows(text.back())) text.remove_suffix(1);
  return text;
}

// The text without ASCII white space at its start.
constexpr std::string_view trim_ascii_space_start(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  return text;
}

// The text without ASCII white space at either end.
constexpr std::string_view trim_ascii_space(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace web_text
