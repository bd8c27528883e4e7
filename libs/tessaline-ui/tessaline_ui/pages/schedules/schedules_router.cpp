// The schedule pages' router: reads each route's query, form and path
// before its handler, and turns the handler's answer into the response.

#include <array>
#include <utility>

#include "json/query_impl.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/form_record.hpp"
#include "tessaline_ui/net_answer.hpp"
#include "tessaline_ui/net_request.hpp"
#include "tessaline_ui/pages/schedules/schedules.hpp"

namespace tessaline_ui::pages::schedules {

namespace asio = boost::asio;

namespace schedules_bound_impl {

using page_module::Route;

// The query records the routes read before their handlers run.
struct CronPreviewQuery {
  std::optional<std::string> cron_expr;

  template <class = void>
  static constexpr auto json_record() {
    using R = CronPreviewQuery;
    return json::record<R>(
        "CronPreviewQuery", json::no_array, json::field("cron_expr", &R::cron_expr, json::omit_if_absent));
  }
};

struct RunsQuery {
  std::optional<std::uint32_t> limit;

  template <class = void>
  static constexpr auto json_record() {
    using R = RunsQuery;
    return json::record<R>("RunsQuery", json::no_array, json::field("limit", &R::limit, json::omit_if_absent));
  }
};

// GET /schedules/_preview, its query read as `CronPreviewQuery`.
asio::awaitable<net::Response> preview_route(const PageState& state, net::Request& request, CronPreviewQuery query) {
  NetRequestView view(request);
  Answer answer =
      co_await preview(state, view, request::below_base(state.frame, request.target()), query.cron_expr.value_or(""));
  co_return to_response(std::move(answer));
}

// POST /schedules/_create, its form read as `CreateScheduleForm`.
asio::awaitable<net::Response> create_route(const PageState& state, net::Request&, CreateScheduleForm form) {
  Answer answer = co_await create(state, std::move(form));
  co_return to_response(std::move(answer));
}

// GET /schedules/{id}/runs, its query read as `RunsQuery`.
asio::awaitable<net::Response> runs_route(const PageState& state, net::Request& request, RunsQuery query) {
  NetRequestView view(request);
  Answer answer = co_await runs(
      state, view, request::below_base(state.frame, request.target()), std::string(request.param("id")), query.limit);
  co_return to_response(std::move(answer));
}

// The routes with their handlers, each made over the state of one request.
constexpr auto BOUND = std::to_array<page_module::Bound<PageState>>({
    {Route{.method = "GET", .path = "/schedules", .page = true},
     [](std::shared_ptr<const PageState> shared) -> net::Handler {
       return [shared](net::Request request) -> asio::awaitable<net::Response> {
         NetRequestView view(request);
         Answer answer = co_await index(*shared, view, request::below_base(shared->frame, request.target()));
         co_return to_response(std::move(answer));
       };
     }},
    form_record::query_route<preview_route>(Route{.method = "GET", .path = "/schedules/_preview"}),
    form_record::form_route<create_route>(Route{.method = "POST", .path = "/schedules/_create"}),
    {Route{.method = "POST", .path = "/schedules/{id}/_toggle"},
     [](std::shared_ptr<const PageState> shared) -> net::Handler {
       return [shared](net::Request request) -> asio::awaitable<net::Response> {
         NetRequestView view(request);
         Answer answer = co_await toggle(
             *shared, view, request::below_base(shared->frame, request.target()), std::string(request.param("id")));
         co_return to_response(std::move(answer));
       };
     }},
    {Route{.method = "POST", .path = "/schedules/{id}/_trigger"},
     [](std::shared_ptr<const PageState> shared) -> net::Handler {
       return [shared](net::Request request) -> asio::awaitable<net::Response> {
         Answer answer = co_await trigger(*shared, std::string(request.param("id")));
         co_return to_response(std::move(answer));
       };
     }},
    {Route{.method = "GET", .path = "/schedules/{id}/_row"},
     [](std::shared_ptr<const PageState> shared) -> net::Handler {
       return [shared](net::Request request) -> asio::awaitable<net::Response> {
         NetRequestView view(request);
         Answer answer = co_await row(
             *shared, view, request::below_base(shared->frame, request.target()), std::string(request.param("id")));
         co_return to_response(std::move(answer));
       };
     }},
    {Route{.method = "POST", .path = "/schedules/{id}/_delete"},
     [](std::shared_ptr<const PageState> shared) -> net::Handler {
       return [shared](net::Request request) -> asio::awaitable<net::Response> {
         Answer answer = co_await delete_schedule(*shared, std::string(request.param("id")));
         co_return to_response(std::move(answer));
       };
     }},
    form_record::query_route<runs_route>(Route{.method = "GET", .path = "/schedules/{id}/runs", .page = true}),
});

}  // namespace schedules_bound_impl

constexpr std::array<page_module::Route, ROUTE_COUNT> ROUTES = page_module::routes_of(schedules_bound_impl::BOUND);

namespace {

// The routes' state of one request: the system clock unless the host gives one.
std::shared_ptr<const PageState> state_with_clock(const page_module::Parts& parts) {
  auto state = page_module::state_of<PageState>(parts);
  if (!state.clock) state.clock = std::make_shared<runtime::SystemClock>();
  return std::make_shared<const PageState>(std::move(state));
}

}  // namespace

void add_routes(net::Router& out) { page_module::add_routes(out, schedules_bound_impl::BOUND, state_with_clock); }

}  // namespace tessaline_ui::pages::schedules
