#pragma once

// How a text from anywhere is written into a log line or an error text so
// that it cannot break the line, forge a field or hide what it holds.
//
// The quoted literal: the text in double quotes, with
//   `"` and `\` escaped by a backslash;
//   line feed, carriage return, tab and NUL as \n, \r, \t and \0;
//   every other control character (U+0001 to U+001F, U+007F to U+009F), the
//   line and paragraph separators (U+2028, U+2029) and the bidirectional
//   controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) as
//   \u{...} with the code point in lower-case hex without leading zeros;
//   every byte that is not part of well-formed UTF-8 as \x and two lower-case
//   hex digits;
// and every other character as it stands. The result is always well-formed
// UTF-8 and holds no line break.

#include <string>
#include <string_view>

namespace log_text {

// Appends `text` as a quoted literal.
void append_quoted(std::string& out, std::string_view text);

// `text` as a quoted literal.
std::string quoted(std::string_view text);

// Whether a field value may stand unquoted: not empty, and only printable
// ASCII other than space, `"`, `=` and `\`.
bool plain(std::string_view value);

// Appends " key=value": the value as it stands when it is plain, else as a
// quoted literal. The key is the caller's own word and is written as given.
void append_field(std::string& out, std::string_view key, std::string_view value);

}  // namespace log_text
