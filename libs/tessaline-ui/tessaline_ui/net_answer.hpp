#pragma once

// A page's answer as the server sends it.

#include "net/response.hpp"
#include "tessaline_ui/answer.hpp"

namespace tessaline_ui {

// The answer's status, headers (in order, as written) and body. An answer
// with a body that names no type is HTML; an empty one (a redirect, a 204)
// stays without a type. The page's own verdict goes with it as the
// `DomainAnswer` extension.
net::Response to_response(Answer answer);

}  // namespace tessaline_ui
