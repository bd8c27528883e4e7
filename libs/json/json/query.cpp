/*
 * Forwards the form functions to web_text, adding UTF-8 replacement for queries but not for form
 * bodies.
 */
#include "json/query.hpp"

#include "web_text/percent.hpp"
#include "web_text/utf8.hpp"

namespace json {

void append_form_encoded(std::string& out, std::string_view text) { web_text::append_form_encoded(out, text); }

std::string form_decode(std::string_view text) { return web_text::utf8_with_replacement(web_text::form_decode(text)); }

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query) {
  auto pairs = web_text::form_pairs(query);
  for (auto& [name, value] : pairs) {
    // Replacement has to follow percent-decoding: %C3%A9 is two escapes but one character, valid
    // only once both bytes stand together.
    name = web_text::utf8_with_replacement(name);
    value = web_text::utf8_with_replacement(value);
  }
  return pairs;
}

std::vector<std::pair<std::string, std::string>> parse_form_bytes(std::string_view body) {
  return web_text::form_pairs(body);
}

}  // namespace json
