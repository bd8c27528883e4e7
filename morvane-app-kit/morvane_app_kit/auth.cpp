/*
 * Compares where a request says it comes from with the host it was addressed to, and builds the
 * answer when the two do not match. Both sides are brought to one form first, lower case and
 * without the default port, so that plain string equality decides. The check only answers yes or
 * no; the caller asks for the refusal separately, which logs the request and attaches an error
 * record to the response. The remaining functions judge return paths and compare organisation
 * slugs, and the only state kept between calls is a flag that limits one warning.
 */
#include "morvane_app_kit/auth.hpp"

#include <array>
#include <atomic>

#include <fmt/format.h>

#include "log_text/log.hpp"
#include "morvane_app_kit/request_id.hpp"
#include "morvane_app_kit/text.hpp"
#include "web_text/ascii.hpp"
#include "web_text/percent.hpp"
#include "web_text/utf8.hpp"
#include "web_text/space.hpp"

namespace morvane_app_kit::auth {

namespace {

// Without a comma, find gives npos and substr returns the whole text; "a, b" gives "a".
std::string_view before_comma(std::string_view s) { return s.substr(0, s.find(',')); }

}  // namespace

// Reads x-original-host and x-forwarded-host, which the client can set:
// trusted only because the desktop guard strips them before this layer.
std::optional<std::string> request_host(const net::Headers& headers) {
  constexpr std::array<std::string_view, 3> names = {"x-original-host", "x-forwarded-host", "host"};
  for (std::string_view name : names) {
    const auto value = headers.get(name);
    if (!value) continue;
    if (!text::visible_ascii(*value)) {
      // An unreadable forwarded header is skipped in favour of the next name, but host is the last
      // one, so the search ends there.
      if (name == "host") return std::nullopt;
      continue;
    }
    std::string host = web_text::ascii_lowered(web_text::trim_ows(before_comma(*value)));
    // An empty first part ends the search instead of moving on: ", b" in a forwarded header gives
    // no host even when the host header is good.
    if (host.empty()) return std::nullopt;
    return host;
  }
  return std::nullopt;
}

std::string without_default_port(std::string_view scheme, std::string_view host) {
  const std::string_view port = scheme == "https" ? ":443" : ":80";
  // The colon is part of the suffix, so "a:8443" keeps its port under https while "a:443" becomes
  // "a".
  if (host.ends_with(port)) host.remove_suffix(port.size());
  return std::string(host);
}

std::optional<Origin> origin_of(std::string_view value) {
  value = text::trim(value);
  const auto separator = value.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  const std::string scheme = web_text::ascii_lowered(value.substr(0, separator));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view rest = value.substr(separator + 3);
  const std::string authority = web_text::ascii_lowered(rest.substr(0, rest.find_first_of("#/?")));
  if (authority.empty() || authority.find('@') != std::string::npos) return std::nullopt;
  return Origin{scheme, without_default_port(scheme, authority)};
}

// Reads x-forwarded-proto (and, through request_host, the forwarded host
// headers), which the client can set: trusted only because the desktop guard
// strips them before this layer.
bool comes_from_this_origin(const net::Headers& headers) {
  const auto host = request_host(headers);
  if (!host) return false;
  // A browser's own word on where the request comes from. Only ever a
  // reason to refuse: without the header the Origin check alone decides.
  if (const auto site = headers.get("sec-fetch-site")) {
    if (!text::visible_ascii(*site) || web_text::ascii_lowered(web_text::trim_ows(*site)) != "same-origin")
      return false;
  }
  std::optional<std::string_view> source = headers.get("origin");
  // Referer is read only when Origin is absent. An Origin of "null" does not fall back to it: it
  // has no "://", so origin_of gives none and the answer is no.
  if (!source) source = headers.get("referer");
  if (!source || !text::visible_ascii(*source)) return false;
  const auto origin = origin_of(*source);
  if (!origin) return false;
  if (const auto proto = headers.get("x-forwarded-proto"); proto && text::visible_ascii(*proto)) {
    const std::string scheme = web_text::ascii_lowered(web_text::trim_ows(before_comma(*proto)));
    // A missing, unreadable or empty forwarded scheme is no reason to refuse; only a readable one
    // that differs is.
    if (!scheme.empty() && scheme != origin->scheme) return false;
  }
  return origin->authority == without_default_port(origin->scheme, *host);
}

std::string percent_encode(std::string_view value) { return web_text::unreserved_encoded(value); }

std::string percent_decode_once(std::string_view value) {
  // Decoding comes first because a character may be spread over several escapes, and only the
  // joined bytes can be checked as UTF-8. With a single pass "%2541" gives "%41", not "A".
  return web_text::utf8_with_replacement(web_text::percent_decode(value));
}

bool is_safe_same_site_path(std::string_view value) {
  const std::string_view path = value.substr(0, value.find('?'));
  if (path.empty() || path.front() != '/') return false;
  if (path.starts_with("//") || path.starts_with("/\\")) return false;
  if (value.find('\\') != std::string_view::npos) return false;
  // Only the path is searched for a colon, whereas backslashes and control characters are refused
  // in the query too: "/a?t=1:2" passes and "/a:b" does not.
  if (path.find(':') != std::string_view::npos) return false;
  const auto points = text::code_points(value);
  if (!points) return false;
  for (char32_t c : *points) {
    if (text::is_control(c)) return false;
  }
  return true;
}

std::string path_and_query(const net::Request& request) {
  std::string out(request.path().empty() ? std::string_view("/") : request.path());
  if (request.has_query()) {
    out.push_back('?');
    out.append(request.query());
  }
  return out;
}

bool refuses_host(std::optional<std::string_view> credential_org_slug, bool org_overridden,
                  std::string_view credential_org_id, std::string_view host_org_slug) {
  if (org_overridden) return false;
  if (credential_org_slug) return *credential_org_slug != host_org_slug;
  static std::atomic<bool> warned{false};
  // exchange returns the previous value in one atomic step, so among concurrent callers exactly
  // one sees false and logs.
  if (!warned.exchange(true)) {
    log_text::warn("morvane_app_kit::auth",
                   "auth validator omitted organization slug; host match skipped",
                   {{"credential_org_id", credential_org_id}, {"host_org_slug", host_org_slug}});
  }
  return false;
}

namespace {

// A header's first value for a log line: its first 200 characters when it is
// visible ASCII, "-" when it is absent or not.
std::string for_log(const net::Headers& headers, std::string_view name) {
  const auto value = headers.get(name);
  if (!value || !text::visible_ascii(*value)) return "-";
  // The value is known to be ASCII here, so cutting at 200 bytes cannot split a character.
  return std::string(value->substr(0, 200));
}

}  // namespace

net::Response cross_site_refusal(const RefusalPage& refusal_page, const net::Request& request, bool wants_page,
                                 std::string_view request_id) {
  signin::SignInRefusal refusal = signin::cross_site();
  const std::string origin = for_log(request.headers(), "origin");
  const std::string referer = for_log(request.headers(), "referer");
  const std::string host = request_host(request.headers()).value_or("");
  const std::string method(request.method_name());
  log_text::warn(
      "morvane_app_kit::auth",
      "cross-site request refused",
      {{"request_id", request_id}, {"method", method}, {"origin", origin}, {"referer", referer}, {"host", host}});
  request_id::LoggedError record{
      std::string(signin::CROSS_SITE_REQUEST),
      fmt::format("cross-site {} refused: origin {}, referer {}, host {}", method, origin, referer, host),
      std::nullopt};
  // An empty hook must not be called, as an empty std::function throws, so the kit's own page
  // takes its place.
  net::Response answer = !wants_page    ? net::Response::json(403, refusal.body_text())
                         : refusal_page ? refusal_page(refusal, request_id)
                                        : kit_refusal_page(refusal, request_id);
  // Set after the answer is chosen, so that a page from the hook gets the header as well.
  answer.headers().set("cache-control", "no-store");
  return request_id::attach(std::move(answer), std::move(record));
}

net::Response kit_refusal_page(const signin::SignInRefusal& refusal, std::string_view request_id) {
  const std::uint16_t status = refusal.status >= 100 && refusal.status <= 999 ? refusal.status : 403;
  return net::Response::html(status, signin::refusal_html(refusal, request_id));
}

}  // namespace morvane_app_kit::auth
