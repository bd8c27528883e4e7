// The flow pages' router.

#include "tessaline_ui/pages/flows/flows_router.hpp"

#include <array>
#include <functional>
#include <utility>

#include "json/query_impl.hpp"
#include "runtime/clock.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "tessaline_ui/form_record.hpp"
#include "tessaline_ui/net_request.hpp"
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

// The editor's JSON body: declared JSON (415), within the web host's body
// limit (413, or 400 when it breaks off), and one JSON value followed only by
// white space, at most 128 levels deep (400). The text as received, and its
// value.
struct JsonBody {
  std::string text;
  json::Value value;
};

asio::awaitable<std::expected<JsonBody, net::Response>> read_json_body(net::Request& request) {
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

asio::awaitable<std::expected<json::Value, net::Response>> read_json_value(net::Request& request) {
  auto body = co_await read_json_body(request);
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return std::move(body->value);
}

// A run start's body, read only when the request declares a type: no header
// is an empty body, whatever follows. It must be an object (422 for any
// other value, an array included).
asio::awaitable<std::expected<api::RunBody, net::Response>> read_run_body(net::Request& request) {
  if (!request.header("content-type")) co_return api::RunBody{};
  auto body = co_await read_json_body(request);
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto run = read_whole<api::RunBody>(body->text);
  if (!run) {
    co_return std::unexpected(net::Response::text(422, "The body does not read as a run: " + run.error() + "\n"));
  }
  co_return std::move(*run);
}

// The query of a run's events read: `after` at most once (400), other keys
// skipped.
std::expected<api::After, net::Response> read_after(std::string_view target) {
  auto read = json::from_form<api::After>(RequestTarget::parse(target).query.value_or(""));
  if (!read) return std::unexpected(net::Response::text(400, "The query gives \"after\" twice.\n"));
  return std::move(*read);
}

std::string param(net::Request& r, std::string_view name) { return std::string(r.param(name)); }

using page_module::Own;
using page_module::Route;

// POST /flows/new, its form read as `NewFlowForm`.
asio::awaitable<net::Response> new_flow_route(const PageState& state, net::Request& request, NewFlowForm form) {
  NetRequestView view(request);
  Answer answer =
      co_await create_flow(state, view, request::below_base(state.frame, request.target()), std::move(form));
  co_return to_response(std::move(answer));
}

// GET /flows.
asio::awaitable<net::Response> index_route(const PageState& state, net::Request& request) {
  NetRequestView view(request);
  RequestTarget uri = request::below_base(state.frame, request.target());
  Answer answer = co_await index(state, view, std::move(uri));
  co_return to_response(std::move(answer));
}

// GET /flows/new.
asio::awaitable<net::Response> new_page_route(const PageState& state, net::Request& request) {
  NetRequestView view(request);
  RequestTarget uri = request::below_base(state.frame, request.target());
  Answer answer = co_await new_flow_page(state, view, std::move(uri));
  co_return to_response(std::move(answer));
}

// GET /flows/{id}.
asio::awaitable<net::Response> detail_route(const PageState& state, net::Request& request) {
  NetRequestView view(request);
  RequestTarget uri = request::below_base(state.frame, request.target());
  std::string id = param(request, "id");
  Answer answer = co_await detail(state, view, std::move(uri), std::move(id));
  co_return to_response(std::move(answer));
}

// GET /flows/{id}/edit.
asio::awaitable<net::Response> edit_route(const PageState& state, net::Request& request) {
  NetRequestView view(request);
  RequestTarget uri = request::below_base(state.frame, request.target());
  std::string id = param(request, "id");
  Answer answer = co_await edit(state, view, std::move(uri), std::move(id));
  co_return to_response(std::move(answer));
}

// POST /flows/{id}/_run: a plain form with no fields, its body not read.
asio::awaitable<net::Response> run_route(const PageState& state, net::Request& request) {
  NetRequestView view(request);
  RequestTarget uri = request::below_base(state.frame, request.target());
  std::string id = param(request, "id");
  Answer answer = co_await run_flow(state, view, std::move(uri), std::move(id));
  co_return to_response(std::move(answer));
}

// GET /flows/{id}/runs/{run_id}.
asio::awaitable<net::Response> run_detail_route(const PageState& state, net::Request& request) {
  NetRequestView view(request);
  RequestTarget uri = request::below_base(state.frame, request.target());
  std::string id = param(request, "id");
  std::string run_id = param(request, "run_id");
  Answer answer = co_await run_detail(state, view, std::move(uri), std::move(id), std::move(run_id));
  co_return to_response(std::move(answer));
}

// GET /flows/{id}/runs/{run_id}/__results.
asio::awaitable<net::Response> results_route(const PageState& state, net::Request& request) {
  NetRequestView view(request);
  RequestTarget uri = request::below_base(state.frame, request.target());
  std::string id = param(request, "id");
  std::string run_id = param(request, "run_id");
  Answer answer = co_await run_results_fragment(state, view, std::move(uri), std::move(id), std::move(run_id));
  co_return to_response(std::move(answer));
}

// POST /flows/{id}/runs/{run_id}/_abort: a plain form with no fields, its body not read.
asio::awaitable<net::Response> abort_route(const PageState& state, net::Request& request) {
  NetRequestView view(request);
  RequestTarget uri = request::below_base(state.frame, request.target());
  std::string id = param(request, "id");
  std::string run_id = param(request, "run_id");
  Answer answer = co_await abort_run(state, view, std::move(uri), std::move(id), std::move(run_id));
  co_return to_response(std::move(answer));
}

// GET …/_api/api/flows.
asio::awaitable<net::Response> api_list_route(const PageState& state, net::Request&) {
  Answer answer = co_await api::list(state);
  co_return to_response(std::move(answer));
}

// GET …/_api/api/flows/{flow}.
asio::awaitable<net::Response> api_read_route(const PageState& state, net::Request& request) {
  std::string flow = param(request, "flow");
  Answer answer = co_await api::read(state, std::move(flow));
  co_return to_response(std::move(answer));
}

// GET …/_api/api/flows/{flow}/runs.
asio::awaitable<net::Response> api_runs_route(const PageState& state, net::Request& request) {
  std::string flow = param(request, "flow");
  Answer answer = co_await api::runs(state, std::move(flow));
  co_return to_response(std::move(answer));
}

// GET …/_api/api/flow-runs/{rid}.
asio::awaitable<net::Response> api_run_read_route(const PageState& state, net::Request& request) {
  std::string id = param(request, "id");
  std::string rid = param(request, "rid");
  Answer answer = co_await api::run_read(state, std::move(id), std::move(rid));
  co_return to_response(std::move(answer));
}

// DELETE …/_api/api/flow-runs/{rid}.
asio::awaitable<net::Response> api_run_delete_route(const PageState& state, net::Request& request) {
  std::string id = param(request, "id");
  std::string rid = param(request, "rid");
  Answer answer = co_await api::run_delete(state, std::move(id), std::move(rid));
  co_return to_response(std::move(answer));
}

// GET …/_api/api/flow-agents.
asio::awaitable<net::Response> api_agents_route(const PageState& state, net::Request& request) {
  std::string id = param(request, "id");
  Answer answer = co_await api::agents(state, std::move(id));
  co_return to_response(std::move(answer));
}

// PUT …/_api/api/flows/{flow}: the flow's changes, one JSON value.
asio::awaitable<net::Response> api_save_route(const PageState& state, net::Request& request) {
  std::string flow = param(request, "flow");
  auto changes = co_await read_json_value(request);
  if (!changes) co_return std::move(changes.error());
  Answer answer = co_await api::save(state, std::move(flow), std::move(*changes));
  co_return to_response(std::move(answer));
}

// PUT …/_api/api/flows/{flow}/canvas: the canvas's changes, one JSON value.
asio::awaitable<net::Response> api_canvas_route(const PageState& state, net::Request& request) {
  std::string flow = param(request, "flow");
  auto changes = co_await read_json_value(request);
  if (!changes) co_return std::move(changes.error());
  Answer answer = co_await api::canvas(state, std::move(flow), std::move(*changes));
  co_return to_response(std::move(answer));
}

// POST …/_api/api/flows/{flow}/run: the run's body (`read_run_body`).
asio::awaitable<net::Response> api_run_route(const PageState& state, net::Request& request) {
  std::string flow = param(request, "flow");
  auto body = co_await read_run_body(request);
  if (!body) co_return std::move(body.error());
  Answer answer = co_await api::run(state, std::move(flow), std::move(*body));
  co_return to_response(std::move(answer));
}

// GET …/_api/api/flow-runs/{rid}/events, its query read by `read_after`.
asio::awaitable<net::Response> api_events_route(const PageState& state, net::Request& request) {
  auto query = read_after(request.target());
  if (!query) co_return std::move(query.error());
  std::string id = param(request, "id");
  std::string rid = param(request, "rid");
  Answer answer = co_await api::run_events(state, std::move(id), std::move(rid), std::move(*query));
  co_return to_response(std::move(answer));
}

// GET …/_api/api/flow-todos, its query given whole to the queue's reader.
asio::awaitable<net::Response> api_todos_route(const PageState& state, net::Request& request) {
  const RequestTarget uri = RequestTarget::parse(request.target());
  const std::string query = uri.query.value_or("");
  Answer answer = co_await api::todos(state, query);
  co_return to_response(std::move(answer));
}

// Any method on any other address after "_api/": the API's own 501;
// nothing after "_api/" is no editor address at all.
asio::awaitable<net::Response> api_elsewhere_route(const PageState&, net::Request& request) {
  if (request.param("rest").empty()) co_return net::Response(404);
  co_return to_response(api::not_here());
}

// The routes with their handlers, each made over the state of one request:
// the flow pages, the run pages (the results fragment keeps its element for
// the live page's next swap), then the editor's JSON API (the flows, the
// runs, the roster and the queue), whose every other address, whatever its
// method, is the API's own 501.
constexpr auto BOUND = std::to_array<page_module::Bound<PageState>>({
    form_record::plain_route<index_route>(Route{.method = "GET", .path = "/flows", .page = true}),
    form_record::plain_route<new_page_route>(Route{.method = "GET", .path = "/flows/new"}),
    form_record::form_route<new_flow_route>(Route{.method = "POST", .path = "/flows/new"}),
    form_record::plain_route<detail_route>(Route{.method = "GET", .path = "/flows/{id}", .page = true}),
    form_record::plain_route<edit_route>(Route{.method = "GET", .path = "/flows/{id}/edit", .page = true}),
    form_record::plain_route<run_route>(Route{.method = "POST", .path = "/flows/{id}/_run"}),
    form_record::plain_route<run_detail_route>(
        Route{.method = "GET", .path = "/flows/{id}/runs/{run_id}", .page = true}),
    form_record::plain_route<results_route>(
        Route{.method = "GET", .path = "/flows/{id}/runs/{run_id}/__results", .own = Own::answers}),
    form_record::plain_route<abort_route>(Route{.method = "POST", .path = "/flows/{id}/runs/{run_id}/_abort"}),
    form_record::plain_route<api_list_route>(
        Route{.method = "GET", .path = "/flows/{id}/_api/api/flows", .own = Own::json}),
    form_record::plain_route<api_read_route>(
        Route{.method = "GET", .path = "/flows/{id}/_api/api/flows/{flow}", .own = Own::json}),
    form_record::plain_route<api_save_route>(
        Route{.method = "PUT", .path = "/flows/{id}/_api/api/flows/{flow}", .own = Own::json}),
    form_record::plain_route<api_canvas_route>(
        Route{.method = "PUT", .path = "/flows/{id}/_api/api/flows/{flow}/canvas", .own = Own::json}),
    form_record::plain_route<api_run_route>(
        Route{.method = "POST", .path = "/flows/{id}/_api/api/flows/{flow}/run", .own = Own::json}),
    form_record::plain_route<api_runs_route>(
        Route{.method = "GET", .path = "/flows/{id}/_api/api/flows/{flow}/runs", .own = Own::json}),
    form_record::plain_route<api_run_read_route>(
        Route{.method = "GET", .path = "/flows/{id}/_api/api/flow-runs/{rid}", .own = Own::json}),
    form_record::plain_route<api_run_delete_route>(
        Route{.method = "DELETE", .path = "/flows/{id}/_api/api/flow-runs/{rid}", .own = Own::json}),
    form_record::plain_route<api_events_route>(
        Route{.method = "GET", .path = "/flows/{id}/_api/api/flow-runs/{rid}/events", .own = Own::json}),
    form_record::plain_route<api_agents_route>(
        Route{.method = "GET", .path = "/flows/{id}/_api/api/flow-agents", .own = Own::json}),
    form_record::plain_route<api_todos_route>(
        Route{.method = "GET", .path = "/flows/{id}/_api/api/flow-todos", .own = Own::json}),
    form_record::plain_route<api_elsewhere_route>(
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
