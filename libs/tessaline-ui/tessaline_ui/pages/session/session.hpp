#pragma once

// The session module: the routes of one session's head actions, its Settings
// and Tags tabs and its bare address, answered by one router. It builds on
// the session head (session_head/), whose names its handlers spell with
// their family's name.

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "net/layer.hpp"
#include "net/router.hpp"
#include "tessaline_ui/answer.hpp"
#include "tessaline_ui/pages/session_head/session_head.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/request_view.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"

namespace tessaline_ui::pages::session {

// ---- the module's routes ---------------------------------------------------

// One row of the module's route table: method, path and the handler's name.
struct Route {
  std::string_view method;
  std::string_view path;
  std::string_view handler;
};
inline constexpr std::size_t ROUTE_COUNT = 15;
extern const Route ROUTES[ROUTE_COUNT];

// What answers a route whose handler is not drawn yet, by its name.
using Later = std::function<net::Handler(std::string_view handler)>;

// The session module's router for one request: the fourteen paths, each
// with its methods (a GET answers HEAD too), and a channel or request id
// whose percent-decoding is not UTF-8 refused with 400 before any handler.
// Routes not drawn yet are answered by `later`.
net::Router router(std::shared_ptr<const tessaline_ui_contract::UiPort> port, request::Frame frame, Later later);

// GET /sessions/{channel}: 307 to the session's chat ("#latest").
Answer redirect_to_chat(const session_head::PageState& state, const RequestView& request, std::string_view channel);

}  // namespace tessaline_ui::pages::session
