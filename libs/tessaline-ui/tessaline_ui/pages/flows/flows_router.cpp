// The flow pages' router.

#include "tessaline_ui/pages/flows/flows_router.hpp"

#include <functional>
#include <utility>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "tessaline_ui/net_request.hpp"
#include "tessaline_ui/pages/flows/flows_api.hpp"
#include "tessaline_ui/pages/flows/flows_pages.hpp"
#include "tessaline_ui_contract/request.hpp"
#include "web_text/ascii.hpp"
#include "web_text/percent.hpp"

namespace tessaline_ui::pages::flows {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;

namespace {

// The form of the new-flow post, read as the page host's form routes read
// theirs: a declared form (415), a body within the request's limit (413 or
// 400), and the two fields each at most once, the name required (422).
asio::awaitable<std::expected<NewFlowForm, net::Response>> read_new_flow_form(net::Request& request) {
  const auto type = request.header("content-type");
  if (!type || !web_text::ascii_lowered(*type).starts_with("application/x-www-form-urlencoded")) {
    co_return std::unexpected(
        net::Response::text(415, "This address takes a form (application/x-www-form-urlencoded).\n"));
  }
  auto body = co_await request.body().read_all();
  if (!body) co_return std::unexpected(net::body_error_answer(body.error()));
  std::optional<std::string> name;
  std::optional<std::string> description;
  for (auto& [key, value] : web_text::form_pairs(*body)) {
    std::optional<std::string>* field = key == "name" ? &name : key == "description" ? &description : nullptr;
    if (field == nullptr) continue;
    if (*field) {
      co_return std::unexpected(net::Response::text(422, "The field \"" + key + "\" is given twice.\n"));
    }
    *field = std::move(value);
  }
  if (!name) co_return std::unexpected(net::Response::text(422, "The field \"name\" is missing.\n"));
  co_return NewFlowForm{std::move(*name), description.value_or("")};
}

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
  const RequestTarget uri = RequestTarget::parse(target);
  api::After out;
  for (auto& [key, value] : web_text::form_pairs(uri.query.value_or(""))) {
    if (key != "after") continue;
    if (out.after) return std::unexpected(net::Response::text(400, "The query gives \"after\" twice.\n"));
    out.after = std::move(value);
  }
  return out;
}

// The editor's JSON API: the flows, the runs, the roster and the queue.
void add_editor_api(net::Router& out, const std::shared_ptr<const PageState>& state) {
  using Call = std::function<asio::awaitable<Answer>(const PageState&, net::Request&)>;
  auto api_route = [state](Call call) {
    return [state, call](net::Request request) -> asio::awaitable<net::Response> {
      co_return to_response(co_await call(*state, request));
    };
  };
  auto param = [](net::Request& r, std::string_view name) { return std::string(r.param(name)); };
  out.get("/flows/{id}/_api/api/flows", api_route([](const PageState& s, net::Request&) { return api::list(s); }));
  out.get("/flows/{id}/_api/api/flows/{flow}",
          api_route([param](const PageState& s, net::Request& r) { return api::read(s, param(r, "flow")); }));
  out.put("/flows/{id}/_api/api/flows/{flow}", [state](net::Request request) -> asio::awaitable<net::Response> {
    const std::string flow(request.param("flow"));
    auto changes = co_await read_json_value(request);
    if (!changes) co_return std::move(changes.error());
    co_return to_response(co_await api::save(*state, flow, std::move(*changes)));
  });
  out.put("/flows/{id}/_api/api/flows/{flow}/canvas", [state](net::Request request) -> asio::awaitable<net::Response> {
    const std::string flow(request.param("flow"));
    auto changes = co_await read_json_value(request);
    if (!changes) co_return std::move(changes.error());
    co_return to_response(co_await api::canvas(*state, flow, std::move(*changes)));
  });
  out.post("/flows/{id}/_api/api/flows/{flow}/run", [state](net::Request request) -> asio::awaitable<net::Response> {
    const std::string flow(request.param("flow"));
    auto body = co_await read_run_body(request);
    if (!body) co_return std::move(body.error());
    co_return to_response(co_await api::run(*state, flow, std::move(*body)));
  });
  out.get("/flows/{id}/_api/api/flows/{flow}/runs",
          api_route([param](const PageState& s, net::Request& r) { return api::runs(s, param(r, "flow")); }));
  out.get("/flows/{id}/_api/api/flow-runs/{rid}", api_route([param](const PageState& s, net::Request& r) {
            return api::run_read(s, param(r, "id"), param(r, "rid"));
          }));
  out.del("/flows/{id}/_api/api/flow-runs/{rid}", api_route([param](const PageState& s, net::Request& r) {
            return api::run_delete(s, param(r, "id"), param(r, "rid"));
          }));
  out.get("/flows/{id}/_api/api/flow-runs/{rid}/events",
          [state](net::Request request) -> asio::awaitable<net::Response> {
            auto query = read_after(request.target());
            if (!query) co_return std::move(query.error());
            co_return to_response(co_await api::run_events(
                *state, std::string(request.param("id")), std::string(request.param("rid")), std::move(*query)));
          });
  out.get("/flows/{id}/_api/api/flow-agents",
          api_route([param](const PageState& s, net::Request& r) { return api::agents(s, param(r, "id")); }));
  out.get("/flows/{id}/_api/api/flow-todos", [state](net::Request request) -> asio::awaitable<net::Response> {
    const RequestTarget uri = RequestTarget::parse(request.target());
    co_return to_response(co_await api::todos(*state, uri.query.value_or("")));
  });
}

}  // namespace

net::Router router_at(std::shared_ptr<const contract::UiPort> port, request::Frame frame, WallClock now) {
  if (!now) now = [] { return std::chrono::system_clock::now(); };
  auto state = std::make_shared<const PageState>(PageState{std::move(frame), std::move(port), std::move(now)});
  // Each page: the request's headers and its target below the machine's
  // pages, then the handler's answer as the server's response.
  auto page = [state](auto handler) {
    return [state, handler](net::Request request) -> asio::awaitable<net::Response> {
      NetRequestView view(request);
      Answer answer = co_await handler(*state, view, request::below_base(state->frame, request.target()), request);
      co_return to_response(std::move(answer));
    };
  };
  net::Router out;
  out.get("/flows", page([](const PageState& s, const RequestView& v, RequestTarget uri, net::Request&) {
            return index(s, v, std::move(uri));
          }));
  out.get("/flows/new", page([](const PageState& s, const RequestView& v, RequestTarget uri, net::Request&) {
            return new_flow_page(s, v, std::move(uri));
          }));
  out.post("/flows/new", [state](net::Request request) -> asio::awaitable<net::Response> {
    auto form = co_await read_new_flow_form(request);
    if (!form) co_return std::move(form.error());
    NetRequestView view(request);
    Answer answer =
        co_await create_flow(*state, view, request::below_base(state->frame, request.target()), std::move(*form));
    co_return to_response(std::move(answer));
  });
  out.get("/flows/{id}", page([](const PageState& s, const RequestView& v, RequestTarget uri, net::Request& r) {
            return detail(s, v, std::move(uri), std::string(r.param("id")));
          }));
  out.get("/flows/{id}/edit", page([](const PageState& s, const RequestView& v, RequestTarget uri, net::Request& r) {
            return edit(s, v, std::move(uri), std::string(r.param("id")));
          }));
  // The run pages; the two posts come from plain forms with no fields, so
  // their bodies are not read.
  out.post("/flows/{id}/_run", page([](const PageState& s, const RequestView& v, RequestTarget uri, net::Request& r) {
             return run_flow(s, v, std::move(uri), std::string(r.param("id")));
           }));
  out.get("/flows/{id}/runs/{run_id}",
          page([](const PageState& s, const RequestView& v, RequestTarget uri, net::Request& r) {
            return run_detail(s, v, std::move(uri), std::string(r.param("id")), std::string(r.param("run_id")));
          }));
  out.get("/flows/{id}/runs/{run_id}/__results",
          page([](const PageState& s, const RequestView& v, RequestTarget uri, net::Request& r) {
            return run_results_fragment(
                s, v, std::move(uri), std::string(r.param("id")), std::string(r.param("run_id")));
          }));
  out.post("/flows/{id}/runs/{run_id}/_abort",
           page([](const PageState& s, const RequestView& v, RequestTarget uri, net::Request& r) {
             return abort_run(s, v, std::move(uri), std::string(r.param("id")), std::string(r.param("run_id")));
           }));
  add_editor_api(out, state);
  // Nothing after "_api/" is no editor address at all.
  out.any("/flows/{id}/_api/{*rest}", [](net::Request request) -> asio::awaitable<net::Response> {
    if (request.param("rest").empty()) co_return net::Response(404);
    co_return to_response(api::not_here());
  });
  return out;
}

}  // namespace tessaline_ui::pages::flows
