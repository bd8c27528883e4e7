// The Enter-key and cache-warning preference posts.

#include "tessaline_ui/pages/pref_posts/pref_posts.hpp"

#include <array>
#include <span>
#include <utility>
#include <vector>

#include "json/query_impl.hpp"
#include "log_text/quoted.hpp"
#include "tessaline_ui/form_record.hpp"
#include "tessaline_ui/net_request.hpp"
#include "tessaline_ui/pages/session_head/session_head.hpp"
#include "tessaline_ui/prefs.hpp"
#include "tessaline_ui/theme.hpp"
#include "tessaline_ui_contract/ops/slice_prefs.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"

namespace tessaline_ui::pages::pref_posts {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace slice = contract::ops::slice;

namespace pref_posts_impl {

// Handles the two preference form posts, from form fields to HTTP response. A route wraps the
// request and passes its form to `set_enter_key` or `set_cache_alert`, which checks the value;
// `save` then checks the return address, awaits the write and picks the answer. That order
// matters: a bad value is reported before a bad address, and neither reaches the port. The
// refusals are built here as plain text, with the person's sentence first and the agent's line
// after a blank one.
Answer plain_text(std::uint16_t status, std::string body) {
  Answer answer;
  answer.status = status;
  answer.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  answer.body = std::move(body);
  return answer;
}

// The words and texts of one preference.
struct Pref {
  // These are views, not owned text. The constants below point at literals, which last for the
  // whole run; a `Pref` made from a temporary string would dangle.
  std::string_view field;     // the form field
  std::string_view anchor;    // the settings page's anchor when no return address is given
  std::string_view refused;   // the person's sentence for a value not offered
  std::string_view expected;  // the agent line's advice
};

// The choices are spelled out by hand in both texts, so they need to change together with what
// `EnterKey::parse` accepts.
constexpr Pref ENTER_KEY{"enter_key",
                         "/settings#enter-key",
                         "That Enter-key choice is not one this page offers. Pick one of the three and try again.",
                         "send enter_key=enter, enter_key=mod or enter_key=alt"};
// The words on and off are tested again in `set_cache_alert`; keep the two in agreement.
constexpr Pref CACHE_ALERT{"cache_alert",
                           "/settings#cache-alert",
                           "That cache-warning choice is not one this page offers. Pick On or Off and try again.",
                           "send cache_alert=on or cache_alert=off"};

// Checks the return address, writes `write` and answers.
asio::awaitable<Answer> save(const PageState& state, const RequestView& request, const Pref& pref,
                             std::optional<std::string> return_to, slice::WritePrefs write) {
  // The fallback when the form names no return address: a base of /ui gives /ui/settings#enter-key
  // for the Enter-key preference.
  std::string back = state.frame.base.str() + std::string(pref.anchor);
  // Only an absent field skips the check; one sent empty is still checked.
  if (return_to) {
    auto checked = theme::sanitize_return_to(*return_to);
    if (!checked) {
      co_return plain_text(400,
                           "Your choice was not saved because the page asked to go somewhere it may not. Open "
                           "Settings and choose again.\n\nreturn_to is not a local path: " +
                               checked.error() + "; send a same-origin path such as /ui/settings");
    }
    // The redirect uses the checked result, not the text as it was sent.
    back = std::move(*checked);
  }
  auto written = co_await state.port->prefs_write(std::move(write));
  // The success answer is reached only after the port reports the write done, so neither a 204 nor
  // a 303 can hide a failed save.
  if (!written) co_return not_saved(written.error());
  co_return answered(request, back);
}

// The received value goes through `log_text::quoted` before it is put into the answer, and the
// preference's own advice follows it.
Answer unknown_value(const Pref& pref, std::string_view value) {
  return plain_text(400,
                    std::string(pref.refused) + "\n\nunknown " + std::string(pref.field) + " " +
                        log_text::quoted(value) + ": " + std::string(pref.expected));
}

}  // namespace pref_posts_impl

using namespace pref_posts_impl;

Answer answered(const RequestView& request, std::string_view return_to) {
  // Only the first value of a repeated header counts. Any other value, such as In-Place, or no
  // header at all, leads to the redirect; the 204 carries no address, so `return_to` is unused
  // there.
  const auto values = request.header_values("x-tessaline-pref");
  if (!values.empty() && text::is_visible(values.front()) && values.front() == "in-place") return Answer{204, {}, {}};
  Answer answer;
  // A 303 makes the browser fetch the target with GET, so reloading that page does not send the
  // form again.
  answer.status = 303;
  answer.set_header("Location", std::string(return_to));
  return answer;
}

Answer not_saved(const contract::PortError& error) {
  // The status comes from the error itself, unlike the fixed 400 for a bad value or return
  // address.
  return plain_text(error.http_status(), error.lines.human + "\n\n" + error.lines.agent);
}

asio::awaitable<Answer> set_enter_key(const PageState& state, const RequestView& request, PrefForm form) {
  // A missing field is handled as an empty value, so it goes through the same parse as any other
  // input.
  const std::string value = form.value.value_or("");
  const auto key = tessaline_ui::prefs::EnterKey::parse(value);
  if (!key) co_return unknown_value(ENTER_KEY, value);
  // Stores the parsed key's own word, not the submitted text. The second slot, which belongs to
  // the cache warning, stays empty.
  slice::WritePrefs write{std::string(key->word()), std::nullopt};
  co_return co_await save(state, request, ENTER_KEY, std::move(form.return_to), std::move(write));
}

asio::awaitable<Answer> set_cache_alert(const PageState& state, const RequestView& request, PrefForm form) {
  const std::string value = form.value.value_or("");
  // A view into `value`, which must therefore outlive it. Spaces around the word are dropped but
  // case counts: " on " is saved as "on", while "On" is refused and quoted back untrimmed.
  const std::string_view word = text::trim(value);
  if (word != "on" && word != "off") co_return unknown_value(CACHE_ALERT, value);
  // The mirror of the Enter-key write: here the first slot stays empty.
  slice::WritePrefs write{std::nullopt, std::string(word)};
  co_return co_await save(state, request, CACHE_ALERT, std::move(form.return_to), std::move(write));
}

namespace pref_posts_bound_impl {

using page_module::Own;
using page_module::Route;

// The form records the routes read, each field as received.
struct EnterKeyForm {
  std::optional<std::string> enter_key;
  std::optional<std::string> return_to;

  // As a template, the body is instantiated only where the record description is used. The field
  // name here has to match `ENTER_KEY.field`, which the error text shows to the sender.
  template <class = void>
  static constexpr auto json_record() {
    using R = EnterKeyForm;
    return json::record<R>("EnterKeyForm",
                           json::no_array,
                           json::field("enter_key", &R::enter_key, json::omit_if_absent),
                           json::field("return_to", &R::return_to, json::omit_if_absent));
  }
};

struct CacheAlertForm {
  std::optional<std::string> cache_alert;
  std::optional<std::string> return_to;

  // The same arrangement for the other form, whose field name pairs with `CACHE_ALERT.field`.
  template <class = void>
  static constexpr auto json_record() {
    using R = CacheAlertForm;
    return json::record<R>("CacheAlertForm",
                           json::no_array,
                           json::field("cache_alert", &R::cache_alert, json::omit_if_absent),
                           json::field("return_to", &R::return_to, json::omit_if_absent));
  }
};

// POST /preferences/enter-key, its form read as `EnterKeyForm`.
asio::awaitable<net::Response> enter_key_route(const PageState& state, net::Request& request, EnterKeyForm form) {
  // The view lives in this coroutine's frame, so the reference handed on stays valid while the
  // write is awaited.
  NetRequestView view(request);
  Answer answer = co_await set_enter_key(state, view, PrefForm{std::move(form.enter_key), std::move(form.return_to)});
  co_return session_head::to_response({std::move(answer), std::nullopt});
}

// POST /preferences/cache-alert, its form read as `CacheAlertForm`.
asio::awaitable<net::Response> cache_alert_route(const PageState& state, net::Request& request, CacheAlertForm form) {
  NetRequestView view(request);
  Answer answer =
      co_await set_cache_alert(state, view, PrefForm{std::move(form.cache_alert), std::move(form.return_to)});
  co_return session_head::to_response({std::move(answer), std::nullopt});
}

// The routes, each a function of its records.
constexpr auto BOUND = std::to_array<page_module::Bound<PageState>>({
    form_record::form_route<enter_key_route>(
        Route{.method = "POST", .path = "/preferences/enter-key", .own = Own::text}),
    form_record::form_route<cache_alert_route>(
        Route{.method = "POST", .path = "/preferences/cache-alert", .own = Own::text}),
});

}  // namespace pref_posts_bound_impl

// This list and `add_routes` both read `BOUND`, so a route added there shows up in both.
std::span<const page_module::Route> route_table() { return page_module::routes_in<pref_posts_bound_impl::BOUND>(); }

void add_routes(net::Router& out) { page_module::add_routes(out, pref_posts_bound_impl::BOUND); }

}  // namespace tessaline_ui::pages::pref_posts
