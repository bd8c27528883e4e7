#pragma once

// UUIDs as text: the hyphenated 8-4-4-4-12 form and the 32 hex digits
// without hyphens, hex digits in either case. The braced and "urn:uuid:"
// forms are the JSON library's (json/uuid_forms.hpp), built on these.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "web_text/hex.hpp"

namespace web_text {

using UuidBytes = std::array<std::uint8_t, 16>;

// The 16 bytes the text spells: exactly 36 characters with hyphens at 8,
// 13, 18 and 23 and hex digits everywhere else, or exactly 32 hex digits.
// Nothing for any other text (no white space, braces or prefix).
constexpr std::optional<UuidBytes> uuid_bytes(std::string_view text) {
  const bool hyphenated = text.size() == 36;
  if (!hyphenated && text.size() != 32) return std::nullopt;
  UuidBytes out{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int v = hex_value(text[i]);
    if (v < 0) return std::nullopt;
    auto& byte = out[nibble / 2];
    byte = static_cast<std::uint8_t>(nibble % 2 == 0 ? v << 4 : (byte | v));
    ++nibble;
  }
  return out;
}

// The same for the hyphenated form only (36 characters).
constexpr std::optional<UuidBytes> hyphenated_uuid(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  return uuid_bytes(text);
}

// The hyphenated form of the bytes (8-4-4-4-12) in lower-case hex.
inline std::string uuid_text(const UuidBytes& bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(DIGITS[bytes[i] >> 4]);
    out.push_back(DIGITS[bytes[i] & 0xf]);
  }
  return out;
}

}  // namespace web_text
