#pragma once

// Text compared the way people read it rather than byte for byte: Unicode's
// full lower-casing and its white space. ICU stays inside the source.

#include <string>
#include <string_view>

namespace web_text {

// The text lower-cased by the root locale's full case mapping (one
// character may become several: "İ" gives "i" and a combining dot).
// Ill-formed UTF-8 is copied as it stands; should ICU refuse, the text
// comes back unchanged.
std::string unicode_lowered(std::string_view text);

// The text with its first character upper-cased by the root locale's full
// case mapping ("ß" gives "SS"), the rest unchanged. Ill-formed UTF-8 at
// the start, or a refusal by ICU, leaves the text as it is.
std::string unicode_first_upper(std::string_view text);

// Whether the code point has Unicode's White_Space property.
bool is_unicode_space(char32_t c);

// The text without the Unicode white space at either end (a view into it).
// An ill-formed byte is no white space: it ends the trimming on its side.
std::string_view unicode_trimmed(std::string_view text);

// The text without the Unicode white space at its start, or at its end.
std::string_view unicode_trimmed_start(std::string_view text);
std::string_view unicode_trimmed_end(std::string_view text);

// Whether the text is empty or nothing but Unicode white space (a name of
// no-break spaces shows nothing).
bool unicode_blank(std::string_view text);

}  // namespace web_text
