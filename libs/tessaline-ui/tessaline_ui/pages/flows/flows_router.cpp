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

// Each page: the request's headers and its target below the machine's
// pages, then the handler's answer as the server's response.
template <class Handler>
net::Handler page(std::shared_ptr<const PageState> state, Handler handler) {
  return [state, handler](net::Request request) -> asio::awaitable<net::Response> {
    NetRequestView view(request);
    Answer answer = co_await handler(*state, view, request::below_base(state->frame, request.target()), request);
    co_return to_response(std::move(answer));
  };
}

// Each call of the editor's JSON API that reads only its address.
template <class Call>
net::Handler api_route(std::shared_ptr<const PageState> state, Call call) {
  return [state, call](net::Request request) -> asio::awaitable<net::Response> {
    co_return to_response(co_await call(*state, request));
  };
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

// The routes with their handlers, each made over the state of one request:
// the flow pages, the run pages (the two posts come from plain forms with no
// fields, so their bodies are not read; the results fragment keeps its
// element for the live page's next swap), then the editor's JSON API (the
// flows, the runs, the roster and the queue), whose every other address,
// whatever its method, is the API's own 501.
using P = const PageState&;
using V = const RequestView&;
using R = net::Request&;
using S = std::shared_ptr<const PageState>;
constexpr auto BOUND = std::to_array<page_module::Bound<PageState>>({
    {Route{.method = "GET", .path = "/flows", .page = true},
     [](S state) { return page(state, [](P s, V v, RequestTarget uri, R) { return index(s, v, std::move(uri)); }); }},
    {Route{.method = "GET", .path = "/flows/new"},
     [](S state) {
       return page(state, [](P s, V v, RequestTarget uri, R) { return new_flow_page(s, v, std::move(uri)); });
     }},
    form_record::form_route<new_flow_route>(Route{.method = "POST", .path = "/flows/new"}),
    {Route{.method = "GET", .path = "/flows/{id}", .page = true},
     [](S state) {
       return page(state, [](P s, V v, RequestTarget uri, R r) { return detail(s, v, std::move(uri), param(r, "id")); });
     }},
    {Route{.method = "GET", .path = "/flows/{id}/edit", .page = true},
     [](S state) {
       return page(state, [](P s, V v, RequestTarget uri, R r) { return edit(s, v, std::move(uri), param(r, "id")); });
     }},
    {Route{.method = "POST", .path = "/flows/{id}/_run"},
     [](S state) {
       return page(state,
                   [](P s, V v, RequestTarget uri, R r) { return run_flow(s, v, std::move(uri), param(r, "id")); });
     }},
    {Route{.method = "GET", .path = "/flows/{id}/runs/{run_id}", .page = true},
     [](S state) {
       return page(state, [](P s, V v, RequestTarget uri, R r) {
         return run_detail(s, v, std::move(uri), param(r, "id"), param(r, "run_id"));
       });
     }},
    {Route{.method = "GET", .path = "/flows/{id}/runs/{run_id}/__results", .own = Own::answers},
     [](S state) {
       return page(state, [](P s, V v, RequestTarget uri, R r) {
         return run_results_fragment(s, v, std::move(uri), param(r, "id"), param(r, "run_id"));
       });
     }},
    {Route{.method = "POST", .path = "/flows/{id}/runs/{run_id}/_abort"},
     [](S state) {
       return page(state, [](P s, V v, RequestTarget uri, R r) {
         return abort_run(s, v, std::move(uri), param(r, "id"), param(r, "run_id"));
       });
     }},
    {Route{.method = "GET", .path = "/flows/{id}/_api/api/flows", .own = Own::json},
     [](S state) { return api_route(state, [](P s, R) { return api::list(s); }); }},
    {Route{.method = "GET", .path = "/flows/{id}/_api/api/flows/{flow}", .own = Own::json},
     [](S state) { return api_route(state, [](P s, R r) { return api::read(s, param(r, "flow")); }); }},
    {Route{.method = "PUT", .path = "/flows/{id}/_api/api/flows/{flow}", .own = Own::json},
     [](S state) -> net::Handler {
       return [state](net::Request request) -> asio::awaitable<net::Response> {
         const std::string flow(request.param("flow"));
         auto changes = co_await read_json_value(request);
         if (!changes) co_return std::move(changes.error());
         co_return to_response(co_await api::save(*state, flow, std::move(*changes)));
       };
     }},
    {Route{.method = "PUT", .path = "/flows/{id}/_api/api/flows/{flow}/canvas", .own = Own::json},
     [](S state) -> net::Handler {
       return [state](net::Request request) -> asio::awaitable<net::Response> {
         const std::string flow(request.param("flow"));
         auto changes = co_await read_json_value(request);
         if (!changes) co_return std::move(changes.error());
         co_return to_response(co_await api::canvas(*state, flow, std::move(*changes)));
       };
     }},
    {Route{.method = "POST", .path = "/flows/{id}/_api/api/flows/{flow}/run", .own = Own::json},
     [](S state) -> net::Handler {
       return [state](net::Request request) -> asio::awaitable<net::Response> {
         const std::string flow(request.param("flow"));
         auto body = co_await read_run_body(request);
         if (!body) co_return std::move(body.error());
         co_return to_response(co_await api::run(*state, flow, std::move(*body)));
       };
     }},
    {Route{.method = "GET", .path = "/flows/{id}/_api/api/flows/{flow}/runs", .own = Own::json},
     [](S state) { return api_route(state, [](P s, R r) { return api::runs(s, param(r, "flow")); }); }},
    {Route{.method = "GET", .path = "/flows/{id}/_api/api/flow-runs/{rid}", .own = Own::json},
     [](S state) {
       return api_route(state, [](P s, R r) { return api::run_read(s, param(r, "id"), param(r, "rid")); });
     }},
    {Route{.method = "DELETE", .path = "/flows/{id}/_api/api/flow-runs/{rid}", .own = Own::json},
     [](S state) {
       return api_route(state, [](P s, R r) { return api::run_delete(s, param(r, "id"), param(r, "rid")); });
     }},
    {Route{.method = "GET", .path = "/flows/{id}/_api/api/flow-runs/{rid}/events", .own = Own::json},
     [](S state) -> net::Handler {
       return [state](net::Request request) -> asio::awaitable<net::Response> {
         auto query = read_after(request.target());
         if (!query) co_return std::move(query.error());
         co_return to_response(co_await api::run_events(
             *state, std::string(request.param("id")), std::string(request.param("rid")), std::move(*query)));
       };
     }},
    {Route{.method = "GET", .path = "/flows/{id}/_api/api/flow-agents", .own = Own::json},
     [](S state) { return api_route(state, [](P s, R r) { return api::agents(s, param(r, "id")); }); }},
    {Route{.method = "GET", .path = "/flows/{id}/_api/api/flow-todos", .own = Own::json},
     [](S state) -> net::Handler {
       return [state](net::Request request) -> asio::awaitable<net::Response> {
         const RequestTarget uri = RequestTarget::parse(request.target());
         co_return to_response(co_await api::todos(*state, uri.query.value_or("")));
       };
     }},
    // Nothing after "_api/" is no editor address at all.
    {Route{.method = page_module::ANY_METHOD, .path = "/flows/{id}/_api/{*rest}", .own = Own::json},
     [](S) -> net::Handler {
       return [](net::Request request) -> asio::awaitable<net::Response> {
         if (request.param("rest").empty()) co_return net::Response(404);
         co_return to_response(api::not_here());
       };
     }},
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
