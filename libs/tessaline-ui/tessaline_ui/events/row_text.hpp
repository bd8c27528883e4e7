#pragma once

// The text rules the event rows share beside web_text's (Unicode white
// space, trimming and blankness in unicode_text.hpp, the first characters
// in utf8.hpp): character counts and cuts at a character boundary.
// Characters are Unicode scalar values read by `decode_at`; a malformed
// byte counts as one character.

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaline_ui::events::row_text {

// The number of characters of a text.
std::size_t char_count(std::string_view s);

// The first `limit` bytes, moved back to the start of the character that
// byte `limit` falls in; the whole text when it is not longer.
std::string_view cut_at_boundary(std::string_view s, std::size_t limit);
// The text when it is at most `limit` bytes, else its cut followed by
// "..." (three full stops).
std::string cut_with_dots(std::string_view s, std::size_t limit);

// The first line: the text up to the first line feed, without it and
// without one carriage return just before it.
std::string_view first_line(std::string_view s);

}  // namespace tessaline_ui::events::row_text
