/*
 * Turns a page's answer into a server response, moving the header values and body across and
 * supplying a content type where needed.
 */
#include "tessaline_ui/net_answer.hpp"

#include <string>
#include <utility>

#include "web_text/ascii.hpp"

namespace tessaline_ui {

net::Response to_response(Answer answer) {
  net::Response response(answer.status);
  bool typed = false;
  for (auto& [name, value] : answer.headers) {
    if (web_text::ascii_iequals(name, "content-type")) typed = true;
    response.headers().add(name, std::move(value));
  }
  // Emptiness is tested here because the move below takes the body away.
  if (!typed && !answer.body.empty()) response.headers().add("Content-Type", std::string(HTML_CONTENT_TYPE));
  response.set_body(std::move(answer.body));
  if (answer.domain_answer) response.extensions().insert(DomainAnswer{});
  return response;
}

}  // namespace tessaline_ui
