// The Clean up router: the page and the list are handed their query's
// filter, an action reads its raw body.

#include <array>
#include <utility>

#include "json/query_impl.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/net_answer.hpp"
#include "tessaline_ui/answers.hpp"
#include "tessaline_ui/form_record.hpp"
#include "tessaline_ui/net_request.hpp"
#include "tessaline_ui/pages/cleanup/cleanup.hpp"

namespace tessaline_ui::pages::cleanup {

namespace asio = boost::asio;

// One of the page's actions on the sessions the posted body names.
asio::awaitable<net::Response> acted(const PageState& state, net::Request request, Action chosen) {
  auto body = co_await request.body().read_all();
  if (!body) co_return net::body_error_answer(body.error());
  NetRequestView view(request);
  co_return to_response(
      co_await act(state, view, request::below_base(state.frame, request.target()), std::move(*body), chosen));
}

namespace cleanup_bound_impl {

using page_module::Route;
using B = page_module::BodyInput;

// GET /sessions/_cleanup.
asio::awaitable<net::Response> get_sessions_cleanup_route(const PageState& state, net::Request& request,
                                                          Filter filter) {
  const RequestTarget uri = request::below_base(state.frame, request.target());
  NetRequestView view(request);
  co_return to_response(
      co_await whole_page(state, view, answers::here(state.frame.base.str(), uri), std::move(filter), std::nullopt));
}

// GET /sessions/_cleanup/list.
asio::awaitable<net::Response> get_sessions_cleanup_list_route(const PageState& state, net::Request& request,
                                                               Filter filter) {
  NetRequestView view(request);
  co_return to_response(co_await list_fragment(state, view, std::move(filter)));
}

// POST /sessions/_cleanup/archive.
asio::awaitable<net::Response> post_sessions_cleanup_archive_route(const PageState& state, net::Request& request) {
  co_return co_await acted(state, std::move(request), Action::archive);
}

// POST /sessions/_cleanup/restore.
asio::awaitable<net::Response> post_sessions_cleanup_restore_route(const PageState& state, net::Request& request) {
  co_return co_await acted(state, std::move(request), Action::restore);
}

// POST /sessions/_cleanup/delete.
asio::awaitable<net::Response> post_sessions_cleanup_delete_route(const PageState& state, net::Request& request) {
  co_return co_await acted(state, std::move(request), Action::del);
}

// The routes with their handlers, each made over the state of one request.
// The page and the list are handed the filter of their query (`Filter`),
// refused in the words of the server framework's own query reading; an
// action's body is its own to read.
constexpr auto BOUND = std::to_array<page_module::Bound<PageState>>({
    form_record::framework_query_route<get_sessions_cleanup_route>(
        Route{.method = "GET", .path = "/sessions/_cleanup", .page = true}),
    form_record::framework_query_route<get_sessions_cleanup_list_route>(
        Route{.method = "GET", .path = "/sessions/_cleanup/list"}),
    form_record::plain_route<post_sessions_cleanup_archive_route>(
        Route{.method = "POST", .path = "/sessions/_cleanup/archive", .input = B::raw}),
    form_record::plain_route<post_sessions_cleanup_restore_route>(
        Route{.method = "POST", .path = "/sessions/_cleanup/restore", .input = B::raw}),
    form_record::plain_route<post_sessions_cleanup_delete_route>(
        Route{.method = "POST", .path = "/sessions/_cleanup/delete", .input = B::raw}),
});

}  // namespace cleanup_bound_impl

std::span<const page_module::Route> route_table() { return page_module::routes_in<cleanup_bound_impl::BOUND>(); }

void add_routes(net::Router& out) {
  page_module::add_routes(out, cleanup_bound_impl::BOUND, page_module::shared_state_with_clock<PageState>);
}

}  // namespace tessaline_ui::pages::cleanup
