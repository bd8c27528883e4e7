// The flow pages' router and shared answers.

#include "tessaline_ui/pages/flows_router.hpp"

#include <utility>

#include "json/writer.hpp"
#include "markup/builder.hpp"
#include "tarnel_ui/primitives/display.hpp"
#include "tessaline_ui/accounts.hpp"
#include "tessaline_ui/answers.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/layout.hpp"
#include "tessaline_ui/net_request.hpp"
#include "tessaline_ui/pages/flows_pages.hpp"
#include "tessaline_ui_contract/ui_port.hpp"
#include "web_text/ascii.hpp"
#include "web_text/percent.hpp"

// g++ 12 mistakes the sized delete of a coroutine frame for a mismatched
// one; Asio allocates and frees the frame with its own pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tessaline_ui::pages::flows {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
using markup::Markup;
using namespace markup::literals;

namespace {

Answer json_answer(std::uint16_t status, std::string body) {
  Answer answer;
  answer.status = status;
  answer.set_header("Content-Type", "application/json");
  answer.body = std::move(body);
  return answer;
}

request::Context context_with(const request::Frame& frame, const RequestView& request, const RequestTarget& uri,
                              request::Prefs prefs) {
  // A target without a path stands for the flow list.
  RequestTarget page = uri;
  if (page.path.empty() && !page.query) page.path = "/flows";
  return request::Context::make(frame, request, answers::here(frame.base.str(), page), std::move(prefs));
}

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

}  // namespace

RequestTarget relative_target(const request::Frame& frame, std::string_view target) {
  RequestTarget uri = RequestTarget::parse(target);
  const std::string& base = frame.base.str();
  if (!base.empty() && uri.path.starts_with(base) && (uri.path.size() == base.size() || uri.path[base.size()] == '/')) {
    uri.path.erase(0, base.size());
  }
  return uri;
}

asio::awaitable<std::expected<request::Context, Answer>> context(const PageState& state, const RequestView& request,
                                                                 const RequestTarget& uri) {
  contract::ops::slice::Read read{};
  auto prefs = co_await state.port->prefs_read(std::move(read));
  if (!prefs) co_return std::unexpected(refused(state.frame, request, uri, prefs.error()));
  co_return context_with(state.frame, request, uri, std::move(*prefs));
}

Answer refused(const request::Frame& frame, const RequestView& request, const RequestTarget& uri,
               const contract::PortError& error) {
  return refused_in(context_with(frame, request, uri, request::Prefs{}), error);
}

Answer refused_in(const request::Context& ctx, const contract::PortError& error) {
  return ctx.sync_scope([&] {
    return Answer::html(
        accounts::error_status(error),
        layout::base_inner(
            "Flows · error", "flows", accounts::error_markup(error.lines.human, error.lines.agent), Markup()));
  });
}

Answer error_page(std::uint16_t status, std::string_view title, std::string_view message) {
  const Markup body = markup::build([&](markup::Builder& b) {
    b.el("p").cls("flow-error").text(message);
    b.el("a").attr("href", base::href("flows")).text("← Back to flows");
  });
  return answers::domain(
      Answer::html(status, layout::base_inner("Flows · error", "flows", card(title, body), Markup())));
}

Answer flow_missing(std::string_view id) {
  return error_page(404, "Flow not found", "No flow with id " + std::string(id) + ". It may have been deleted.");
}

Answer run_missing(std::string_view id) {
  return error_page(404, "Run not found", "No run with id " + std::string(id) + ".");
}

std::string flow_path(std::string_view id, std::string_view rest) {
  std::string path = "flows/" + base::segment(id);
  path.append(rest);
  return path;
}

std::string api_base(std::string_view flow_id) { return base::href(flow_path(flow_id, "/_api")); }

Markup card(std::optional<std::string_view> title, const Markup& body) {
  tarnel_ui::primitives::card::Props props{.body = body};
  if (title) props.title = std::string(*title);
  return tarnel_ui::primitives::card::render(std::move(props));
}

namespace api {

Answer error(std::string_view message) {
  std::string body;
  json::Writer w(body);
  w.begin_object();
  w.key("error");
  w.string(message);
  w.end_object();
  return json_answer(404, std::move(body));
}

Answer failed(const contract::PortError& failure) {
  std::string body;
  json::Writer w(body);
  w.begin_object();
  w.key("detail");
  w.string(failure.lines.agent);
  w.key("error");
  w.string(failure.lines.human);
  w.end_object();
  return json_answer(accounts::error_status(failure), std::move(body));
}

Answer queue_error(std::uint16_t status, std::string_view kind, std::string_view message) {
  std::string body;
  json::Writer w(body);
  w.begin_object();
  w.key("error");
  w.begin_object();
  w.key("kind");
  w.string(kind);
  w.key("message");
  w.string(message);
  w.end_object();
  w.end_object();
  return json_answer(status, std::move(body));
}

Answer not_here() {
  std::string body;
  json::Writer w(body);
  w.begin_object();
  w.key("error");
  w.string(NOT_HERE_SENTENCE);
  w.end_object();
  return json_answer(501, std::move(body));
}

}  // namespace api

net::Response to_response(Answer answer) {
  net::Response response(answer.status);
  bool typed = false;
  for (auto& [name, value] : answer.headers) {
    if (web_text::ascii_iequals(name, "content-type")) typed = true;
    response.headers().add(name, std::move(value));
  }
  if (!typed && !answer.body.empty()) response.headers().add("Content-Type", std::string(HTML_CONTENT_TYPE));
  response.set_body(std::move(answer.body));
  return response;
}

net::Router router_at(std::shared_ptr<const contract::UiPort> port, request::Frame frame, WallClock now) {
  if (!now) now = [] { return std::chrono::system_clock::now(); };
  auto state = std::make_shared<const PageState>(PageState{std::move(frame), std::move(port), std::move(now)});
  // Each page: the request's headers and its target below the machine's
  // pages, then the handler's answer as the server's response.
  auto page = [state](auto handler) {
    return [state, handler](net::Request request) -> asio::awaitable<net::Response> {
      NetRequestView view(request);
      Answer answer = co_await handler(*state, view, relative_target(state->frame, request.target()), request);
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
        co_await create_flow(*state, view, relative_target(state->frame, request.target()), std::move(*form));
    co_return to_response(std::move(answer));
  });
  out.get("/flows/{id}", page([](const PageState& s, const RequestView& v, RequestTarget uri, net::Request& r) {
            return detail(s, v, std::move(uri), std::string(r.param("id")));
          }));
  out.get("/flows/{id}/edit", page([](const PageState& s, const RequestView& v, RequestTarget uri, net::Request& r) {
            return edit(s, v, std::move(uri), std::string(r.param("id")));
          }));
  // Nothing after "_api/" is no editor address at all.
  out.any("/flows/{id}/_api/{*rest}", [](net::Request request) -> asio::awaitable<net::Response> {
    if (request.param("rest").empty()) co_return net::Response(404);
    co_return to_response(api::not_here());
  });
  return out;
}

}  // namespace tessaline_ui::pages::flows
