// The tab routes' handlers: the Settings tab reads its query and the save
// its form as records, each a field at most once (400 for the query, 415
// unless the body is a form, 422 for the form).

#include <utility>

#include "json/query_impl.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "tessaline_ui/form_record.hpp"
#include "tessaline_ui/net_request.hpp"
#include "tessaline_ui/pages/session_tabs/session_tabs.hpp"

namespace tessaline_ui::pages::session_tabs {

namespace asio = boost::asio;

// Every argument of a handler is named before it is awaited: g++ 12
// mishandles temporaries inside a co_await expression.

net::Handler settings_tab_route(std::shared_ptr<const PageState> state) {
  return [state](net::Request request) -> asio::awaitable<net::Response> {
    const RequestTarget uri = RequestTarget::parse(request.target());
    auto query = form_record::read_query<PickerQuery>(request);
    if (!query) co_return std::move(query.error());
    NetRequestView view(request);
    std::string channel(request.param("channel"));
    co_return session_head::to_response(
        co_await settings_tab(*state, view, uri, std::move(channel), std::move(*query)));
  };
}

net::Handler save_settings_route(std::shared_ptr<const PageState> state) {
  return [state](net::Request request) -> asio::awaitable<net::Response> {
    auto form = co_await form_record::read_form<SaveSettingsForm>(request);
    if (!form) co_return std::move(form.error());
    const RequestTarget uri = RequestTarget::parse(request.target());
    NetRequestView view(request);
    std::string channel(request.param("channel"));
    co_return session_head::to_response(
        co_await save_settings(*state, view, uri, std::move(channel), std::move(*form)));
  };
}

net::Handler tags_tab_route(std::shared_ptr<const PageState> state) {
  return [state](net::Request request) -> asio::awaitable<net::Response> {
    const RequestTarget uri = RequestTarget::parse(request.target());
    NetRequestView view(request);
    std::string channel(request.param("channel"));
    co_return session_head::to_response(co_await tags_tab(*state, view, uri, std::move(channel)));
  };
}

}  // namespace tessaline_ui::pages::session_tabs
