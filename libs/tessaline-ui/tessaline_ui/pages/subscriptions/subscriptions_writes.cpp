// The Subscriptions page's two writes and its router. The add post carries
// only the sealed credential, which passes through to the machine unread;
// the remove post answers htmx with the list and a toast, and a plain form
// post with a redirect that carries the mark of a refusal's sentence.

#include <array>
#include <system_error>
#include <utility>

#include "json/record.hpp"
#include "json/writer.hpp"
#include "markup/builder.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "tessaline_ui/answers.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/form_record.hpp"
#include "tessaline_ui/net_answer.hpp"
#include "tessaline_ui/net_request.hpp"
#include "tessaline_ui/pages/recap/recap.hpp"
#include "tessaline_ui/pages/subscriptions/subscriptions.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "web_text/ascii.hpp"
#include "web_text/hex.hpp"
#include "web_text/random.hpp"
#include "web_text/space.hpp"

namespace tessaline_ui::pages::subscriptions {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace slice = contract::ops::slice;
using contract::ErrorCode;
using contract::ErrorLines;
using contract::PortError;
using markup::Markup;

namespace {

Answer json_answer(std::uint16_t status, std::string body) {
  Answer answer;
  answer.status = status;
  answer.set_header("Content-Type", "application/json");
  answer.set_header("Cache-Control", "no-store");
  answer.body = std::move(body);
  return answer;
}

// A failure's own JSON answer under `status`, marked as the page's verdict.
Answer port_error_answer(const PortError& error, std::uint16_t status) {
  auto http = error.http_answer_with_status(status);
  return answers::domain(json_answer(http.status, std::move(http.body)));
}

PortError unreadable_add() {
  return PortError{ErrorCode::refused,
                   ErrorLines{"The page sent something this Tessaline could not read. Reload the page and try again.",
                              "subscription_add_unreadable; cause: the body is not a subscriptions/add JSON object; "
                              "fix: post {label, sealed_b64, pin, added_by}"}};
}

PortError pin_mismatch() {
  return PortError{
      ErrorCode::refused,
      ErrorLines{"This Tessaline's key does not match the one Morvane recorded, so nothing was sent to it. Reload the "
                 "page; if this repeats, do not add keys to it.",
                 "subscription_pin_mismatch; cause: the posted pin is not morvane-auth's device_key_fingerprint for "
                 "this machine; fix: reload so the page reads the recorded pin"}};
}

Answer see_other(std::string location) {
  Answer answer;
  answer.status = 303;
  answer.set_header("Location", std::move(location));
  return answer;
}

}  // namespace

std::string RefusalNotes::keep(std::string page, std::string sentence) {
  // Not to be guessed: a mark stands for one refusal on one page, so it is
  // drawn from the system's random source; without it the request fails
  // (the server answers a handler that throws with its failure answer).
  std::array<unsigned char, 16> bits{};
  if (auto drawn = web_text::random_bytes(bits); !drawn) {
    throw std::system_error(drawn.error(), "no random bytes for a refusal's mark");
  }
  std::string mark = web_text::lower_hex(bits.data(), bits.size());
  std::lock_guard lock(mutex_);
  notes_.push_back(Note{mark, std::move(page), std::move(sentence)});
  while (notes_.size() > KEPT) notes_.pop_front();
  return mark;
}

std::optional<std::string> RefusalNotes::find(std::string_view page, std::string_view mark) const {
  std::lock_guard lock(mutex_);
  for (const Note& note : notes_) {
    if (note.mark == mark && note.page == page) return note.sentence;
  }
  return std::nullopt;
}

RefusalNotes& refusal_notes() {
  static RefusalNotes notes;
  return notes;
}

std::optional<slice::SubscriptionAdd> read_add_body(std::optional<std::string_view> content_type,
                                                    std::string_view body) {
  if (!content_type) return std::nullopt;
  const std::string_view media = content_type->substr(0, content_type->find(';'));
  if (!web_text::ascii_iequals(web_text::trim_ascii_space(media), "application/json")) return std::nullopt;
  // The record's reader takes the object or the array form and refuses a
  // key given twice, a missing text and a text of another type.
  auto read = json::from_text<slice::SubscriptionAdd>(body);
  if (!read) return std::nullopt;
  return std::move(*read);
}

asio::awaitable<Answer> add(const PageState& state, std::optional<slice::SubscriptionAdd> body) {
  if (!body) co_return port_error_answer(unreadable_add(), 400);
  const std::optional<std::string>& pin = state.frame.device_key_fingerprint;
  if (!pin || body->pin != *pin) co_return port_error_answer(pin_mismatch(), 409);
  auto added = co_await state.port->subscriptions_add(std::move(*body));
  if (!added) co_return port_error_answer(added.error(), added.error().http_status());
  std::string out = "{\"human\":";
  if (added->human) {
    json::append_escaped(out, *added->human);
  } else {
    out += "null";
  }
  out += ",\"id\":";
  json::append_escaped(out, added->id);
  out += "}";
  co_return json_answer(200, std::move(out));
}

asio::awaitable<Answer> remove(const PageState& state, const RequestView& request, std::string id) {
  const bool htmx = !request.header_values("hx-request").empty();
  slice::SubscriptionTarget target{id};
  auto removed = co_await state.port->subscriptions_remove(std::move(target));
  const std::string page_address = state.frame.base.href("subscriptions");
  if (!htmx) {
    // A refusal's sentence is kept here and only its mark travels in the
    // address, so that the page shows it instead of looking as if the
    // removal was done, and shows nothing an address made elsewhere says;
    // marked as the page's own answer, so the host passes the redirect on.
    if (!removed) {
      const std::string mark = refusal_notes().keep(page_address, removed.error().lines.human);
      co_return answers::domain(see_other(page_address + "?refused=" + mark));
    }
    co_return see_other(page_address);
  }
  slice::Read prefs_ask{};
  auto prefs = co_await state.port->prefs_read(std::move(prefs_ask));
  const request::Context ctx =
      request::Context::make(state.frame, request, page_address, prefs ? std::move(*prefs) : request::Prefs{});
  slice::Read read_ask{};
  auto read = co_await state.port->subscriptions_read(std::move(read_ask));
  co_return ctx.sync_scope([&] {
    const Markup toast =
        removed ? recap::success_toast(removed->human.value_or("Removed."))
                : recap::error_toast(removed.error().lines.human, std::string_view(removed.error().lines.agent));
    Markup part;
    if (read) {
      part = list(*read, unix_now(state));
    } else {
      part = markup::build([&](markup::Builder& b) {
        b.el("section").attr("id", "subs-list").cls("subs-card").body([&] { b.html(refusal(read.error())); });
      });
    }
    const Markup body =
        part + markup::build([&](markup::Builder& b) {
          b.el("div").attr("id", "toast-region").attr("hx-swap-oob", "beforeend:body").body([&] { b.html(toast); });
        });
    return answers::domain(Answer::html(removed ? 200 : removed.error().http_status(), body));
  });
}

namespace subscriptions_bound_impl {

using page_module::Route;
using B = page_module::BodyInput;

// The page's query: the mark of a refusal to show. A mark given twice is
// not refused (the first is read), so the route does not declare it.
struct PageQuery {
  std::optional<std::string> refused;

  template <class = void>
  static constexpr auto json_record() {
    using R = PageQuery;
    return json::record<R>("PageQuery", json::no_array, json::field("refused", &R::refused, json::omit_if_absent));
  }
};

// The routes with their handlers, each made over the state of one request.
constexpr auto BOUND = std::to_array<page_module::Bound<PageState>>({
    {Route{.method = "GET", .path = "/subscriptions", .page = true},
     [](std::shared_ptr<const PageState> state) -> net::Handler {
       return [state](net::Request request) -> asio::awaitable<net::Response> {
         NetRequestView view(request);
         std::optional<std::string> refused;
         const auto query = form_record::read_repeated<PageQuery>(
             RequestTarget::parse(request.target()).query.value_or(""), form_record::Take::first);
         if (query.refused) refused = refusal_notes().find(state->frame.base.href("subscriptions"), *query.refused);
         Answer answer = co_await page(*state, view, std::move(refused));
         co_return to_response(std::move(answer));
       };
     }},
    {Route{.method = "POST", .path = "/subscriptions/_add", .input = B::json},
     [](std::shared_ptr<const PageState> state) -> net::Handler {
       return [state](net::Request request) -> asio::awaitable<net::Response> {
         auto body = co_await request.body().read_all();
         if (!body) co_return net::body_error_answer(body.error());
         Answer answer = co_await add(*state, read_add_body(request.header("content-type"), *body));
         co_return to_response(std::move(answer));
       };
     }},
    {Route{.method = "POST", .path = "/subscriptions/_remove/{id}"},
     [](std::shared_ptr<const PageState> state) -> net::Handler {
       return [state](net::Request request) -> asio::awaitable<net::Response> {
         NetRequestView view(request);
         Answer answer = co_await remove(*state, view, std::string(request.param("id")));
         co_return to_response(std::move(answer));
       };
     }},
});

}  // namespace subscriptions_bound_impl

constexpr std::array<page_module::Route, ROUTE_COUNT> ROUTES = page_module::routes_of(subscriptions_bound_impl::BOUND);

void add_routes(net::Router& out) { page_module::add_routes(out, subscriptions_bound_impl::BOUND); }

}  // namespace tessaline_ui::pages::subscriptions
