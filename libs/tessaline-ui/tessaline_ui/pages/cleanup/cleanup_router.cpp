// The Clean up router: reads the filter from the query as a record, or the
// raw body of an action, before its handler.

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

// The routes with their handlers, each made over the state of one request.
// The page and the list read the filter of their query (`Filter`), a field
// given twice refused in the words of the server framework's own query
// reading, so they declare no field; an action's body is its own to read.
constexpr auto BOUND = std::to_array<page_module::Bound<PageState>>({
    {Route{.method = "GET", .path = "/sessions/_cleanup", .page = true},
     [](std::shared_ptr<const PageState> shared) -> net::Handler {
       return [shared](net::Request request) -> asio::awaitable<net::Response> {
         auto filter = form_record::read_query_framework<Filter>(request);
         if (!filter) co_return std::move(filter.error());
         const RequestTarget uri = request::below_base(shared->frame, request.target());
         NetRequestView view(request);
         co_return to_response(co_await whole_page(
             *shared, view, answers::here(shared->frame.base.str(), uri), std::move(*filter), std::nullopt));
       };
     }},
    {Route{.method = "GET", .path = "/sessions/_cleanup/list"},
     [](std::shared_ptr<const PageState> shared) -> net::Handler {
       return [shared](net::Request request) -> asio::awaitable<net::Response> {
         auto filter = form_record::read_query_framework<Filter>(request);
         if (!filter) co_return std::move(filter.error());
         NetRequestView view(request);
         co_return to_response(co_await list_fragment(*shared, view, std::move(*filter)));
       };
     }},
    {Route{.method = "POST", .path = "/sessions/_cleanup/archive", .input = B::raw},
     [](std::shared_ptr<const PageState> shared) -> net::Handler {
       return [shared](net::Request request) -> asio::awaitable<net::Response> {
         co_return co_await acted(*shared, std::move(request), Action::archive);
       };
     }},
    {Route{.method = "POST", .path = "/sessions/_cleanup/restore", .input = B::raw},
     [](std::shared_ptr<const PageState> shared) -> net::Handler {
       return [shared](net::Request request) -> asio::awaitable<net::Response> {
         co_return co_await acted(*shared, std::move(request), Action::restore);
       };
     }},
    {Route{.method = "POST", .path = "/sessions/_cleanup/delete", .input = B::raw},
     [](std::shared_ptr<const PageState> shared) -> net::Handler {
       return [shared](net::Request request) -> asio::awaitable<net::Response> {
         co_return co_await acted(*shared, std::move(request), Action::del);
       };
     }},
});

}  // namespace cleanup_bound_impl

constexpr std::array<page_module::Route, ROUTE_COUNT> ROUTES = page_module::routes_of(cleanup_bound_impl::BOUND);

namespace {

// The routes' state of one request: the system clock unless the host gives one.
std::shared_ptr<const PageState> state_with_clock(const page_module::Parts& parts) {
  auto state = page_module::state_of<PageState>(parts);
  if (!state.clock) state.clock = std::make_shared<runtime::SystemClock>();
  return std::make_shared<const PageState>(std::move(state));
}

}  // namespace

void add_routes(net::Router& out) { page_module::add_routes(out, cleanup_bound_impl::BOUND, state_with_clock); }

}  // namespace tessaline_ui::pages::cleanup
