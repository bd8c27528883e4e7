#pragma once

// Hex digits as the texts of the web write them: percent escapes, colours,
// UUIDs, tokens and JSON's \u escapes.

#include <cstddef>
#include <string>

namespace web_text {

// The value of one hex digit in either case, or -1.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether `c` is a hex digit in either case.
constexpr bool is_hex_digit(char c) { return hex_value(c) >= 0; }

// Whether `c` is a digit or one of "abcdef": the lower-case hex that
// generated tokens and digests are written in.
constexpr bool is_lower_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The byte two hex digits in either case spell ("2F", "2f"), or -1 when
// either is no hex digit.
constexpr int hex_byte(char high, char low) {
  const int h = hex_value(high);
  const int l = hex_value(low);
  return h < 0 || l < 0 ? -1 : h * 16 + l;
}

// `n` bytes as lower-case hex, two digits each: how digests, secrets and
// MACs are written into files and headers.
inline std::string lower_hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(DIGITS[bytes[i] >> 4]);
    out.push_back(DIGITS[bytes[i] & 0xf]);
  }
  return out;
}

}  // namespace web_text
