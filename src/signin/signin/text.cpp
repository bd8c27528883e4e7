/*
 * Gives the sign-in modules one place for their text rules by forwarding each to the shared
 * web_text and json helpers.
 */
#include "signin/text.hpp"

#include "json/record.hpp"
#include "json/uuid_forms.hpp"
#include "web_text/utf8.hpp"
#include "web_text/unicode_text.hpp"

namespace tessaline_desktop::signin {

std::string_view trim_unicode(std::string_view text) { return web_text::unicode_trimmed(text); }

bool blank(std::string_view text) { return web_text::unicode_blank(text); }

// The parsed id is dropped; only whether parsing succeeded is kept.
bool any_uuid(std::string_view text) { return json::parse_any_uuid(text).has_value(); }

std::string_view first_chars(std::string_view text, std::size_t count) {
  return web_text::utf8_first_chars(text, count);
}

}  // namespace tessaline_desktop::signin
