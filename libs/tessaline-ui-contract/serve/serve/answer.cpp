/*
 * Turns a plain contract answer into the server's response, moving its body across.
 */
#include "serve/answer.hpp"

#include <utility>

namespace tessaline_ui_contract::serve {

net::Response to_response(HttpAnswer answer) {
  return net::Response::with_body(answer.status, answer.content_type, std::move(answer.body));
}

}  // namespace tessaline_ui_contract::serve
