/*
 * Turns arbitrary text into a form that fits on one log line. append_field writes the key and asks
 * plain whether the value can stand bare; if not, append_quoted walks it from front to back,
 * copying readable characters and escaping the rest. Output is appended to the caller's string, so
 * what that already holds is kept.
 */
#include "log_text/quoted.hpp"

#include <cstdint>

#include "web_text/utf8.hpp"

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
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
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
    const std::size_t start = i;
    const auto cp = web_text::decode_utf8(text, i);
    // A failed decode uses up one byte only, and the next round starts at the byte after it: a
    // cut-off E2 80 becomes \xe2\x80, and a quote following a stray C3 is still escaped.
    if (!cp) {
      append_byte(out, c);
      ++i;
    } else if (escaped(*cp)) {
      append_code_point(out, *cp);
    } else {
      out.append(text.substr(start, i - start));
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
