/*
 * Makes HTML answers and reads or replaces their headers, which stay a plain list where a name may
 * occur more than once.
 */
#include "tessaline_ui/answer.hpp"

#include <algorithm>

#include "tessaline_ui/request_view.hpp"
#include "web_text/ascii.hpp"

namespace tessaline_ui {

Answer Answer::html(std::uint16_t status, markup::Markup body) {
  Answer answer;
  answer.status = status;
  answer.headers.emplace_back("content-type", std::string(HTML_CONTENT_TYPE));
  answer.body = std::move(body).into_string();
  return answer;
}

// The view points into the stored value, so changing the headers can leave it dangling.
std::optional<std::string_view> Answer::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (web_text::ascii_iequals(n, name)) return v;
  }
  return std::nullopt;
}

void Answer::set_header(std::string_view name, std::string value) {
  // Other spellings go too: setting "Location" removes "location", and the new field lands at the
  // end.
  std::erase_if(headers, [&](const auto& field) { return web_text::ascii_iequals(field.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

}  // namespace tessaline_ui
