#include "json/query.hpp"

#include "web_text/percent.hpp"
#include "web_text/utf8.hpp"

namespace json {

void append_form_encoded(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
                 c == '.' || c == '_';
    if (plain) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xf]);
    }
  }
}

std::string form_decode(std::string_view text) { return web_text::utf8_with_replacement(web_text::form_decode(text)); }

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query) {
  auto pairs = web_text::form_pairs(query);
  for (auto& [name, value] : pairs) {
    name = web_text::utf8_with_replacement(name);
    value = web_text::utf8_with_replacement(value);
  }
  return pairs;
}

}  // namespace json
