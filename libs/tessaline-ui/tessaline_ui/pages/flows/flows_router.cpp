// The flow pages' router.

#include "tessaline_ui/pages/flows/flows_router.hpp"

#include <array>
#include <functional>
#include <utility>

#include "json/query_impl.hpp"
#include "runtime/clock.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "tessaline_ui/net_answer.hpp"
#include "tessaline_ui/page_route.hpp"
#include "tessaline_ui/pages/flows/flows_api.hpp"
#include "tessaline_ui/pages/flows/flows_pages.hpp"
#include "tessaline_ui_contract/request.hpp"

namespace tessaline_ui::pages::flows {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;

namespace {

// The editor's bodies hold arrays and objects up to this many levels deep,
// the outermost value included; one level more is refused.
constexpr int BODY_LEVELS = 128;

// `text` read as one `T` followed only by white space, within
// `BODY_LEVELS`, the values a record skips counted too. The reader's counter
// fails when it reaches 0, so it starts one above the levels it lets through.
template <class T>
std::expected<T, std::string> read_whole(std::string_view text) {
  json::Reader reader(text, contract::REQUEST_BODY_RULES, BODY_LEVELS + 1);
  auto read = json::try_read<T>(reader);
  if (!read) return std::unexpected(std::move(read.error().message));
  if (reader.peek() != json::Token::end) return std::unexpected(std::string("trailing characters"));
  return std::move(*read);
}

}  // namespace

namespace api {

asio::awaitable<std::expected<JsonBody, net::Response>> JsonBody::read_from(net::Request& request) {
  const auto type = request.header("content-type");
  if (!type || !contract::is_json_content_type(*type)) {
    co_return std::unexpected(net::Response::text(415, "Expected request with `Content-Type: application/json`"));
  }
  request.body().set_limit(contract::REQUEST_BODY_LIMIT);
  auto body = co_await request.body().read_all();
  if (!body) co_return std::unexpected(net::body_error_answer(body.error()));
  auto value = read_whole<json::Value>(*body);
  if (!value)
    co_return std::unexpected(net::Response::text(400, "The body is not one JSON value: " + value.error() + "\n"));
  co_return JsonBody{std::move(*body), std::move(*value)};
}

asio::awaitable<std::expected<RunBody, net::Response>> RunBody::read_from(net::Request& request) {
  if (!request.header("content-type")) co_return RunBody{};
  auto body = co_await JsonBody::read_from(request);
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto run = read_whole<RunBody>(body->text);
  if (!run) {
    co_return std::unexpected(net::Response::text(422, "The body does not read as a run: " + run.error() + "\n"));
  }
  co_return std::move(*run);
}

}  // namespace api

namespace {

using page_module::Own;
using page_module::Route;

// GET …/_api/api/flow-todos, its query given whole to the queue's reader.
asio::awaitable<Answer> api_todos_route(const PageState& state, RequestTarget uri) {
  co_return co_await api::todos(state, uri.query.value_or(""));
}

// Any method on any other address after "_api/": the API's own 501;
// nothing after "_api/" is no editor address at all.
asio::awaitable<net::Response> api_elsewhere_route(const PageState&, std::string rest) {
  if (rest.empty()) co_return net::Response(404);
  co_return to_response(api::not_here());
}

// The routes with their handlers, each made over the state of one request:
// the flow pages, the run pages (the results fragment keeps its element for
// the live page's next swap), then the editor's JSON API (the flows, the
// runs, the roster and the queue), whose every other address, whatever its
// method, is the API's own 501.
constexpr auto BOUND = std::to_array<page_module::Bound<PageState>>({
    page_route::plain<index>(Route{.method = "GET", .path = "/flows", .page = true}),
    page_route::plain<new_flow_page>(Route{.method = "GET", .path = "/flows/new"}),
    page_route::form<create_flow>(Route{.method = "POST", .path = "/flows/new"}),
    page_route::plain<detail, "id">(Route{.method = "GET", .path = "/flows/{id}", .page = true}),
    page_route::plain<edit, "id">(Route{.method = "GET", .path = "/flows/{id}/edit", .page = true}),
    // a plain form with no fields, its body not read
    page_route::plain<run_flow, "id">(Route{.method = "POST", .path = "/flows/{id}/_run"}),
    page_route::plain<run_detail, "id", "run_id">(
        Route{.method = "GET", .path = "/flows/{id}/runs/{run_id}", .page = true}),
    page_route::plain<run_results_fragment, "id", "run_id">(
        Route{.method = "GET", .path = "/flows/{id}/runs/{run_id}/__results", .own = Own::answers}),
    // a plain form with no fields, its body not read
    page_route::plain<abort_run, "id", "run_id">(Route{.method = "POST", .path = "/flows/{id}/runs/{run_id}/_abort"}),
    page_route::plain<api::list>(Route{.method = "GET", .path = "/flows/{id}/_api/api/flows", .own = Own::json}),
    page_route::plain<api::read, "flow">(
        Route{.method = "GET", .path = "/flows/{id}/_api/api/flows/{flow}", .own = Own::json}),
    page_route::body<api::save, "flow">(
        Route{.method = "PUT", .path = "/flows/{id}/_api/api/flows/{flow}", .own = Own::json}),
    page_route::body<api::canvas, "flow">(
        Route{.method = "PUT", .path = "/flows/{id}/_api/api/flows/{flow}/canvas", .own = Own::json}),
    page_route::body<api::run, "flow">(
        Route{.method = "POST", .path = "/flows/{id}/_api/api/flows/{flow}/run", .own = Own::json}),
    page_route::plain<api::runs, "flow">(
        Route{.method = "GET", .path = "/flows/{id}/_api/api/flows/{flow}/runs", .own = Own::json}),
    page_route::plain<api::run_read, "id", "rid">(
        Route{.method = "GET", .path = "/flows/{id}/_api/api/flow-runs/{rid}", .own = Own::json}),
    page_route::plain<api::run_delete, "id", "rid">(
        Route{.method = "DELETE", .path = "/flows/{id}/_api/api/flow-runs/{rid}", .own = Own::json}),
    page_route::query<api::run_events, "id", "rid">(
        Route{.method = "GET", .path = "/flows/{id}/_api/api/flow-runs/{rid}/events", .own = Own::json}),
    page_route::plain<api::agents, "id">(
        Route{.method = "GET", .path = "/flows/{id}/_api/api/flow-agents", .own = Own::json}),
    page_route::plain<api_todos_route>(
        Route{.method = "GET", .path = "/flows/{id}/_api/api/flow-todos", .own = Own::json}),
    page_route::plain<api_elsewhere_route, "rest">(
        Route{.method = page_module::ANY_METHOD, .path = "/flows/{id}/_api/{*rest}", .own = Own::json}),
});

}  // namespace

std::span<const page_module::Route> route_table() { return page_module::routes_in<BOUND>(); }

net::Router router_at(std::shared_ptr<const contract::UiPort> port, request::Frame frame, WallClock now) {
  if (!now) now = [] { return std::chrono::system_clock::now(); };
  auto state = std::make_shared<const PageState>(PageState{std::move(frame), std::move(port), std::move(now)});
  net::Router out;
  page_module::add_routes(out, BOUND, state);
  return out;
}

namespace {

// The routes' state of one request: the host's clock, else the system's.
std::shared_ptr<const PageState> state_of_parts(const page_module::Parts& parts) {
  WallClock now = [] { return std::chrono::system_clock::now(); };
  if (parts.clock) now = [clock = parts.clock] { return clock->wall_now(); };
  return std::make_shared<const PageState>(PageState{parts.frame, parts.port, std::move(now)});
}

}  // namespace

void add_routes(net::Router& out) { page_module::add_routes(out, BOUND, state_of_parts); }

}  // namespace tessaline_ui::pages::flows
