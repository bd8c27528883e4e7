#include "morvane_app_kit/text.hpp"

#include <cstdlib>

#include <unicode/unistr.h>
#include <unicode/locid.h>

#include "web_text/ascii.hpp"
#include "web_text/utf8.hpp"

namespace morvane_app_kit::text {

std::optional<std::vector<char32_t>> code_points(std::string_view bytes) {
  std::vector<char32_t> out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto cp = web_text::decode_utf8(bytes, i);
    if (!cp) return std::nullopt;
    out.push_back(*cp);
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

namespace {

// The byte length of the UTF-8 sequence of a code point.
std::size_t utf8_length(char32_t c) {
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c < 0x10000) return 3;
  return 4;
}

}  // namespace

std::string_view trim(std::string_view s) {
  auto points = code_points(s);
  if (!points) {
    auto ascii_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
    return s;
  }
  std::size_t front = 0;
  std::size_t first = 0;
  while (first < points->size() && is_white_space((*points)[first])) front += utf8_length((*points)[first++]);
  std::size_t back = 0;
  std::size_t last = points->size();
  while (last > first && is_white_space((*points)[last - 1])) back += utf8_length((*points)[--last]);
  return s.substr(front, s.size() - front - back);
}

std::string unicode_lower(std::string_view s) {
  if (!web_text::valid_utf8(s)) return web_text::ascii_lowered(s);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!web_text::valid_utf8(text)) return std::nullopt;
  return text;
}

bool visible_ascii(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

}  // namespace morvane_app_kit::text
