// The session module's router and the bare session address.

#include <memory>
#include <string>
#include <utility>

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

// A head action's handler over the head's state, a tab's over the tabs'.
template <net::Handler (*MAKE)(std::shared_ptr<const session_head::PageState>)>
net::Handler head(std::shared_ptr<const RouteStates> states) {
  return MAKE(states->head);
}
template <net::Handler (*MAKE)(std::shared_ptr<const session_tabs::PageState>)>
net::Handler tab(std::shared_ptr<const RouteStates> states) {
  return MAKE(states->tabs);
}

using page_module::Own;
using page_module::Route;

// The routes: the Pin's JSON in place is the module's own answer; the app
// draws the bare address, the Pin, the tags, the context and the permission
// asks itself behind the hosted door.
constexpr auto BOUND = std::to_array<page_module::Bound<RouteStates>>({
    form_record::plain_route<redirect, &RouteStates::head>(
        Route{.method = "GET", .path = "/sessions/{channel}", .in_app = true}),
    {Route{.method = "GET", .path = "/sessions/{channel}/_rename"}, head<rename_fragment_route>},
    {Route{.method = "POST", .path = "/sessions/{channel}/_rename"}, head<submit_rename_route>},
    {Route{.method = "GET", .path = "/sessions/{channel}/_context", .in_app = true}, head<context_fragment_route>},
    {Route{.method = "GET", .path = "/sessions/{channel}/permissions", .in_app = true},
     head<pending_permissions_route>},
    {Route{.method = "POST", .path = "/sessions/{channel}/permissions/{request_id}", .in_app = true},
     head<submit_permission_route>},
    {Route{.method = "POST", .path = "/sessions/{channel}/_delete"}, head<delete_session_route>},
    {Route{.method = "POST", .path = "/sessions/{channel}/_sleep"}, head<submit_sleep_route>},
    {Route{.method = "GET", .path = "/sessions/{channel}/fork", .page = true}, head<fork_page_route>},
    {Route{.method = "POST", .path = "/sessions/{channel}/_fork"}, head<submit_fork_route>},
    {Route{.method = "POST", .path = "/sessions/{channel}/_pin", .own = Own::answers, .in_app = true},
     head<submit_pin_route>},
    {Route{.method = "POST", .path = "/sessions/{channel}/_tags", .in_app = true}, head<submit_tags_route>},
    {Route{.method = "GET", .path = "/sessions/{channel}/settings", .page = true},
     tab<session_tabs::settings_tab_route>},
    {Route{.method = "POST", .path = "/sessions/{channel}/settings/_save"}, tab<session_tabs::save_settings_route>},
    {Route{.method = "GET", .path = "/sessions/{channel}/tags", .page = true}, tab<session_tabs::tags_tab_route>},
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

void add_routes(net::Router& out) {
  // Each handler reads its own query and form as the route declares them,
  // so the routes go in without the shared input refusals.
  for (const auto& bound : BOUND) {
    out.on(bound.route.method,
           bound.route.path,
           [make = bound.handler](net::Request request) -> asio::awaitable<net::Response> {
             const auto* parts = request.extensions().get<page_module::Parts>();
             if (parts == nullptr) co_return page_module::missing_parts();
             const net::Handler inner = make(states_of(*parts));
             co_return co_await inner(std::move(request));
           });
  }
}

}  // namespace tessaline_ui::pages::session
