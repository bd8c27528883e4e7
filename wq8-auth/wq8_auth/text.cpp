/*
 * Wraps the shared web_text and json helpers in the small rules the credential code relies on, and
 * adds a strict UUID reader. The functions share no state and can be called in any order. Text
 * that is not valid UTF-8 counts as unusable: has_control reports it as holding a control
 * character, and env treats such a variable as unset.
 */
#include "wq8_auth/text.hpp"

#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

#include "json/record.hpp"
#include "json/secret_mask.hpp"
#include "web_text/hex.hpp"
#include "web_text/utf8.hpp"
#include "web_text/unicode_text.hpp"

namespace wq8_auth::text {

bool has_control(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Decoding moves `i` past the character, which is what ends the loop. Whole characters are
    // compared, so U+0085, stored as the bytes C2 85, is found as a control character.
    auto c = web_text::decode_utf8(s, i);
    if (!c || *c < 0x20 || (*c >= 0x7f && *c <= 0x9f)) return true;
  }
  return false;
}

std::string_view trim(std::string_view s) { return web_text::unicode_trimmed(s); }

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string_view v(value);
  if (!web_text::valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes) { return web_text::utf8_prefix(s, max_bytes); }

std::string mask(std::string_view s, std::string_view secret) {
  return json::SecretMask(json::REDACTED, {secret}, json::SecretMask::Forms::plain).text(s);
}

std::expected<Uuid, std::string> parse_uuid(std::string_view s) {
  // Strip the frame of the braced and URN forms, keeping track of where the
  // digits start so that a fault names its position in the whole text.
  std::size_t offset = 0;
  std::string_view body = s;
  // The length alone picks the form: 45 is a 9-character prefix plus 36, 38 is two braces plus 36.
  // Past these checks the body has either 32 or 36 characters.
  if (s.size() == 45) {
    if (!s.starts_with("urn:uuid:")) {
      return std::unexpected("invalid character: expected the prefix `urn:uuid:` before a 45-character UUID");
    }
    offset = 9;
    body = s.substr(9);
  } else if (s.size() == 38) {
    if (s.front() != '{' || s.back() != '}') {
      return std::unexpected("invalid character: expected `{` and `}` around a 38-character UUID");
    }
    offset = 1;
    body = s.substr(1, 36);
  } else if (s.size() != 32 && s.size() != 36) {
    return std::unexpected(
        fmt::format("invalid length: expected 32 hexadecimal digits or the hyphenated form of 36, 38 or 45 "
                    "characters, found {}",
                    s.size()));
  }
  const bool hyphenated = body.size() == 36;
  Uuid id{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (c != '-') {
        // Positions count from 1 in the whole text: in the braced form a wrong character at i = 8,
        // with offset 1, is reported at position 10.
        return std::unexpected(fmt::format(
            "invalid group structure: expected `-` at position {} (groups of 8-4-4-4-12 digits)", offset + i + 1));
      }
      continue;
    }
    const int v = web_text::hex_value(c);
    if (v < 0) {
      return std::unexpected(
          fmt::format("invalid character at position {}: expected a hexadecimal digit", offset + i + 1));
    }
    // Two digits fill one byte, high half first: "a7" stores 0xa0, then 0xa7. Hyphens do not
    // advance `nibble`, so the 32 digits fill exactly the 16 bytes.
    auto& b = id.data[nibble / 2];
    b = static_cast<std::uint8_t>(nibble % 2 == 0 ? v << 4 : (b | v));
    ++nibble;
  }
  return id;
}

std::string uuid_text(const Uuid& id) { return json::uuid_text(id); }

}  // namespace wq8_auth::text
