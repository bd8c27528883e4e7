// The recap's routes.

#include "tessaline_ui/pages/recap/recap_route.hpp"

#include <array>
#include <utility>

#include "json/query_impl.hpp"
#include "json/writer.hpp"
#include "tessaline_ui/answers.hpp"
#include "tessaline_ui/page_route.hpp"
#include "tessaline_ui/pages/chat_state/chat_state.hpp"
#include "tessaline_ui/pages/recap/recap.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui_contract/ops/sessions_answers.hpp"

namespace tessaline_ui::pages::recap {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace sessions = contract::ops::sessions;
using contract::ErrorCode;
using contract::PortError;

namespace {

// Made with empty preferences, so these routes answer without first reading the viewer's
// preferences from the machine.
request::Context context_of(const chat_state::PageState& state, const RequestView& request, const RequestTarget& uri) {
  return request::Context::make(state.frame, request, state.frame.base.href(uri.path), {});
}

// A read that did not find the session: the renamed session's address, or an
// empty 404.
asio::awaitable<Answer> missing(const chat_state::PageState& state, request::Context ctx, std::string channel,
                                RequestTarget uri) {
  // This is the last use of the context, channel and address, so all three are moved in; callers
  // must not touch theirs afterwards either.
  auto moved = co_await answers::not_found_or_renamed(*state.port, std::move(ctx), std::move(channel), std::move(uri));
  if (moved) co_return std::move(*moved);
  Answer empty;
  empty.status = 404;
  co_return empty;
}

// Error toasts also go out with status 200. By default htmx does not swap in 4xx and 5xx answers.
Answer toast(markup::Markup body) { return Answer::html(200, std::move(body)); }

}  // namespace

// Reads the recap and draws it with `render`. Only a `not_found` error leads to the lookup of a
// renamed session; every other error becomes a refusal at once.
asio::awaitable<Answer> fragment(const chat_state::PageState& state, const RequestView& request, std::string channel,
                                 RequestTarget uri) {
  request::Context ctx = context_of(state, request, uri);
  // The channel is copied here, not moved, because `missing` needs it again when the machine does
  // not find the session.
  sessions::SessionTarget target{channel};
  auto read = co_await state.port->sessions_recap(std::move(target));
  if (!read) {
    if (read.error().code == ErrorCode::not_found) {
      auto got = co_await missing(state, std::move(ctx), std::move(channel), std::move(uri));
      co_return got;
    }
    co_return answers::refusal(std::move(read.error()));
  }
  // The drawing runs inside the request's scope and after the last wait. When `render` returns
  // nothing the answer is still a 200 with an empty body, which empties the placeholder.
  co_return ctx.sync_scope([&] { return Answer::html(200, render(*read)); });
}

// Follows the same error path as `fragment`, but answers JSON and so needs no rendering scope. The
// context is used only if the session is not found.
asio::awaitable<Answer> prompts(const chat_state::PageState& state, const RequestView& request, std::string channel,
                                RequestTarget uri) {
  request::Context ctx = context_of(state, request, uri);
  sessions::SessionTarget target{channel};
  auto read = co_await state.port->sessions_prompts(std::move(target));
  if (!read) {
    if (read.error().code == ErrorCode::not_found) {
      auto got = co_await missing(state, std::move(ctx), std::move(channel), std::move(uri));
      co_return got;
    }
    co_return answers::refusal(std::move(read.error()));
  }
  // An absent list is not an empty one: an empty list is a valid answer and goes out as `[]`,
  // while an absent one is refused with advice to update the machine.
  if (!read->prompts) {
    co_return answers::refusal(
        PortError{ErrorCode::refused,
                  contract::ErrorLines{
                      "This machine sent no prompt history. Update the Tessaline on that machine, then try again.",
                      "missing_facts; cause: sessions/prompts returned no prompts list; fix: update the "
                      "machine's Tessaline"}});
  }
  std::string text;
  // The writer appends into `text`, so the array must be closed before the text is moved into the
  // answer.
  json::Writer writer(text);
  writer.begin_array();
  for (const std::string& prompt : *read->prompts) writer.string(prompt);
  writer.end_array();
  Answer answer;
  answer.status = 200;
  answer.set_header("Content-Type", "application/json");
  // Prompts are the user's own words and the list grows as they write, so browsers and proxies are
  // told not to keep a copy.
  answer.set_header("Cache-Control", "no-store");
  answer.body = std::move(text);
  co_return answer;
}

// Each path ends in a toast, so the caller sees the outcome in the text and not in the status.
asio::awaitable<Answer> save(const chat_state::PageState& state, std::optional<std::string> recaps) {
  // The match is exact and comes before the machine is asked: "ON", an empty text and a missing
  // field are all refused here, and nothing is written.
  if (!recaps || (*recaps != "on" && *recaps != "off")) {
    co_return toast(
        error_toast("That setting was refused. Choose on or off (got " + recaps.value_or("nothing") + ")."));
  }
  const bool enabled = *recaps == "on";
  sessions::SaveRecapSettings write{enabled};
  auto saved = co_await state.port->recap_settings_write(std::move(write));
  if (!saved) {
    const PortError& error = saved.error();
    // For a refusal the machine's own sentence is shown, since it tells what to change. Other
    // failures get a fixed sentence. Both keep the agent line in the folded details.
    if (error.code == ErrorCode::refused) co_return toast(error_toast(error.lines.human, error.lines.agent));
    co_return toast(error_toast("The recap setting could not be saved. Try again.", error.lines.agent));
  }
  co_return toast(success_toast(enabled ? "Recaps are on." : "Recaps are off."));
}

namespace recap_bound_impl {

using page_module::Route;

// The query and form records the routes read before their handlers run.
struct RecapForm {
  // Optional, so that a post without the field still reaches `save` and gets its "got nothing"
  // toast.
  std::optional<std::string> recaps;

  template <class = void>
  static constexpr auto json_record() {
    using R = RecapForm;
    return json::record<R>("RecapForm", json::no_array, json::field("recaps", &R::recaps, json::omit_if_absent));
  }
};

// POST /settings/recap/_save.
asio::awaitable<Answer> save_route(const chat_state::PageState& state, RecapForm form) {
  co_return co_await save(state, std::move(form.recaps));
}

// The routes with their handlers, each made over the state of one request.
constexpr auto BOUND = std::to_array<page_module::Bound<chat_state::PageState>>({
    page_route::plain<fragment, "channel">(Route{.method = "GET", .path = "/sessions/{channel}/recap", .in_app = true}),
    page_route::plain<prompts, "channel">(
        Route{.method = "GET", .path = "/sessions/{channel}/prompts", .in_app = true}),
    page_route::form<save_route>(Route{.method = "POST", .path = "/settings/recap/_save"}),
});

}  // namespace recap_bound_impl

// The table and `add_routes` both read `BOUND`, so a route added there is listed and served
// together.
std::span<const page_module::Route> route_table() { return page_module::routes_in<recap_bound_impl::BOUND>(); }

void add_routes(net::Router& out) { page_module::add_routes(out, recap_bound_impl::BOUND); }

}  // namespace tessaline_ui::pages::recap
