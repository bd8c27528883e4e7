#include "tessaline_ui/events/row_text.hpp"

#include <unicode/uchar.h>

#include "tessaline_ui/events/utf8.hpp"

namespace tessaline_ui::events::row_text {

bool white_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0; }

std::string_view trim_start(std::string_view s) {
  while (!s.empty()) {
    const Decoded d = decode_at(s, 0);
    if (!white_space(d.cp)) break;
    s.remove_prefix(d.length);
  }
  return s;
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = 0;
  for (std::size_t at = 0; at < s.size();) {
    const Decoded d = decode_at(s, at);
    at += d.length;
    if (!white_space(d.cp)) end = at;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool blank(std::string_view s) { return trim_start(s).empty(); }

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < s.size(); ++n) at += decode_at(s, at).length;
  return n;
}

std::string_view first_chars(std::string_view s, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < s.size(); ++n) at += decode_at(s, at).length;
  return s.substr(0, at);
}

std::string_view cut_at_boundary(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return s;
  // Walk whole characters, so a cut never splits one however the bytes
  // around the limit look.
  std::size_t at = 0;
  while (at < s.size()) {
    const std::size_t next = at + decode_at(s, at).length;
    if (next > limit) break;
    at = next;
  }
  return s.substr(0, at);
}

std::string cut_with_dots(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return std::string(s);
  std::string out(cut_at_boundary(s, limit));
  out += "...";
  return out;
}

std::string_view first_line(std::string_view s) {
  std::string_view line = s.substr(0, s.find('\n'));
  if (line.size() < s.size() && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace tessaline_ui::events::row_text
