#pragma once

// A contract answer in plain terms (a record or a `PortError` as HTTP) made
// the server's response: its status, its content type and its body.

#include "net/response.hpp"
#include "tessaline_ui_contract/error.hpp"

namespace tessaline_ui_contract::serve {

net::Response to_response(HttpAnswer answer);

}  // namespace tessaline_ui_contract::serve
