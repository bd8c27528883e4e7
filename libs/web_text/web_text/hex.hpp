#pragma once

// Hex digits as the texts of the web write them: percent escapes, colours,
// UUIDs, tokens and JSON's \u escapes.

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

}  // namespace web_text
