#pragma once

// Small text helpers shared across the libraries: hex digits, UTF-8
// sequences and integer ranges. The reader, the query form and the UUID form
// each need them, and must agree on them.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace web_text {

// The value of one hex digit in either case, or -1.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One step of UTF-8 decoding at `p`, whose first byte is 0x80 or above.
// `valid`: the bytes from `p` form one well-formed sequence of `length`
// bytes (no overlong form, no surrogate, nothing above U+10FFFF). Otherwise
// `length` covers the maximal invalid subpart, the bytes a decoder replaces
// with one U+FFFD (at least one byte).
struct Utf8Step {
  std::size_t length = 1;
  bool valid = false;
};

inline Utf8Step utf8_step(const char* p, const char* end) {
  const auto lead = static_cast<unsigned char>(*p);
  int need = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    need = 1;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    need = 2;
    if (lead == 0xe0) lower = 0xa0;  // shorter forms exist: overlong
    if (lead == 0xed) upper = 0x9f;  // U+D800..U+DFFF: surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    need = 3;
    if (lead == 0xf0) lower = 0x90;  // overlong
    if (lead == 0xf4) upper = 0x8f;  // beyond U+10FFFF
  } else {
    return {};
  }
  const char* q = p + 1;
  for (int seen = 0; seen < need; ++seen, ++q) {
    if (q == end) return {static_cast<std::size_t>(q - p), false};
    const auto b = static_cast<unsigned char>(*q);
    if (b < lower || b > upper) return {static_cast<std::size_t>(q - p), false};
    lower = 0x80;
    upper = 0xbf;
  }
  return {static_cast<std::size_t>(need + 1), true};
}

// Writes the UTF-8 form of a code point at `out` (room for four bytes);
// gives its length.
inline std::size_t encode_utf8(char* out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out[0] = static_cast<char>(code_point);
    return 1;
  }
  if (code_point < 0x800) {
    out[0] = static_cast<char>(0xc0 | (code_point >> 6));
    out[1] = static_cast<char>(0x80 | (code_point & 0x3f));
    return 2;
  }
  if (code_point < 0x10000) {
    out[0] = static_cast<char>(0xe0 | (code_point >> 12));
    out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3f));
    out[2] = static_cast<char>(0x80 | (code_point & 0x3f));
    return 3;
  }
  out[0] = static_cast<char>(0xf0 | (code_point >> 18));
  out[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3f));
  out[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3f));
  out[3] = static_cast<char>(0x80 | (code_point & 0x3f));
  return 4;
}

inline void append_utf8(std::string& out, std::uint32_t code_point) {
  char bytes[4];
  out.append(bytes, encode_utf8(bytes, code_point));
}

// The bytes as UTF-8, each maximal invalid subpart replaced by one U+FFFD,
// as the Encoding Standard's decoder does.
inline std::string utf8_with_replacement(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p < end) {
    if (static_cast<unsigned char>(*p) < 0x80) {
      out.push_back(*p++);
      continue;
    }
    const Utf8Step step = utf8_step(p, end);
    if (step.valid) {
      out.append(p, step.length);
    } else {
      out.append("\xef\xbf\xbd");
    }
    p += step.length;
  }
  return out;
}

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

}  // namespace web_text
