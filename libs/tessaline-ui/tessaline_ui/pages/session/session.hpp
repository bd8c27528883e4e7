#pragma once

// The session module: the routes of one session's head actions, its Settings
// and Tags tabs and its bare address, answered by one router. It builds on
// the session head (session_head/), whose names its handlers spell with
// their family's name.

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

#include "net/layer.hpp"
#include "net/router.hpp"
#include "tessaline_ui/answer.hpp"
#include "tessaline_ui/page_module.hpp"
#include "tessaline_ui/pages/session_head/session_head.hpp"
#include "tessaline_ui/pages/session_head/session_shell.hpp"
#include "tessaline_ui/pages/session_tabs/session_tabs.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/request_view.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"

namespace tessaline_ui::pages::session {

// ---- the module's routes ---------------------------------------------------

// The states a route's handler is made over for one request: the head's
// actions' and the tabs'.
struct RouteStates {
  std::shared_ptr<const session_head::PageState> head;
  std::shared_ptr<const session_tabs::PageState> tabs;
};

// The module's routes.
inline constexpr std::size_t ROUTE_COUNT = 15;
extern const std::array<page_module::Route, ROUTE_COUNT> ROUTES;

// Adds the module's routes to a router (the mount's, once at start), each
// handler made over the states of one request's parts.
void add_routes(net::Router& out);

// GET /sessions/{channel}: 307 to the session's chat ("#latest").
Answer redirect_to_chat(const session_head::PageState& state, const RequestView& request, std::string_view channel);

}  // namespace tessaline_ui::pages::session
