// The flow pages' router.

#include "tessaline_ui/pages/flows_router.hpp"

#include <utility>

#include "tessaline_ui/net_request.hpp"
#include "tessaline_ui/pages/flows_pages.hpp"
#include "web_text/ascii.hpp"
#include "web_text/percent.hpp"

// g++ 12 mistakes the sized delete of a coroutine frame for a mismatched
// one; Asio allocates and frees the frame with its own pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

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

}  // namespace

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
