#pragma once

// Decimal digits and integer ranges: whether a sign and a magnitude read
// from text fit a type. The JSON reader, the query form, the cookie readers
// and every count read from a header or an address must agree on them.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

namespace web_text {

// The integer of type T with this sign and magnitude, or nothing when it
// does not fit (a negative value never fits an unsigned type; -0 is 0).
template <class T>
constexpr std::optional<T> integer_from(bool negative, std::uint64_t magnitude) {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
  using U = std::make_unsigned_t<T>;
  const auto max = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  if (!negative || magnitude == 0) {
    if (magnitude > max) return std::nullopt;
    return static_cast<T>(magnitude);
  }
  if constexpr (std::is_unsigned_v<T>) {
    return std::nullopt;
  } else {
    // The magnitude of the smallest value is max + 1.
    if (magnitude > max + 1u) return std::nullopt;
    return static_cast<T>(static_cast<U>(0u - static_cast<U>(magnitude)));
  }
}

// Whether `c` is an ASCII decimal digit (0 to 9; no digit of another
// script).
constexpr bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the text is one or more ASCII decimal digits and nothing else.
constexpr bool all_decimal_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_decimal_digit(c)) return false;
  }
  return true;
}

// How many ASCII decimal digits the text starts with.
constexpr std::size_t leading_decimal_digits(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && is_decimal_digit(text[n])) ++n;
  return n;
}

// The value of a run of ASCII digits (no sign, no space, leading zeros
// allowed); nothing when the text is empty, holds anything else, or passes
// 64 bits.
constexpr std::optional<std::uint64_t> decimal_magnitude(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (char c : text) {
    if (!is_decimal_digit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  return magnitude;
}

// An unsigned decimal integer of type T: ASCII digits only, no sign, no
// space, leading zeros allowed. Nothing when the text is empty, holds
// anything else, or does not fit T (never a wrapped value).
template <class T>
constexpr std::optional<T> unsigned_decimal(std::string_view text) {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
  const auto magnitude = decimal_magnitude(text);
  if (!magnitude) return std::nullopt;
  return integer_from<T>(false, *magnitude);
}

// An unsigned decimal integer of type T that may carry one leading "+", as
// lenient readers of header values, settings and counts take them ("+30" is
// 30). Nothing for a sign alone, a "-", anything but digits after the sign,
// or a value that does not fit T.
template <class T>
constexpr std::optional<T> plus_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return unsigned_decimal<T>(text);
}

// The value of a run of ASCII digits read as the digits after a decimal
// point, in units of 10^-places (at most 19): "5" at 3 places is 500,
// "1234" at 3 places is 123, the digits past `places` dropped; an empty run
// is 0. Nothing when the text holds anything but digits.
constexpr std::optional<std::uint64_t> decimal_fraction(std::string_view digits, int places) {
  if (!digits.empty() && !all_decimal_digits(digits)) return std::nullopt;
  std::uint64_t value = 0;
  for (int place = 0; place < places; ++place) {
    const auto at = static_cast<std::size_t>(place);
    value = value * 10 + (at < digits.size() ? static_cast<std::uint64_t>(digits[at] - '0') : 0u);
  }
  return value;
}

// A decimal integer of type T as cookies and query values write it: an
// optional sign, then ASCII digits only. Nothing when the text is empty,
// holds anything else, or does not fit T.
template <class T>
constexpr std::optional<T> signed_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const auto magnitude = decimal_magnitude(text);
  if (!magnitude) return std::nullopt;
  return integer_from<T>(negative, *magnitude);
}

}  // namespace web_text
