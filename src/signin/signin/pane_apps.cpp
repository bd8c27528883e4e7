/*
 * Asks the platform for the list of the organisation's apps and for a session cookie that opens
 * one of them in the pane. session and apps take the same path: signed_in reads the stored
 * sign-in, platform_request adds its token, fetch sends and reads, and the status leads either to
 * refusal or to check_answer and org_tiles. The answers are held against the organisation of the
 * sign-in that made the request, so names and addresses of other hosts do not get through.
 * Failures come back as a PaneRefusal with a code and a message; nothing is retried or stored
 * here.
 */
#include "signin/pane_apps.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "host/host.hpp"
#include "json/record.hpp"
#include "json/record_impl.hpp"
#include "json/value.hpp"
#include "signin/text.hpp"
#include "web_text/ascii.hpp"
#include "web_text/percent.hpp"
#include "web_text/url_host.hpp"
#include "web_text/utf8.hpp"

namespace tessaline_desktop::signin {

namespace {

// The cookie of a pane-session answer.
struct AnswerCookie {
  std::string name;
  std::string value;

  static constexpr auto json_record() {
    using R = AnswerCookie;
    return json::record<R>(
        "AnswerCookie", json::no_array, json::field("name", &R::name), json::field("value", &R::value));
  }
};

// The answer 200 of "POST /v1/auth/pane-session".
struct Answer {
  AnswerCookie cookie;
  std::string open;
  std::string host;
  // Absent is allowed for this field and the next; check_answer turns both into empty strings.
  std::optional<std::string> label;
  std::optional<std::string> expires_at;

  static constexpr auto json_record() {
    using R = Answer;
    return json::record<R>("Answer",
                           json::no_array,
                           json::field("cookie", &R::cookie),
                           json::field("open", &R::open),
                           json::field("host", &R::host),
                           json::field("label", &R::label, json::null_if_absent),
                           json::field("expires_at", &R::expires_at, json::null_if_absent));
  }
};

// One app of "GET /v1/launchpad/apps".
struct App {
  std::string slug;
  std::optional<std::string> display_name;
  // Optional so that an app without an address is skipped by org_tiles instead of making the whole
  // list unreadable.
  std::optional<std::string> url;

  static constexpr auto json_record() {
    using R = App;
    return json::record<R>("App",
                           json::no_array,
                           json::field("slug", &R::slug),
                           json::field("display_name", &R::display_name, json::null_if_absent),
                           json::field("url", &R::url, json::null_if_absent));
  }
};

struct Apps {
  std::vector<App> apps;

  static constexpr auto json_record() {
    using R = Apps;
    return json::record<R>("Apps", json::no_array, json::field("apps", &R::apps));
  }
};

}  // namespace

}  // namespace tessaline_desktop::signin

// The namespaces are closed around these lines so that the macro is used at global scope with full
// names. The types sit in an unnamed namespace, which can still be named this way within the same
// source file.
TESSALINE_JSON_COMPILE(tessaline_desktop::signin::AnswerCookie);
TESSALINE_JSON_COMPILE(tessaline_desktop::signin::Answer);
TESSALINE_JSON_COMPILE(tessaline_desktop::signin::App);
TESSALINE_JSON_COMPILE(tessaline_desktop::signin::Apps);

namespace tessaline_desktop::signin {

namespace {

constexpr std::string_view SESSION_REQUEST = "POST /v1/auth/pane-session";
constexpr std::string_view APPS_REQUEST = "GET /v1/launchpad/apps";
// Counted from the moment platform_request builds the request; sending and reading share it.
constexpr std::chrono::seconds REQUEST_LIMIT{15};
// Despite its name this also caps the pane-session answer, since fetch uses it for both requests.
constexpr std::size_t APPS_ANSWER_CAP = 1024 * 1024;

std::string org_host(std::string_view slug) { return fmt::format("{}.{}", slug, host::platform_domain()); }

// The form of a single host name label: 1 to 63 lower-case letters, digits and hyphens, with no
// hyphen at either end. "acme-2" passes; "Acme", "-acme" and "acme.x" do not. The slug goes into a
// host name and a cookie name, and without dots or slashes it cannot change which host is meant.
bool plain_slug(std::string_view slug) {
  if (slug.empty() || slug.size() > 63 || slug.front() == '-' || slug.back() == '-') return false;
  return std::ranges::all_of(slug, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// The bytes a cookie value may hold without quoting: printable ASCII except space. The gaps
// between the ranges are the double quote (0x22), the comma (0x2c), the semicolon (0x3b) and the
// backslash (0x5c), which could end or split the value in a cookie header.
bool cookie_octet(unsigned char c) {
  return c == 0x21 || (c >= 0x23 && c <= 0x2b) || (c >= 0x2d && c <= 0x3a) || (c >= 0x3c && c <= 0x5b) ||
         (c >= 0x5d && c <= 0x7e);
}

// 1 to 200 bytes of UTF-8 without control characters (C0, DEL, C1).
bool readable_tile(std::string_view tile) {
  if (tile.empty() || tile.size() > 200) return false;
  std::size_t at = 0;
  while (at < tile.size()) {
    // decode_utf8 moves `at` past the character it read; the loop has no step of its own.
    auto c = web_text::decode_utf8(tile, at);
    if (!c || *c <= 0x1f || (*c >= 0x7f && *c <= 0x9f)) return false;
  }
  return true;
}

// Trims what a browser trims before reading an address: C0 controls and
// spaces at either end, tabs and line breaks anywhere.
std::string address_text(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// An address read against "https://{host}/" as a browser reads it.
std::optional<web_text::web_url::Url> against_org(std::string_view text, std::string_view host) {
  // A full address is taken as it is, whatever its host; org_tiles checks the host afterwards with
  // on_host.
  if (auto absolute = web_text::web_url::parse(text)) return absolute;
  const std::string t = address_text(text);
  // Browsers read a backslash in an https address as a slash, so "\\other\x" names a host just as
  // "//other/x" does.
  auto slash = [](char c) { return c == '/' || c == '\\'; };
  if (t.size() >= 2 && slash(t[0]) && slash(t[1])) return web_text::web_url::parse("https:" + t);
  if (!t.empty() && slash(t[0])) return web_text::web_url::parse(fmt::format("https://{}{}", host, t));
  return web_text::web_url::parse(fmt::format("https://{}/{}", host, t));
}

// Follows the keys down from `value` and gives null as soon as one is missing. The result points
// into `value`, which has to outlive it.
const std::string* string_at(const json::Value& value, std::initializer_list<std::string_view> path) {
  const json::Value* at = &value;
  for (auto key : path) {
    at = at->find(key);
    if (at == nullptr) return nullptr;
  }
  return at->as_string();
}

net::ClientRequest platform_request(const host::Desk& desk, std::string method, std::string_view path,
                                    std::string_view token) {
  net::ClientRequest request;
  request.method = std::move(method);
  request.url = desk.auth + std::string(path);
  request.headers.set("Authorization", "Bearer " + std::string(token), true);
  request.headers.set("Accept", "application/json");
  // A point in time, not a duration. fetch reads it without checking that it is set, so a request
  // built any other way needs one too.
  request.deadline = desk.clock->now() + REQUEST_LIMIT;
  return request;
}

struct Fetched {
  unsigned status = 0;
  std::string body;
};

// Sends the request; the answer read whole, or the "pane_unreachable" refusal.
asio::awaitable<std::expected<Fetched, PaneRefusal>> fetch(const host::Desk& desk, net::ClientRequest request,
                                                           std::string_view name) {
  // Copied out before the request is moved into send. The body is read against the same moment, so
  // both steps together get 15 seconds: if the status arrives after 12, 3 are left for the body.
  const auto deadline = *request.deadline;
  auto sent = co_await desk.client->send(std::move(request));
  if (!sent) {
    co_return std::unexpected(PaneRefusal{
        "pane_unreachable",
        fmt::format(
            "{}: no answer from morvane-auth (timeout={})", name, sent.error().kind == net::ClientErrorKind::timeout)});
  }
  auto body = co_await sent->body.read_all(APPS_ANSWER_CAP, deadline);
  // The reason for the failed read is not told apart here: each one gives this same refusal.
  if (!body) co_return std::unexpected(PaneRefusal{"pane_unreachable", fmt::format("{}: the answer broke off", name)});
  // Any status counts as fetched, 500 as well as 200; the callers judge it.
  co_return Fetched{sent->status, std::move(*body)};
}

}  // namespace

// True only for plain https addresses on exactly this host. The comparison is by text, so `host`
// has to be in serialized form already, as org_host makes it from a plain slug. `password_given`
// is checked besides the empty password, so an address that has a password part with nothing in it
// is refused too.
bool on_host(const web_text::web_url::Url& address, std::string_view host) {
  return address.scheme == "https" && address.host && web_text::url_host::serialize(*address.host) == host &&
         !address.port && address.username.empty() && address.password.empty() && !address.password_given;
}

// Tells whether an address belongs to Tessaline itself, which the pane does not open signed in.
// Only the first path segment decides: "/tessaline/x" and "/%54essaline" are kept out, since %54
// is "T" and is lowered after decoding, while "/tools/tessaline" is not.
bool kept_out(const web_text::web_url::Url& address) {
  const auto* segments = std::get_if<std::vector<std::string>>(&address.path);
  if (segments == nullptr || segments->empty()) return false;
  // Compared as the organisation's host reads it: percent-decoded, so an
  // escaped letter does not lead around the rule.
  const std::string first = web_text::ascii_lowered(web_text::percent_decode(segments->front()));
  return first == "tessaline" || first == "tessalines";
}

std::expected<std::pair<host::DesktopSession, std::uint64_t>, PaneRefusal> signed_in(const host::Desk& desk) {
  // The sign-in and its generation read as one: the generation moves on
  // with every store under the session lock, so an unchanged generation
  // around the read means the two belong together.
  std::optional<host::DesktopSession> session;
  std::uint64_t generation = 0;
  for (;;) {
    generation = desk.generation();
    session = desk.session();
    // If a store falls in between, say generation 7 before and 8 after, the pair is dropped and
    // read again, so a new session is never returned with an old number.
    if (desk.generation() == generation) break;
  }
  if (!session) {
    return std::unexpected(
        PaneRefusal{"pane_signed_out", "the app holds no Morvane sign-in; sign in to the app first"});
  }
  // Checked here once, so that the host and cookie names built from this slug later need no check
  // of their own.
  if (!plain_slug(session->org_slug)) {
    return std::unexpected(
        PaneRefusal{"pane_org_unreadable", "the sign-in's org name is not a plain org name; sign in to the app again"});
  }
  return std::pair{std::move(*session), generation};
}

// Makes a refusal from an answer other than 200. With status 403 and {"error": {"code": "x",
// "message": "m"}} the code is "x" and the message ends in "answered HTTP 403: m". A body that is
// not JSON gives "pane_http_403" and the status alone.
PaneRefusal refusal(std::string_view request, unsigned status, std::string_view body) {
  const std::string fallback = fmt::format("pane_http_{}", status);
  auto value = json::value_of_text(body);
  if (!value) return PaneRefusal{fallback, fmt::format("{} answered HTTP {}", request, status)};
  // `code` and `text` point into `value`, so the strings are copied into the refusal before it
  // goes.
  const std::string* code = string_at(*value, {"error", "code"});
  if (code == nullptr) code = string_at(*value, {"code"});
  const std::string* text = nullptr;
  // The order is a preference: texts meant for agents come before general messages, nested ones
  // before those at the top, and the first string found wins.
  for (auto path : {std::initializer_list<std::string_view>{"error", "details", "agent"},
                    std::initializer_list<std::string_view>{"details", "agent"},
                    std::initializer_list<std::string_view>{"error", "message"},
                    std::initializer_list<std::string_view>{"message"}}) {
    text = string_at(*value, path);
    if (text != nullptr) break;
  }
  PaneRefusal out{code ? *code : fallback, fmt::format("{} answered HTTP {}", request, status)};
  if (text != nullptr) out.message += fmt::format(": {}", first_chars(*text, 300));
  return out;
}

// Checks a 200 answer against the organisation of the sign-in and builds the grant only after
// every check has passed, so a caller never gets a partly checked one. `org_slug` has to be the
// slug of the session whose token was sent.
std::expected<PaneGrant, PaneRefusal> check_answer(std::string_view body, std::string_view org_slug,
                                                   std::uint64_t generation) {
  auto answer = json::from_text<Answer>(body);
  if (!answer) {
    return std::unexpected(
        PaneRefusal{"pane_answer_unreadable",
                    "POST /v1/auth/pane-session answered 200 with a body that is not {cookie: {name, value}, open, "
                    "host, ...}"});
  }
  const std::string host = org_host(org_slug);
  // Browsers accept a cookie with the "__Host-" prefix only when it is Secure, has the path "/"
  // and names no Domain, which ties it to a single host.
  const std::string cookie = fmt::format("__Host-wq8_session_{}", org_slug);
  // The reason names what was wrong without quoting the answer, so a cookie value does not end up
  // in the message.
  auto refused = [&](std::string_view reason) {
    return std::unexpected(PaneRefusal{
        "pane_answer_refused",
        fmt::format("POST /v1/auth/pane-session answered with {}; the app writes only the org's own __Host- cookie "
                    "for {}",
                    reason,
                    host)});
  };
  if (answer->cookie.name != cookie) return refused("another cookie name");
  const auto& value = answer->cookie.value;
  if (value.empty() || value.size() > 4000 ||
      !std::ranges::all_of(value, [](char c) { return cookie_octet(static_cast<unsigned char>(c)); })) {
    return refused("a cookie value that is not a plain cookie value");
  }
  // The named host and the host within the address are separate statements of the answer, so each
  // is checked by itself.
  if (answer->host != host) return refused("another host");
  auto open = web_text::web_url::parse(answer->open);
  if (!open) return refused("an address that does not parse");
  if (!on_host(*open, host)) return refused("an address that is not https on the org's own host");
  if (kept_out(*open)) return refused("an app the pane does not open signed in (Tessaline)");
  PaneGrant grant;
  grant.cookie_name = cookie;
  grant.cookie_value = value;
  grant.host = host;
  grant.open = std::move(*open);
  grant.label = answer->label && !blank(*answer->label) ? *answer->label : std::string();
  grant.expires_at = answer->expires_at.value_or("");
  // Lets the receiver compare it with the desk's generation and notice that the sign-in changed
  // while the request was under way.
  grant.generation = generation;
  return grant;
}

// Turns the app list into tiles. A single app that does not fit is left out, and the others are
// still shown.
std::expected<std::vector<PaneTile>, PaneRefusal> org_tiles(std::string_view body, std::string_view org_slug) {
  auto apps = json::from_text<Apps>(body);
  if (!apps) {
    return std::unexpected(PaneRefusal{
        "pane_answer_unreadable", R"(GET /v1/launchpad/apps answered 200 with a body that is not {"apps": [...]})"});
  }
  const std::string host = org_host(org_slug);
  // Tried once before the loop: with a host that makes no address every app would be skipped, and
  // the person would see an empty list instead of the reason.
  if (!web_text::web_url::parse(fmt::format("https://{}/", host))) {
    return std::unexpected(PaneRefusal{"pane_org_unreadable", "the sign-in's org name does not make an address"});
  }
  std::vector<PaneTile> tiles;
  for (auto& app : apps->apps) {
    if (!app.url) continue;
    auto address = against_org(*app.url, host);
    // The same host and path rules as in check_answer, so the list does not offer an address that
    // would be refused there.
    if (!address || !on_host(*address, host) || kept_out(*address)) continue;
    if (app.slug.empty() || app.slug.size() > 200) continue;
    // Built before the next line moves the slug away, as the slug is the label when the display
    // name is absent or blank.
    std::string label = app.display_name && !blank(*app.display_name) ? *app.display_name : app.slug;
    tiles.push_back(PaneTile{std::move(app.slug), std::move(label), address->href()});
  }
  return tiles;
}

// Gets the cookie and address for one tile. `desk` and `tile` are taken by value, so the
// coroutine's own frame keeps them alive while it waits for the platform.
asio::awaitable<std::expected<PaneGrant, PaneRefusal>> session(std::shared_ptr<host::Desk> desk, std::string tile) {
  if (!readable_tile(tile)) {
    co_return std::unexpected(
        PaneRefusal{"pane_tile_unreadable", "the tile is not a slug from GET /v1/launchpad/apps"});
  }
  auto signed_in_now = signed_in(*desk);
  if (!signed_in_now) co_return std::unexpected(std::move(signed_in_now.error()));
  // Refers into `signed_in_now`, which stays in the frame across the wait. The answer is therefore
  // checked against the slug and generation that belong to the token sent, even if the desk holds
  // another sign-in by then.
  auto& [stored, generation] = *signed_in_now;
  auto request = platform_request(*desk, "POST", "/v1/auth/pane-session", stored.token);
  request.headers.set("Content-Type", "application/json");
  // Built as a JSON value rather than by joining text, so quotes and backslashes in the tile are
  // escaped.
  request.body = json::to_text(json::Value::object({{"tile", json::Value(tile)}}));
  auto answer = co_await fetch(*desk, std::move(request), SESSION_REQUEST);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (answer->status != 200) co_return std::unexpected(refusal(SESSION_REQUEST, answer->status, answer->body));
  co_return check_answer(answer->body, stored.org_slug, generation);
}

// Takes the same path as session, but needs no generation, since a list of tiles carries no
// credential.
asio::awaitable<std::expected<std::vector<PaneTile>, PaneRefusal>> apps(std::shared_ptr<host::Desk> desk) {
  auto signed_in_now = signed_in(*desk);
  if (!signed_in_now) co_return std::unexpected(std::move(signed_in_now.error()));
  const auto& stored = signed_in_now->first;
  auto answer = co_await fetch(*desk, platform_request(*desk, "GET", "/v1/launchpad/apps", stored.token), APPS_REQUEST);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (answer->status != 200) co_return std::unexpected(refusal(APPS_REQUEST, answer->status, answer->body));
  co_return org_tiles(answer->body, stored.org_slug);
}

}  // namespace tessaline_desktop::signin
