/*
 * Turns a posted scheme form into a redirect that stores the choice in the theme cookie. The body
 * is first read into a `SetForm`, or refused with a ready response; that form then passes through
 * the mode, address and header checks, and the first failure decides the answer. No state is kept
 * between requests: the choice lives in the cookie alone.
 */
#include "tessaline_ui/theme_form.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "json/query_impl.hpp"
#include "log_text/quoted.hpp"
#include "web_text/ascii.hpp"
#include "web_text/percent.hpp"
#include "web_text/unicode_text.hpp"

namespace tessaline_ui::theme {

std::expected<SetForm, net::Response> read_set_form(const net::Headers& headers, std::string_view body) {
  auto type = headers.get("content-type");
  if (!type || !web_text::declares_form(*type)) {
    return std::unexpected(
        net::Response::text(415, "Form requests must have `Content-Type: application/x-www-form-urlencoded`"));
  }
  // The form's words for a field given twice are the older framework's.
  auto form = json::from_form<SetForm>(body);
  if (!form) {
    return std::unexpected(net::Response::text(422, "Failed to deserialize form body: " + form.error().message));
  }
  return std::move(*form);
}

net::Response set_scheme(const base::LinkBase& base, const RequestView& request, const SetForm& form) {
  // An absent mode becomes an empty view and so ends in the 400 below. The untrimmed text is kept
  // for that message, while matching uses the trimmed one: " dark " passes, "Dark" does not.
  std::string_view raw_mode = form.mode ? std::string_view(*form.mode) : std::string_view();
  std::string_view mode = web_text::unicode_trimmed(raw_mode);
  Scheme scheme;
  if (mode == "dark")
    scheme = Scheme::dark;
  else if (mode == "light")
    scheme = Scheme::light;
  else if (mode == "system")
    scheme = Scheme::system;
  else {
    return net::Response::text(
        400,
        fmt::format("unknown theme mode {}: send mode=dark, mode=light or mode=system (these are the three values "
                    "the shared __wq8_theme cookie is defined over)",
                    log_text::quoted(raw_mode)));
  }
  std::string target;
  // Only an absent field selects the default; a present but empty one goes to the check and is
  // refused with "it is empty".
  if (!form.return_to) {
    target = base.href("");
  } else {
    auto checked = sanitize_return_to(*form.return_to);
    if (!checked) {
      return net::Response::text(
          400,
          fmt::format("return_to is not a local path: {}. Send a same-origin path beginning with a single '/' "
                      "(for example return_to=/ui/settings), or omit return_to to land on /ui/.",
                      checked.error()));
    }
    target = std::move(*checked);
  }
  auto cookies = set_cookie_headers(request, scheme);
  // Every value is checked before the answer exists, so a refusal carries no `Set-Cookie` and "the
  // scheme was not changed" holds.
  for (const auto& cookie : cookies) {
    if (!web_text::all_tab_or_visible_ascii(cookie)) {
      return net::Response::text(
          500,
          fmt::format("could not build the {} cookie header ({}); the scheme was not changed. This is a tessaline "
                      "bug — report the Host header you sent.",
                      THEME_COOKIE,
                      "invalid header value"));
    }
  }
  // A checked `return_to` is already printable ASCII, but the address from `base.href` has not
  // been through that check.
  if (!web_text::all_tab_or_visible_ascii(target)) {
    return net::Response::text(400,
                               fmt::format("return_to {} cannot be used as a Location header ({}); the scheme was "
                                           "not changed. Send a plain same-origin path such as /ui/settings.",
                                           log_text::quoted(target),
                                           "invalid header value"));
  }
  // 303 makes the browser fetch the target with GET, so reloading that page does not post the form
  // again.
  net::Response answer(303);
  // On the platform domain there are two values, and their order matters: the host-only cookie is
  // cleared before the domain-wide one is set.
  for (auto& cookie : cookies) answer.headers().add("Set-Cookie", std::move(cookie));
  answer.headers().add("Location", std::move(target));
  return answer;
}

}  // namespace tessaline_ui::theme
