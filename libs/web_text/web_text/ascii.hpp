#pragma once

// ASCII letter case, as protocols compare it: header and parameter names,
// schemes, host names, media types. Only A-Z and a-z are related; every other
// byte (UTF-8 included) stands for itself.

#include <cstddef>
#include <string>
#include <string_view>

namespace web_text {

// `c` with an ASCII capital lowered; every other value unchanged.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char32_t ascii_lower(char32_t c) { return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c; }

// The text with its ASCII capitals lowered; every other byte unchanged.
inline std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Whether the two texts are equal once their ASCII capitals are lowered.
constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Whether `c` is a TAB or visible ASCII (a space, or 0x21 to 0x7E): the
// bytes a header value, cookie or form field may hold as plain text. Every
// other control, DEL and every byte of 0x80 and above are refused.
constexpr bool is_tab_or_visible_ascii(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u == '\t' || (u >= 0x20 && u <= 0x7e);
}

// Whether every byte of the text is a TAB or visible ASCII (an empty text
// is).
constexpr bool all_tab_or_visible_ascii(std::string_view text) {
  for (char c : text) {
    if (!is_tab_or_visible_ascii(c)) return false;
  }
  return true;
}

// Whether the character may stand in an HTTP token (a header name, a method;
// RFC 9110 section 5.6.2).
constexpr bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
  }
}

// Whether the text is a non-empty HTTP token.
constexpr bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

}  // namespace web_text
