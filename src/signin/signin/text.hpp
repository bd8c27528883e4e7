#pragma once

// Small text rules the sign-in modules share: Unicode white space, machine
// ids in any standard UUID form, cutting a text to a number of characters.

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaline_desktop::signin {

// The text without Unicode white space (the White_Space property) at
// either end. Bytes that are not UTF-8 are kept.
std::string_view trim_unicode(std::string_view text);

// True when the text holds only Unicode white space (or nothing).
bool blank(std::string_view text);

// True when the text is a UUID in one of the standard forms: 32 hex
// digits, the hyphenated 8-4-4-4-12 form, that form in braces, or with the
// prefix "urn:uuid:"; hex digits of either case. No white space around it.
bool any_uuid(std::string_view text);

// The first `count` characters (Unicode scalar values) of a UTF-8 text; an
// ill-formed byte counts as one character.
std::string_view first_chars(std::string_view text, std::size_t count);

}  // namespace tessaline_desktop::signin
