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
  // An absent parameter stays distinct from an empty one here; preview_route then turns both into
  // the empty string.
  std::optional<std::string> cron_expr;

  // As a template, the body is instantiated only where the record is used.
  template <class = void>
  static constexpr auto json_record() {
    using R = CronPreviewQuery;
    // The key must equal the name of the form's cron input, because htmx sends the value under
    // that name.
    return json::record<R>(
        "CronPreviewQuery", json::no_array, json::field("cron_expr", &R::cron_expr, json::omit_if_absent));
  }
};

// The limit is passed on as it came: runs fills in the default when it is absent, and history cuts
// it down when it is too large.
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
  // The view is a local of this coroutine, so it stays alive in the coroutine's frame until the
  // awaited handler has finished with it. The other routes that make a view rely on the same.
  NetRequestView view(request);
  Answer answer =
      co_await preview(state, view, request::below_base(state.frame, request.target()), query.cron_expr.value_or(""));
  co_return to_response(std::move(answer));
}

// POST /schedules/_create, its form read as `CreateScheduleForm`.
asio::awaitable<net::Response> create_route(const PageState& state, net::Request&, CreateScheduleForm form) {
  // Creating answers with toasts and draws no page, so it needs neither a view nor a target; the
  // request parameter is left unnamed and only keeps the handler's signature. The form is moved
  // in, which makes create its owner across its awaits.
  Answer answer = co_await create(state, std::move(form));
  co_return to_response(std::move(answer));
}

// GET /schedules/{id}/runs, its query read as `RunsQuery`.
asio::awaitable<net::Response> runs_route(const PageState& state, net::Request& request, RunsQuery query) {
  NetRequestView view(request);
  // The id is copied into a string of its own before the handler runs, so it does not depend on
  // the request's storage while the handler is suspended. The key "id" must match the {id}
  // placeholder in the route's path.
  Answer answer = co_await runs(
      state, view, request::below_base(state.frame, request.target()), std::string(request.param("id")), query.limit);
  co_return to_response(std::move(answer));
}

// GET /schedules.
asio::awaitable<net::Response> get_schedules_route(const PageState& state, net::Request& request) {
  NetRequestView view(request);
  // Only this route and the run history are marked as pages in the table below; the others answer
  // with fragments for htmx to swap in.
  Answer answer = co_await index(state, view, request::below_base(state.frame, request.target()));
  co_return to_response(std::move(answer));
}

// POST /schedules/{id}/_toggle.
asio::awaitable<net::Response> post_schedules_id_toggle_route(const PageState& state, net::Request& request) {
  NetRequestView view(request);
  // The view and target are needed because a successful toggle draws a row, whose links are built
  // inside the request's scope.
  Answer answer = co_await toggle(
      state, view, request::below_base(state.frame, request.target()), std::string(request.param("id")));
  co_return to_response(std::move(answer));
}

// POST /schedules/{id}/_trigger.
asio::awaitable<net::Response> post_schedules_id_trigger_route(const PageState& state, net::Request& request) {
  // No view is made: each outcome of trigger is a toast.
  Answer answer = co_await trigger(state, std::string(request.param("id")));
  co_return to_response(std::move(answer));
}

// GET /schedules/{id}/_row.
asio::awaitable<net::Response> get_schedules_id_row_route(const PageState& state, net::Request& request) {
  NetRequestView view(request);
  // Unlike toggle, this route changes nothing, so it can be asked repeatedly to bring one row up
  // to date.
  Answer answer =
      co_await row(state, view, request::below_base(state.frame, request.target()), std::string(request.param("id")));
  co_return to_response(std::move(answer));
}

// POST /schedules/{id}/_delete.
asio::awaitable<net::Response> post_schedules_id_delete_route(const PageState& state, net::Request& request) {
  // An empty body from the handler is a success and must reach the browser as such, because the
  // swap uses it to remove the row.
  Answer answer = co_await delete_schedule(state, std::string(request.param("id")));
  co_return to_response(std::move(answer));
}

// The routes with their handlers, each made over the state of one request.
constexpr auto BOUND = std::to_array<page_module::Bound<PageState>>({
    form_record::plain_route<get_schedules_route>(Route{.method = "GET", .path = "/schedules", .page = true}),
    form_record::query_route<preview_route>(Route{.method = "GET", .path = "/schedules/_preview"}),
    form_record::form_route<create_route>(Route{.method = "POST", .path = "/schedules/_create"}),
    form_record::plain_route<post_schedules_id_toggle_route>(
        Route{.method = "POST", .path = "/schedules/{id}/_toggle"}),
    form_record::plain_route<post_schedules_id_trigger_route>(
        Route{.method = "POST", .path = "/schedules/{id}/_trigger"}),
    form_record::plain_route<get_schedules_id_row_route>(Route{.method = "GET", .path = "/schedules/{id}/_row"}),
    form_record::plain_route<post_schedules_id_delete_route>(
        Route{.method = "POST", .path = "/schedules/{id}/_delete"}),
    form_record::query_route<runs_route>(Route{.method = "GET", .path = "/schedules/{id}/runs", .page = true}),
});

}  // namespace schedules_bound_impl

// The table is derived from the same array that add_routes registers, so the listed routes and the
// served ones cannot drift apart. The array can be a template argument because it is a constexpr
// object with static storage.
std::span<const page_module::Route> route_table() { return page_module::routes_in<schedules_bound_impl::BOUND>(); }

// The state factory is passed as a function and not called here; the variant with a clock is
// needed because the handlers read state.clock.
void add_routes(net::Router& out) {
  page_module::add_routes(out, schedules_bound_impl::BOUND, page_module::shared_state_with_clock<PageState>);
}

}  // namespace tessaline_ui::pages::schedules
