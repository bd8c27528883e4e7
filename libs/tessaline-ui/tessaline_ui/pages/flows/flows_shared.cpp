// What the flow pages' handlers and their router share.

#include "tessaline_ui/net_answer.hpp"
#include "tessaline_ui/pages/flows/flows_shared.hpp"

#include <utility>

#include "json/writer.hpp"
#include "markup/builder.hpp"
#include "tarnel_ui/primitives/display.hpp"
#include "tessaline_ui/accounts.hpp"
#include "tessaline_ui/answers.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/layout.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "web_text/ascii.hpp"

namespace tessaline_ui::pages::flows {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
using markup::Markup;
using namespace markup::literals;

namespace {

// `body` must already be complete JSON text; it is sent as it is.
Answer flow_json_answer(std::uint16_t status, std::string body) {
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
  // Only the copy is changed. An empty path that comes with a query is left alone, so the query is
  // not attached to the flow list's address.
  if (page.path.empty() && !page.query) page.path = "/flows";
  return request::Context::make(frame, request, answers::here(frame.base.str(), page), std::move(prefs));
}

}  // namespace

// Reads the preferences through the port and builds the context from them. A failure comes back as
// a finished error page, so handlers return it as it stands. The arguments are references used
// after the await, so the caller must keep them alive until this completes.
asio::awaitable<std::expected<request::Context, Answer>> context(const PageState& state, const RequestView& request,
                                                                 const RequestTarget& uri) {
  contract::ops::slice::Read read{};
  auto prefs = co_await state.port->prefs_read(std::move(read));
  if (!prefs) co_return std::unexpected(refused(state.frame, request, uri, prefs.error()));
  co_return context_with(state.frame, request, uri, std::move(*prefs));
}

// Makes no port call and uses default preferences, which is why it can serve the error page for a
// failed preferences read as well as the results fragment.
request::Context bare_context(const request::Frame& frame, const RequestView& request, const RequestTarget& uri) {
  return context_with(frame, request, uri, request::Prefs{});
}

Answer refused(const request::Frame& frame, const RequestView& request, const RequestTarget& uri,
               const contract::PortError& error) {
  return refused_in(bare_context(frame, request, uri), error);
}

// Opens the context's scope itself, so handlers call it directly, unlike `error_page`. The status
// is derived from the error by `accounts::error_status`.
Answer refused_in(const request::Context& ctx, const contract::PortError& error) {
  return ctx.sync_scope([&] {
    return Answer::html(
        accounts::error_status(error),
        layout::base_inner(
            "Flows · error", "flows", accounts::error_markup(error.lines.human, error.lines.agent), Markup()));
  });
}

// Takes no context, yet builds a link and a layout, so handlers call it inside `sync_scope`.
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

// Id `f1` with rest `/edit` gives `flows/f1/edit`. Only the id is made into one segment; `rest` is
// appended unchanged, so callers encode any id inside it first.
std::string flow_path(std::string_view id, std::string_view rest) {
  std::string path = "flows/" + base::segment(id);
  path.append(rest);
  return path;
}

std::string api_base(std::string_view flow_id) { return base::href(flow_path(flow_id, "/_api")); }

Markup card(std::optional<std::string_view> title, const Markup& body) {
  tarnel_ui::primitives::card::Props props{.body = body};
  // Without a title the property is left unset, which is not the same as passing an empty one.
  if (title) props.title = std::string(*title);
  return tarnel_ui::primitives::card::render(std::move(props));
}

namespace api {

// The status is fixed at 404; failures reported by the port go through `failed`, which derives
// theirs.
Answer error(std::string_view message) {
  std::string body;
  json::Writer w(body);
  w.begin_object();
  w.key("error");
  w.string(message);
  w.end_object();
  // The writer fills `body` in place, so the text is moved out only after the closing brace has
  // been written.
  return flow_json_answer(404, std::move(body));
}

// Carries both wordings of the failure: `error` holds the line for people and `detail` the one for
// agents.
Answer failed(const contract::PortError& failure) {
  std::string body;
  json::Writer w(body);
  w.begin_object();
  w.key("detail");
  w.string(failure.lines.agent);
  w.key("error");
  w.string(failure.lines.human);
  w.end_object();
  return flow_json_answer(accounts::error_status(failure), std::move(body));
}

// Here `error` is an object and not a string, as in `{"error":{"kind":"k","message":"m"}}`, so a
// client must not read it like the other answers. The caller chooses the status.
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
  return flow_json_answer(status, std::move(body));
}

Answer not_here() {
  std::string body;
  json::Writer w(body);
  w.begin_object();
  w.key("error");
  w.string(NOT_HERE_SENTENCE);
  w.end_object();
  return flow_json_answer(501, std::move(body));
}

}  // namespace api

}  // namespace tessaline_ui::pages::flows
