#pragma once

// Reading UTF-8 text one character at a time for the event rows' text rules
// (address search, white space, character counts). A malformed sequence reads
// as one byte of U+FFFD, so a reader always moves on.

#include <cstddef>
#include <string_view>

#include "web_text/utf8.hpp"

namespace tessaline_ui::events {

struct Decoded {
  char32_t cp;
  std::size_t length;
};

// The character starting at `i`; a malformed sequence reads as one byte of
// U+FFFD.
inline Decoded decode_at(std::string_view s, std::size_t i) {
  std::size_t next = i;
  if (const auto cp = web_text::decode_utf8(s, next)) return {*cp, next - i};
  return {0xFFFD, 1};
}

}  // namespace tessaline_ui::events
