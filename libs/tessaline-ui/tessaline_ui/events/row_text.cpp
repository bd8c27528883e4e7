/*
 * Decodes UTF-8 text one character at a time to count it and to shorten it without splitting a
 * character. Limits are in bytes and apply to the kept text alone, so the dots can bring a result
 * to three bytes over the limit.
 */
#include "tessaline_ui/events/row_text.hpp"

#include "tessaline_ui/events/utf8.hpp"

namespace tessaline_ui::events::row_text {

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < s.size(); ++n) at += decode_at(s, at).length;
  return n;
}

std::string_view cut_at_boundary(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return s;
  // Walk whole characters, so a cut never splits one however the bytes
  // around the limit look.
  std::size_t at = 0;
  // With "aé" (three bytes) and a limit of 2, "a" ends at 1 and "é" would end at 3, so only "a" is
  // kept.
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
  // The size comparison tells whether a line feed was found; a carriage return that merely ends
  // the whole text stays.
  if (line.size() < s.size() && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace tessaline_ui::events::row_text
