#include "signin/text.hpp"

#include "json/record.hpp"
#include "json/uuid_forms.hpp"
#include "web_text/utf8.hpp"

namespace tessaline_desktop::signin {

namespace {

bool white(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// The length of the white-space character at `at`, or 0.
std::size_t white_at(std::string_view text, std::size_t at) {
  std::size_t next = at;
  auto c = web_text::decode_utf8(text, next);
  if (!c || !white(*c)) return 0;
  return next - at;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t n = white_at(text, start);
    if (n == 0) break;
    start += n;
  }
  std::size_t end = start;
  std::size_t kept_end = start;
  while (end < text.size()) {
    const std::size_t n = white_at(text, end);
    if (n > 0) {
      end += n;
      continue;
    }
    std::size_t next = end;
    if (!web_text::decode_utf8(text, next)) next = end + 1;
    end = next;
    kept_end = end;
  }
  return text.substr(start, kept_end - start);
}

bool blank(std::string_view text) { return trim_unicode(text).empty(); }

bool any_uuid(std::string_view text) { return json::parse_any_uuid(text).has_value(); }

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n) {
    std::size_t next = at;
    if (!web_text::decode_utf8(text, next)) next = at + 1;
    at = next;
  }
  return text.substr(0, at);
}

}  // namespace tessaline_desktop::signin
