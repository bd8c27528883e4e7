#pragma once

// What the chat view's routes share: the router state, the reading of a
// query number, the request's target below the mount, and the answer as
// the server sends it. The chat route (chat_view/) and the routes it holds
// beside it (the copy and clean views, the recap routes, the subagent
// pages) all build on these, so they sit below every one of them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "net/request.hpp"
#include "net/response.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/answer.hpp"
#include "tessaline_ui/net_answer.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/request_view.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"

namespace tessaline_ui::pages::chat_state {

// The router state: the machine's port, the mount's frame, and the clock the
// read deadline and the rail's grace run on.
struct PageState {
  std::shared_ptr<const tessaline_ui_contract::UiPort> port;
  request::Frame frame;
  std::shared_ptr<runtime::Clock> clock;
};

// An unsigned decimal number of at most 64 bits, digits only.
std::optional<std::uint64_t> query_number(std::string_view text);

// The request's target relative to the mount (the frame's base taken off
// its path).
RequestTarget relative_target(const request::Frame& frame, const net::Request& request);

}  // namespace tessaline_ui::pages::chat_state
