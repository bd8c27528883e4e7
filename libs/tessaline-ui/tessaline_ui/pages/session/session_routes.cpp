// The session module's router and the bare session address.

#include <memory>
#include <string>
#include <utility>

#include "tessaline_ui/net_request.hpp"
#include "tessaline_ui/pages/session/session.hpp"
#include "tessaline_ui/pages/session/session_actions.hpp"
#include "tessaline_ui/pages/session_tabs/session_tabs.hpp"
#include "web_text/utf8.hpp"

namespace tessaline_ui::pages::session {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;

const Route ROUTES[ROUTE_COUNT] = {
    {"GET", "/sessions/{channel}", "tessaline_ui::pages::session::redirect_to_chat"},
    {"GET", "/sessions/{channel}/_rename", "tessaline_ui::pages::session::rename_fragment"},
    {"POST", "/sessions/{channel}/_rename", "tessaline_ui::pages::session::submit_rename"},
    {"GET", "/sessions/{channel}/_context", "tessaline_ui::pages::session::context_fragment"},
    {"GET", "/sessions/{channel}/permissions", "tessaline_ui::pages::session::pending_permissions"},
    {"POST", "/sessions/{channel}/permissions/{request_id}", "tessaline_ui::pages::session::submit_permission"},
    {"POST", "/sessions/{channel}/_delete", "tessaline_ui::pages::session::delete_session"},
    {"POST", "/sessions/{channel}/_sleep", "tessaline_ui::pages::session::submit_sleep"},
    {"GET", "/sessions/{channel}/fork", "tessaline_ui::pages::session::fork_page"},
    {"POST", "/sessions/{channel}/_fork", "tessaline_ui::pages::session::submit_fork"},
    {"POST", "/sessions/{channel}/_pin", "tessaline_ui::pages::session::submit_pin"},
    {"POST", "/sessions/{channel}/_tags", "tessaline_ui::pages::session::submit_tags"},
    {"GET", "/sessions/{channel}/settings", "tessaline_ui::pages::session_tabs::settings_tab"},
    {"POST", "/sessions/{channel}/settings/_save", "tessaline_ui::pages::session_tabs::save_settings"},
    {"GET", "/sessions/{channel}/tags", "tessaline_ui::pages::session_tabs::tags_tab"},
};

namespace session_routes_impl {}  // namespace session_routes_impl

namespace session_routes_impl {

// Every path parameter reads as UTF-8 once decoded.
bool readable_params(const net::Request& request) {
  for (const auto& param : request.params()) {
    if (!web_text::valid_utf8(param.value)) return false;
  }
  return true;
}

net::Handler checked(net::Handler handler) {
  return [handler = std::move(handler)](net::Request request) -> asio::awaitable<net::Response> {
    if (!readable_params(request)) {
      co_return net::Response::text(400, "A session address must name its session in UTF-8.\n");
    }
    co_return co_await handler(std::move(request));
  };
}

// A path that could be read as another, which the router routes nowhere:
// 400, saying so in the session's terms when its name is not UTF-8.
asio::awaitable<net::Response> unreadable(net::Request request) {
  if (request.decoded_path().fault() == net::PathFault::not_text) {
    co_return net::Response::text(400, "A session address must name its session in UTF-8.\n");
  }
  co_return net::Response::text(400, "The address holds a segment that cannot be read.\n");
}

// A path no route has: an empty 404.
asio::awaitable<net::Response> no_route(net::Request) { co_return net::Response(404); }

// A method the path does not serve: 405 naming the path's methods, joined by
// commas without spaces, and an empty body.
asio::awaitable<net::Response> wrong_method(net::Request request) {
  net::Response answer(405);
  if (const auto* allowed = request.extensions().get<net::AllowedMethods>()) {
    answer.headers().set("Allow", allowed->header_value);
  }
  co_return answer;
}

}  // namespace session_routes_impl

using namespace session_routes_impl;

Answer redirect_to_chat(const session_head::PageState& state, const RequestView& request, std::string_view channel) {
  const request::Context context = request::Context::make(state.frame, request, state.frame.base.href(""), {});
  const std::string target = context.sync_scope([&] { return base::session_path(channel) + "/chat#latest"; });
  Answer answer;
  answer.status = 307;
  answer.set_header("Location", target);
  return answer;
}

net::Router router(std::shared_ptr<const contract::UiPort> port, request::Frame frame, Later later) {
  auto tabs = std::make_shared<const session_tabs::PageState>(session_tabs::PageState{frame, port});
  auto state =
      std::make_shared<const session_head::PageState>(session_head::PageState{std::move(frame), std::move(port)});
  net::Router out;
  for (const Route& route : ROUTES) {
    net::Handler handler;
    if (route.handler == ROUTES[0].handler) {
      handler = [state](net::Request request) -> asio::awaitable<net::Response> {
        NetRequestView view(request);
        co_return session_head::to_response({redirect_to_chat(*state, view, request.param("channel")), std::nullopt});
      };
    } else if (auto drawn = action_handler(route.handler, state)) {
      handler = std::move(drawn);
    } else if (auto tab = session_tabs::tab_handler(route.handler, tabs)) {
      handler = std::move(tab);
    } else {
      handler = later(route.handler);
    }
    out.on(route.method, route.path, checked(std::move(handler)));
  }
  out.fallback(no_route);
  out.unreadable_path(unreadable);
  out.method_not_allowed(wrong_method);
  return out;
}

}  // namespace tessaline_ui::pages::session
