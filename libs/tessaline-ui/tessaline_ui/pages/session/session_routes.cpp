// The session module's router and the bare session address.

#include <memory>
#include <string>
#include <utility>

#include "json/query_impl.hpp"
#include "tessaline_ui/form_record.hpp"
#include "tessaline_ui/net_request.hpp"
#include "tessaline_ui/pages/session/session.hpp"
#include "tessaline_ui/pages/session/session_actions.hpp"
#include "tessaline_ui/pages/session_tabs/session_tabs.hpp"

namespace tessaline_ui::pages::session {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;

namespace session_routes_impl {

// The bare address: 307 to the session's chat.
asio::awaitable<net::Response> redirect(const session_head::PageState& state, net::Request& request) {
  NetRequestView view(request);
  co_return session_head::to_response({redirect_to_chat(state, view, request.param("channel")), std::nullopt});
}

using page_module::Own;
using page_module::Route;

// The head's routes are handed the head's state, the tabs' the tabs'.
constexpr auto HEAD = &RouteStates::head;
constexpr auto TABS = &RouteStates::tabs;

// The routes: the Pin's JSON in place is the module's own answer; the app
// draws the bare address, the Pin, the tags, the context and the permission
// asks itself behind the hosted door. Each reads its own query and form,
// so none declares a body for the shared input refusals.
constexpr auto BOUND = std::to_array<page_module::Bound<RouteStates>>({
    form_record::plain_route<redirect, HEAD>(Route{.method = "GET", .path = "/sessions/{channel}", .in_app = true}),
    form_record::query_route<rename_fragment_route, HEAD>(
        Route{.method = "GET", .path = "/sessions/{channel}/_rename"}),
    form_record::form_route<submit_rename_route, HEAD>(Route{.method = "POST", .path = "/sessions/{channel}/_rename"}),
    form_record::plain_route<context_fragment_route, HEAD>(
        Route{.method = "GET", .path = "/sessions/{channel}/_context", .in_app = true}),
    form_record::plain_route<pending_permissions_route, HEAD>(
        Route{.method = "GET", .path = "/sessions/{channel}/permissions", .in_app = true}),
    form_record::form_or_refusal_route<submit_permission_route, HEAD>(
        Route{.method = "POST", .path = "/sessions/{channel}/permissions/{request_id}", .in_app = true}),
    form_record::plain_route<delete_session_route, HEAD>(
        Route{.method = "POST", .path = "/sessions/{channel}/_delete"}),
    form_record::form_route<submit_sleep_route, HEAD>(Route{.method = "POST", .path = "/sessions/{channel}/_sleep"}),
    form_record::query_route<fork_page_route, HEAD>(
        Route{.method = "GET", .path = "/sessions/{channel}/fork", .page = true}),
    form_record::form_route<submit_fork_route, HEAD>(Route{.method = "POST", .path = "/sessions/{channel}/_fork"}),
    form_record::form_route<submit_pin_route, HEAD>(
        Route{.method = "POST", .path = "/sessions/{channel}/_pin", .own = Own::answers, .in_app = true}),
    form_record::form_route<submit_tags_route, HEAD>(
        Route{.method = "POST", .path = "/sessions/{channel}/_tags", .in_app = true}),
    form_record::query_route<session_tabs::settings_tab_route, TABS>(
        Route{.method = "GET", .path = "/sessions/{channel}/settings", .page = true}),
    form_record::form_route<session_tabs::save_settings_route, TABS>(
        Route{.method = "POST", .path = "/sessions/{channel}/settings/_save"}),
    form_record::plain_route<session_tabs::tags_tab_route, TABS>(
        Route{.method = "GET", .path = "/sessions/{channel}/tags", .page = true}),
});

}  // namespace session_routes_impl

using namespace session_routes_impl;

std::span<const page_module::Route> route_table() { return page_module::routes_in<BOUND>(); }

Answer redirect_to_chat(const session_head::PageState& state, const RequestView& request, std::string_view channel) {
  const request::Context context = request::Context::make(state.frame, request, state.frame.base.href(""), {});
  const std::string target = context.sync_scope([&] { return base::session_path(channel) + "/chat#latest"; });
  Answer answer;
  answer.status = 307;
  answer.set_header("Location", target);
  return answer;
}

namespace {

// The head's and the tabs' states of one request.
std::shared_ptr<const RouteStates> states_of(const page_module::Parts& parts) {
  return std::make_shared<const RouteStates>(
      RouteStates{std::make_shared<const session_head::PageState>(session_head::PageState{parts.frame, parts.port}),
                  std::make_shared<const session_tabs::PageState>(session_tabs::PageState{parts.frame, parts.port})});
}

}  // namespace

void add_routes(net::Router& out) { page_module::add_routes(out, BOUND, states_of); }

}  // namespace tessaline_ui::pages::session
