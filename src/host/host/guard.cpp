#include "host/guard.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "host/desk.hpp"
#include "host/paths.hpp"
#include "log_text/log.hpp"
#include "net/client.hpp"
#include "runtime/clock.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "tessaline_web/door/answers.hpp"
#include "tessaline_web/remembered/store.hpp"
#include "tessaline_web/source/source.hpp"
#include "web_text/ascii.hpp"
#include "web_text/percent.hpp"
#include "host/dressed.hpp"
#include "web_text/space.hpp"

namespace tessaline_desktop::host {

namespace {

constexpr std::string_view GUARD_TARGET = "tessaline_web::desktop";
constexpr std::chrono::seconds PROBE_LIMIT{3};

bool safe_method(net::Method method) {
  return method == net::Method::get || method == net::Method::head || method == net::Method::options;
}

// Whether the browser says another site's page (another port of this
// address among them: "same-site") started the request. The window's own
// pages send "same-origin", and an address the person opens "none"; a
// client that sends nothing is judged by the cookie and Origin alone.
// Every value is read, of every field and every item of a list in one
// field: a list is not what a browser sends, and whichever item a reader
// took, one naming another site is refused.
bool from_another_site(const net::Headers& headers) {
  for (std::string_view value : headers.get_all("sec-fetch-site")) {
    for (;;) {
      const auto comma = value.find(',');
      const std::string site = web_text::ascii_lowered(web_text::trim_ows(value.substr(0, comma)));
      if (site == "cross-site" || site == "same-site") return true;
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  return false;
}

bool get_or_head(net::Method method) { return method == net::Method::get || method == net::Method::head; }

bool wants_reach(std::string_view query) {
  for (const auto& [name, value] : web_text::form_pairs(query)) {
    if (name == "reach" && value == "1") return true;
  }
  return false;
}

bool wants_html(const net::Request& request) {
  const auto accept = request.headers().get("accept");
  return accept && web_text::all_tab_or_visible_ascii(*accept) && accept->find("text/html") != std::string_view::npos;
}

net::Response see_sign_in() {
  auto answer = net::Response::redirect(std::string(SIGN_IN_PAGE));
  answer.headers().set("cache-control", "no-store");
  return answer;
}

// The platform's health, asked for at most 3 s: true when anything answered.
asio::awaitable<bool> platform_answers(Desk& desk) {
  if (!desk.client) co_return false;
  net::ClientRequest probe;
  probe.url = desk.auth + "/health";
  probe.deadline = desk.clock->now() + PROBE_LIMIT;
  auto answer = co_await desk.client->fetch(std::move(probe), 64 * 1024);
  co_return answer.has_value();
}

asio::awaitable<net::Response> pass_on(std::shared_ptr<Desk> desk, net::Router pages, net::Request request,
                                       std::string token) {
  auto answer = co_await pages.call(std::move(request));
  forget_if_refused(*desk, token, answer);
  co_return answer;
}

// Steps 10 to 16: page files, reach, the sign-in, the bearer, the
// organisation, the silent platform, then the page router.
asio::awaitable<net::Response> to_pages(std::shared_ptr<Desk> desk, net::Router pages, net::Request request,
                                        std::string path) {
  // 10. Page files need no sign-in.
  if (get_or_head(request.method()) && page_file(path)) co_return co_await desk->files.call(copy_request(request));
  // 11. Reach.
  if (wants_reach(request.query())) request.extensions().insert(tessaline_web::remembered::AskMorvane{});
  // 12-14. The sign-in, the bearer, the organisation.
  auto signed_in = with_sign_in(*desk, request);
  if (!signed_in) co_return std::move(signed_in.error());
  const std::optional<DesktopSession> session = std::move(*signed_in);
  // The platform's previous interface ("Connect a machine", Classic UI,
  // All machines, a page not moved yet) is not served here: it opens on the
  // organisation's own platform host, which the window hands to the
  // person's browser (the headless form shows its address to open), instead
  // of a dead "Machine not found".
  if (get_or_head(request.method()) && previous_interface(path) && desk->org_home &&
      tessaline_web::door::plain_org(session->org_slug) && request.target().starts_with('/')) {
    co_return elsewhere(
        request, desk->org_home(session->org_slug) + std::string(request.target()), desk->opens_outside, desk->origin);
  }
  // The window's own navigation meets a page, not a bare refusal.
  std::optional<net::Request> navigation;
  if (page_navigation(request)) navigation = copy_request(request);
  const auto shown = [&navigation](net::Response answer) -> net::Response {
    if (navigation) return dressed(*navigation, std::move(answer));
    return answer;
  };
  // 15. Machine pages while the platform is silent.
  if (get_or_head(request.method()) && machine_page(path) && !request.headers().contains("upgrade") &&
      desk->remembered && desk->remembered->holds(session->token)) {
    if (desk->recently_unreachable()) co_return shown(co_await desk->remembered_pages.call(copy_request(request)));
    auto aside = copy_request(request);
    auto answer = co_await pages.call(std::move(request));
    if (answer.status() != 503) {
      forget_if_refused(*desk, session->token, answer);
      co_return shown(std::move(answer));
    }
    // A page whose window went away (it navigated on, or closed) cancels
    // its request: the 503 is that, not a silent platform, and nobody
    // reads the answer.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
      co_return shown(std::move(answer));
    }
    if (co_await platform_answers(*desk)) {
      desk->heard_platform(false);
      forget_if_refused(*desk, session->token, answer);
      co_return shown(std::move(answer));
    }
    desk->heard_platform(true);
    log_text::warn(GUARD_TARGET, SILENT_WARNING);
    co_return shown(co_await desk->remembered_pages.call(std::move(aside)));
  }
  // 16. Pass on.
  co_return shown(co_await pass_on(desk, pages, std::move(request), session->token));
}

}  // namespace

std::expected<DesktopSession, net::Response> with_sign_in(Desk& desk, net::Request& request) {
  // 12. No sign-in.
  auto session = desk.session();
  if (!session) {
    if (request.method() == net::Method::get && wants_html(request)) return std::unexpected(see_sign_in());
    return std::unexpected(plain(401, SIGNED_OUT));
  }
  // 13. The bearer.
  std::string bearer;
  bearer.reserve(7 + session->token.size());
  bearer.append("Bearer ").append(session->token);
  if (!web_text::all_tab_or_visible_ascii(bearer)) {
    desk.forget();
    return std::unexpected(see_sign_in());
  }
  request.headers().set("authorization", std::move(bearer));
  // 14. The organisation.
  if (tessaline_web::door::plain_org(session->org_slug)) {
    request.extensions().insert(tessaline_web::source::DoorOrg{session->org_slug});
  }
  return std::move(*session);
}

net::Response plain(std::uint16_t status, std::string_view text) {
  auto answer = net::Response::text(status, fmt::format("{}\n", text));
  answer.headers().set("cache-control", "no-store");
  return answer;
}

bool has_window_cookie(const net::Headers& headers, std::string_view name, const Digest& expected) {
  bool found = false;
  for (const std::string_view value : headers.get_all("cookie")) {
    if (!web_text::all_tab_or_visible_ascii(value)) continue;
    std::string_view rest = value;
    for (;;) {
      const auto semicolon = rest.find(';');
      const std::string_view piece = web_text::trim_ows(rest.substr(0, semicolon));
      const auto equals = piece.find('=');
      if (equals != std::string_view::npos && piece.substr(0, equals) == name) {
        // Every pair of the name is compared whole, so the time does not
        // tell how much of a value matched.
        if (same_digest(sha256(piece.substr(equals + 1)), expected)) found = true;
      }
      if (semicolon == std::string_view::npos) break;
      rest = rest.substr(semicolon + 1);
    }
  }
  return found;
}

net::Request copy_request(const net::Request& request) {
  net::Request copy(std::string(request.method_name()), request.target());
  for (const auto& field : request.headers()) copy.headers().add(field.name, field.value);
  copy.set_peer(request.peer());
  if (const auto* org = request.extensions().get<tessaline_web::source::DoorOrg>()) copy.extensions().insert(*org);
  return copy;
}

bool stripped_header(std::string_view name) {
  static constexpr std::string_view NAMES[] = {
      "authorization",
      "proxy-authorization",
      "x-api-key",
      "x-session-token",
      "cookie",
      "x-org-id",
      "x-workspace-id",
      "x-original-host",
      "x-real-ip",
      "forwarded",
      NO_NEW_WINDOWS,
  };
  const std::string lowered = web_text::ascii_lowered(name);
  if (lowered.starts_with("x-forwarded-")) return true;
  for (const auto n : NAMES) {
    if (lowered == n) return true;
  }
  return false;
}

void forget_if_refused(Desk& desk, const std::string& token, const net::Response& answer) {
  bool refused_address = false;
  if (const auto location = answer.headers().get("location")) {
    refused_address =
        location->size() >= 6 && web_text::all_tab_or_visible_ascii(*location) && location->starts_with("/auth/");
  }
  const auto status = answer.status();
  const bool client_error = status >= 400 && status <= 499;
  if (!refused_address && !client_error) return;
  if (desk.remembered) desk.remembered->forget(token);
  if (desk.core) desk.core->forget_person(token);
  if (refused_address || status == 401 || status == 403) desk.recheck(token);
}

// A refusal at the door: the client that asked from where nothing is served
// keeps no connection open (a flood of connections that each asked once
// would otherwise hold the server's places).
net::Response turned_away(std::uint16_t status, std::string_view text) {
  auto answer = plain(status, text);
  answer.end_connection();
  return answer;
}

// What a request the guard let through was answered; a client that showed
// the window cookie has proved itself, and keeps its place on a full server.
net::Response let_through(net::Response answer, bool proven) {
  if (proven) answer.mark_client_proven();
  return answer;
}

net::Handler guard(std::shared_ptr<Desk> desk, net::Router own, net::Router pages) {
  // A path of the desktop's own that none of its routes knows goes on to
  // the page router as the desktop's own paths do, without the bearer: its
  // layers (the open budget among them) and its fallback answer it, signed
  // in or not.
  own.fallback([pages](net::Request request) -> asio::awaitable<net::Response> {
    std::optional<net::Request> navigation;
    if (page_navigation(request)) navigation = copy_request(request);
    auto answer = co_await pages.call(std::move(request));
    if (navigation) co_return dressed(*navigation, std::move(answer));
    co_return answer;
  });
  return [desk = std::move(desk), own = std::move(own), pages = std::move(pages)](
             net::Request request) -> asio::awaitable<net::Response> {
    // 1. Host: exactly one, this server's.
    const auto hosts = request.headers().get_all("host");
    if (hosts.size() != 1 || hosts.front() != desk->host) co_return turned_away(421, HOST_REFUSED);
    // A page of another site, or of another port here, never reaches a
    // route or spends the person's budget, whatever the cookie says.
    if (from_another_site(request.headers())) {
      // The one-time address followed from another page: the person is told
      // how to open it, and it stays unused.
      const bool entering = request.decoded_path().plain() && request.decoded_path().text() == "/_desktop/enter";
      co_return turned_away(403, entering ? ENTER_FROM_ANOTHER_SITE : SITE_REFUSED);
    }
    // 2. The path as the routers match it: decoded once, with the request's
    // target; a path that could be read as another is refused here.
    if (!request.decoded_path().plain()) co_return turned_away(400, PATH_REFUSED);
    const std::string path = request.decoded_path().text();
    // 3. The enter address needs neither cookie nor Origin.
    const bool enter = path == "/_desktop/enter";
    if (!enter) {
      // 4. The window cookie.
      if (!has_window_cookie(request.headers(), desk->cookie_name, desk->cookie_digest())) {
        co_return turned_away(403, WINDOW_REFUSED);
      }
      // 5. Origin on every method that may change state.
      if (!safe_method(request.method())) {
        const auto origins = request.headers().get_all("origin");
        if (origins.size() != 1 || origins.front() != desk->origin) co_return turned_away(403, ORIGIN_REFUSED);
      }
      // 6. The kept sign-in, read once a run.
      co_await desk->load_kept();
    }
    // 7. Strip what the client may not bring; 8. mark the window.
    std::vector<std::string> names;
    for (const auto& field : request.headers()) {
      if (stripped_header(field.name)) names.push_back(field.name);
    }
    for (const auto& name : names) request.headers().remove(name);
    request.headers().set(std::string(WINDOW_FLAG), "1");
    if (desk->opens_outside) request.headers().set(std::string(NO_NEW_WINDOWS), "1");
    // 9. The desktop's own routes read the sign-in themselves; a path they
    // do not know goes on as below.
    if (own_route(path)) co_return let_through(co_await own.call(std::move(request)), !enter);
    co_return let_through(co_await to_pages(desk, pages, std::move(request), path), !enter);
  };
}

net::Layer log_request(std::shared_ptr<runtime::Clock> clock) {
  return [clock = std::move(clock)](net::Request request, net::Next next) -> asio::awaitable<net::Response> {
    const std::string method(request.method_name());
    const std::string path = request.path().empty() ? std::string("/") : std::string(request.path());
    const auto start = clock->now();
    auto answer = co_await next(std::move(request));
    const auto now = clock->now();
    const auto ms = now > start ? std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count() : 0;
    // A request the page gave up (it navigated on or closed) was answered to
    // nobody: the log says so rather than give that answer's status.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
      log_text::info("tessaline_desktop::access",
                     fmt::format("{} {} - {} ms (the page left before its answer)", method, path, ms));
    } else {
      log_text::info("tessaline_desktop::access", fmt::format("{} {} {} {} ms", method, path, answer.status(), ms));
    }
    co_return answer;
  };
}

}  // namespace tessaline_desktop::host
