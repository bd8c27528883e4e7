#include "morvane_app_kit/text.hpp"

#include <cstdlib>

#include <unicode/unistr.h>
#include <unicode/locid.h>

#include "web_text/ascii.hpp"
#include "web_text/utf8.hpp"
#include "web_text/space.hpp"
#include "web_text/unicode_text.hpp"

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

bool is_white_space(char32_t c) { return web_text::is_unicode_space(c); }

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::string_view trim(std::string_view s) {
  // Text that is not UTF-8 loses only its ASCII white space.
  if (!web_text::valid_utf8(s)) return web_text::trim_ascii_space(s);
  return web_text::unicode_trimmed(s);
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

bool visible_ascii(std::string_view s) { return web_text::all_tab_or_visible_ascii(s); }

}  // namespace morvane_app_kit::text
