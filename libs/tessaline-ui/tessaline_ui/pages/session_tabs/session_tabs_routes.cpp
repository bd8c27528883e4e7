// The tab routes' handlers, each a function of the records its route reads:
// the Settings tab's query and the save's form.

#include <utility>

#include "net/request.hpp"
#include "net/response.hpp"
#include "tessaline_ui/net_request.hpp"
#include "tessaline_ui/pages/session_tabs/session_tabs.hpp"

namespace tessaline_ui::pages::session_tabs {

namespace asio = boost::asio;

// Every argument of a handler is named before it is awaited: g++ 12
// mishandles temporaries inside a co_await expression.

asio::awaitable<net::Response> settings_tab_route(const PageState& state, net::Request& request, PickerQuery query) {
  const RequestTarget uri = RequestTarget::parse(request.target());
  NetRequestView view(request);
  std::string channel(request.param("channel"));
  co_return session_head::to_response(co_await settings_tab(state, view, uri, std::move(channel), std::move(query)));
}

asio::awaitable<net::Response> save_settings_route(const PageState& state, net::Request& request,
                                                   SaveSettingsForm form) {
  const RequestTarget uri = RequestTarget::parse(request.target());
  NetRequestView view(request);
  std::string channel(request.param("channel"));
  co_return session_head::to_response(co_await save_settings(state, view, uri, std::move(channel), std::move(form)));
}

asio::awaitable<net::Response> tags_tab_route(const PageState& state, net::Request& request) {
  const RequestTarget uri = RequestTarget::parse(request.target());
  NetRequestView view(request);
  std::string channel(request.param("channel"));
  co_return session_head::to_response(co_await tags_tab(state, view, uri, std::move(channel)));
}

}  // namespace tessaline_ui::pages::session_tabs
