#pragma once

// The session module: the routes of one session's head actions, its Settings
// and Tags tabs and its bare address, answered by one router. It builds on
// the session head (session_head/), whose names its handlers and their tests
// use as this module's own.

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

// ---- the session head ------------------------------------------------------

using session_head::composer_error_page;
using session_head::context;
using session_head::ContextFact;
using session_head::cost;
using session_head::CostFact;
using session_head::detail_head;
using session_head::editable_tag_chips_capped;
using session_head::embed_head;
using session_head::error_head_incomplete;
using session_head::error_page;
using session_head::family_strip;
using session_head::Finished;
using session_head::flow_run_link;
using session_head::focus_exit;
using session_head::focus_link;
using session_head::Fork;
using session_head::fork_form;
using session_head::fork_link;
using session_head::fork_turn_picker;
using session_head::ForkTurn;
using session_head::ForkValues;
using session_head::Head;
using session_head::head_chip_name_only;
using session_head::is_flow_machinery_tag;
using session_head::landed;
using session_head::missing_facts;
using session_head::missing_page;
using session_head::PageState;
using session_head::Permission;
using session_head::permission;
using session_head::permission_cards;
using session_head::permission_edit_diff;
using session_head::permission_input_text;
using session_head::permission_panel;
using session_head::permission_path_segment;
using session_head::pin_form;
using session_head::popout_glyph;
using session_head::popout_link;
using session_head::post_landing;
using session_head::Relative;
using session_head::relative;
using session_head::rename_tab;
using session_head::session_name;
using session_head::session_path;
using session_head::sleep_form;
using session_head::to_response;
using session_head::transcript_size;

// ---- the module's routes ---------------------------------------------------

// The states a route's handler is made over for one request: the head's
// actions' and the tabs'.
struct RouteStates {
  std::shared_ptr<const PageState> head;
  std::shared_ptr<const session_tabs::PageState> tabs;
};

// The module's routes.
inline constexpr std::size_t ROUTE_COUNT = 15;
extern const std::array<page_module::Route, ROUTE_COUNT> ROUTES;

// Adds the module's routes to `out`, each over one request's states, a
// channel or request id whose percent-decoding is not UTF-8 refused with
// 400 before any handler.
void add_routes(net::Router& out, std::shared_ptr<const tessaline_ui_contract::UiPort> port, request::Frame frame);

// The session module's router for one request: its routes (a GET answers
// HEAD too), an empty 404 for a path none has, 405 naming the path's
// methods, and 400 for an address that cannot be read.
net::Router router(std::shared_ptr<const tessaline_ui_contract::UiPort> port, request::Frame frame);

// GET /sessions/{channel}: 307 to the session's chat ("#latest").
Answer redirect_to_chat(const PageState& state, const RequestView& request, std::string_view channel);

}  // namespace tessaline_ui::pages::session
