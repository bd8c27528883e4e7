#include "log_text/quoted.hpp"

#include <cstdint>

namespace log_text {

namespace {

constexpr std::string_view HEX = "0123456789abcdef";

void append_code_point(std::string& out, std::uint32_t cp) {
  out += "\\u{";
  int shift = 28;
  while (shift > 0 && ((cp >> shift) & 0xF) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) out.push_back(HEX[(cp >> shift) & 0xF]);
  out.push_back('}');
}

void append_byte(std::string& out, unsigned char b) {
  out += "\\x";
  out.push_back(HEX[b >> 4]);
  out.push_back(HEX[b & 0xF]);
}

// Characters other than ASCII that are written as escapes: the C1 controls,
// the line and paragraph separators, and the bidirectional controls (which
// can make a line read differently from what it holds).
bool escaped(std::uint32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0x061C || cp == 0x200E ||
         cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// The length of the well-formed UTF-8 sequence of two to four bytes that
// starts at `at`, and its code point; 0 when the bytes there are not one
// (a stray continuation byte, a cut sequence, an overlong form, a
// surrogate, or a value above U+10FFFF).
std::size_t sequence(std::string_view text, std::size_t at, std::uint32_t& cp) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  std::uint32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    least = 0x80;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    least = 0x800;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    least = 0x10000;
    cp = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(text[at + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            append_code_point(out, c);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    std::uint32_t cp = 0;
    const std::size_t length = sequence(text, i, cp);
    if (length == 0) {
      append_byte(out, c);
      ++i;
    } else {
      if (escaped(cp)) {
        append_code_point(out, cp);
      } else {
        out.append(text.substr(i, length));
      }
      i += length;
    }
  }
  out.push_back('"');
}

std::string quoted(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

bool plain(std::string_view value) {
  if (value.empty()) return false;
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '=' || c == '\\') return false;
  }
  return true;
}

void append_field(std::string& out, std::string_view key, std::string_view value) {
  out.push_back(' ');
  out.append(key);
  out.push_back('=');
  if (plain(value)) {
    out.append(value);
  } else {
    append_quoted(out, value);
  }
}

}  // namespace log_text
