#include "wq8_auth/text.hpp"

#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

#include "json/record.hpp"

namespace wq8_auth::text {

namespace {

// Decodes one UTF-8 character at `i`; nothing when it is malformed.
std::optional<char32_t> decode_at(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t n = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xe0) == 0xc0) {
    n = 1, cp = b0 & 0x1f, min = 0x80;
  } else if ((b0 & 0xf0) == 0xe0) {
    n = 2, cp = b0 & 0x0f, min = 0x800;
  } else if ((b0 & 0xf8) == 0xf0) {
    n = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (s.size() - i <= n) return std::nullopt;  // the character runs past the end
  for (std::size_t k = 1; k <= n; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xc0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3f);
  }
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return std::nullopt;
  i += n + 1;
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (!decode_at(bytes, i)) return false;
  }
  return true;
}

bool has_control(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = decode_at(s, i);
    if (!c || *c < 0x20 || (*c >= 0x7f && *c <= 0x9f)) return true;
  }
  return false;
}

std::string_view trim(std::string_view s) {
  // Leading white space, character by character.
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t next = start;
    auto c = decode_at(s, next);
    if (!c || !is_white_space(*c)) break;
    start = next;
  }
  s.remove_prefix(start);
  // Trailing white space: step back to each character's first byte.
  while (!s.empty()) {
    std::size_t begin = s.size() - 1;
    while (begin > 0 && (static_cast<unsigned char>(s[begin]) & 0xc0) == 0x80) --begin;
    std::size_t at = begin;
    auto c = decode_at(s, at);
    if (!c || at != s.size() || !is_white_space(*c)) break;
    s.remove_suffix(s.size() - begin);
  }
  return s;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string_view v(value);
  if (!valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xc0) == 0x80) --end;
  return s.substr(0, end);
}

std::string mask(std::string_view s, std::string_view secret) {
  if (secret.empty()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t from = 0;
  while (true) {
    std::size_t at = s.find(secret, from);
    if (at == std::string_view::npos) break;
    out.append(s.substr(from, at - from));
    out.append("[redacted]");
    from = at + secret.size();
  }
  out.append(s.substr(from));
  return out;
}

std::expected<Uuid, std::string> parse_uuid(std::string_view s) {
  // Strip the frame of the braced and URN forms, keeping track of where the
  // digits start so that a fault names its position in the whole text.
  std::size_t offset = 0;
  std::string_view body = s;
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
        return std::unexpected(fmt::format(
            "invalid group structure: expected `-` at position {} (groups of 8-4-4-4-12 digits)", offset + i + 1));
      }
      continue;
    }
    const int v = hex_value(c);
    if (v < 0) {
      return std::unexpected(
          fmt::format("invalid character at position {}: expected a hexadecimal digit", offset + i + 1));
    }
    auto& b = id.data[nibble / 2];
    b = static_cast<std::uint8_t>(nibble % 2 == 0 ? v << 4 : (b | v));
    ++nibble;
  }
  return id;
}

std::string uuid_text(const Uuid& id) { return json::uuid_text(id); }

}  // namespace wq8_auth::text
