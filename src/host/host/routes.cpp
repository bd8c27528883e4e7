/*
 * Builds the handlers and the two routers that answer the desktop's own paths and the page files.
 * The own handlers share one `Desk`, from which they take the entry key, the window cookie, the
 * sign-in and the organisation's address. A window enters with its key, gets the cookie and is
 * redirected to the mount. Requests for page files need no `Desk`: they end in the embedded assets
 * or a 404, and the layers then set the headers.
 */
#include "host/routes.hpp"

#include <optional>
#include <string>
#include <utility>

#include "host/desk.hpp"
#include "host/dressed.hpp"
#include "host/guard.hpp"
#include "host/paths.hpp"
#include "tessaline_ui/assets.hpp"
#include "tessaline_web/door/answers.hpp"
#include "tessaline_web/gates/compression.hpp"
#include "tessaline_web/finishing/secure.hpp"
#include "tessaline_web/security/security.hpp"
#include "web_text/percent.hpp"

namespace tessaline_desktop::host {

namespace {

// Sets no-store itself because `not_opened` also answers with it, and the own router has no
// no-store mapping.
net::Response not_found() {
  auto answer = net::Response::text(404, std::string(MACHINE_NOT_FOUND));
  answer.headers().set("cache-control", "no-store");
  return answer;
}

// The machine list's static files: the embedded file with its own caching,
// marked so the no-store mapping leaves it.
net::Response page_asset(const net::Request& request, std::string_view name) {
  while (name.starts_with('/')) name.remove_prefix(1);
  auto answer =
      tessaline_ui::assets::serve_asset(name, tessaline_ui::assets::parse_query(request.query()), request.headers());
  tessaline_web::finishing::secure_asset(answer);
  return answer;
}

// Works on the finished answer: one without the `CacheChosen` mark has its cache-control set to
// no-store, so a new route here is uncached unless it marks its answer.
net::Layer no_store_mapping() {
  return [](net::Request request, net::Next next) -> asio::awaitable<net::Response> {
    auto answer = co_await next(std::move(request));
    if (!answer.extensions().contains<tessaline_web::finishing::CacheChosen>()) {
      answer.headers().set("cache-control", "no-store");
    }
    co_return answer;
  };
}

// The own pages are framed by no other page: the page router's security
// policy (its `frame-ancestors 'self'`) and the older browsers' word for the
// same, so a page of another site or port cannot lay the sign-out under
// the person's click.
net::Layer own_frames() {
  return [](net::Request request, net::Next next) -> asio::awaitable<net::Response> {
    auto answer = co_await next(std::move(request));
    answer.headers().set("x-frame-options", "SAMEORIGIN");
    co_return answer;
  };
}

}  // namespace

net::Handler enter_window(std::shared_ptr<Desk> desk) {
  return [desk = std::move(desk)](net::Request request) -> asio::awaitable<net::Response> {
    std::string offered;
    // Counts each `k`, even an empty one, so that a doubled key is refused before the desk is
    // asked and the key is not spent. With no `k` at all, the empty text goes to the desk as the
    // offer.
    int given = 0;
    for (auto& [name, value] : web_text::form_pairs(request.query())) {
      if (name != "k") continue;
      ++given;
      offered = std::move(value);
    }
    // A refused entry keeps no connection open; an admitted one proved the
    // client as the window cookie does.
    if (given > 1) {
      auto refused = plain(400, "The enter address takes one key. (desktop_enter_query: k was given twice)");
      refused.end_connection();
      co_return refused;
    }
    const bool head = request.method() == net::Method::head;
    // `take_enter_key` uses the key up, `is_enter_key` only compares. Calling the former for a
    // HEAD would leave the GET that follows with a 403.
    const bool admitted = head ? desk->is_enter_key(offered) : desk->take_enter_key(offered);
    if (!admitted) {
      auto refused = plain(403, ENTER_REFUSED);
      refused.end_connection();
      co_return refused;
    }
    auto answer = net::Response(303);
    answer.mark_client_proven();
    answer.headers().add("location", std::string(MOUNT) + "/");
    if (!head) {
      // The cookie has no expiry, so it lasts for the browser session. HttpOnly hides it from page
      // scripts, and SameSite=Strict keeps it off requests that other sites start.
      answer.headers().add("set-cookie",
                           desk->cookie_name + "=" + desk->cookie_value + "; Path=/; HttpOnly; SameSite=Strict");
    }
    // This address carries the key in its query: no-store keeps the answer out of caches, and
    // no-referrer keeps the address out of the next request's Referer.
    answer.headers().add("cache-control", "no-store");
    answer.headers().add("referrer-policy", "no-referrer");
    co_return answer;
  };
}

// All the conditions must hold to leave for the platform host; if one fails, such as no session or
// a slug that is not plain, the request falls through to the mount. The slug is checked before
// `org_home` builds an address from it.
net::Handler root_redirect(std::shared_ptr<Desk> desk) {
  return [desk = std::move(desk)](net::Request request) -> asio::awaitable<net::Response> {
    if (page_navigation(request) && page_referring(request, desk->origin) && desk->org_home) {
      if (const auto session = desk->session(); session && tessaline_web::door::plain_org(session->org_slug)) {
        co_return elsewhere(request, desk->org_home(session->org_slug) + "/", desk->opens_outside, desk->origin);
      }
    }
    co_return net::Response::redirect(std::string(MOUNT) + "/");
  };
}

net::Handler desktop_asset() {
  return [](net::Request request) -> asio::awaitable<net::Response> {
    std::string_view name = request.param("asset");
    while (name.starts_with('/')) name.remove_prefix(1);
    co_return tessaline_ui::assets::serve_asset(
        name, tessaline_ui::assets::parse_query(request.query()), request.headers());
  };
}

net::Router files_router() {
  net::Router router;
  router.get(std::string(MOUNT) + "/static/{*asset}", [](net::Request request) -> asio::awaitable<net::Response> {
    co_return page_asset(request, request.param("asset"));
  });
  router.get(std::string(MOUNT) + "/{id}/static/{*asset}", [](net::Request request) -> asio::awaitable<net::Response> {
    // `{id}` matches whatever the segment holds, so "/tessalines/abc/static/x.css" reaches this
    // handler and gets its 404 here.
    if (!uuid_text(request.param("id"))) co_return not_found();
    co_return page_asset(request, request.param("asset"));
  });
  router.fallback([](net::Request) -> asio::awaitable<net::Response> { co_return not_found(); });
  // The layer added last is the outermost, so this one sits nearest the routes and sees their
  // answers before the security and compression layers do.
  router.layer(no_store_mapping());
  router.layer(tessaline_web::security::layer());
  // Outermost: the page files in gzip, br or zstd as the client prefers.
  static constexpr net::ContentEncoding files_encodings[] = {
      net::ContentEncoding::br, net::ContentEncoding::zstd, net::ContentEncoding::gzip};
  router.layer(tessaline_web::gates::static_compression(files_encodings));
  return router;
}

net::Handler not_opened(std::shared_ptr<Desk> desk) {
  return [desk = std::move(desk)](net::Request request) -> asio::awaitable<net::Response> {
    // The sign-in comes first: without one, the answer `with_sign_in` prepared goes out and the
    // address is never looked at.
    auto session = with_sign_in(*desk, request);
    if (!session) co_return std::move(session.error());
    std::optional<std::string> address;
    for (auto& [name, value] : web_text::form_pairs(request.query())) {
      if (name != "address") continue;
      // A second `address` ends in 404 rather than letting the first or the last one win.
      if (address) co_return not_found();
      address = std::move(value);
    }
    if (!address || !page_navigation(request) || !desk->org_home ||
        !tessaline_web::door::plain_org(session->org_slug)) {
      co_return not_found();
    }
    const std::string home = desk->org_home(session->org_slug);
    // The slash matters: a longer host name that merely begins with `home`, such as `home`
    // followed by ".other", fails both tests.
    if (*address != home && !address->starts_with(home + "/")) co_return not_found();
    // Passes false where `root_redirect` passes `opens_outside`, because the window's opener has
    // already failed on this address.
    co_return elsewhere(request, *address, false, desk->origin, true);
  };
}

net::Router own_router(std::shared_ptr<Desk> desk, const net::Router& sign_in_routes) {
  net::Router router;
  router.get("/_desktop/not-opened", not_opened(desk));
  router.get("/", root_redirect(desk));
  // The last use of `desk` here, so it may be moved; moved any earlier, the handlers built after
  // it would hold a null pointer.
  router.get("/_desktop/enter", enter_window(std::move(desk)));
  router.get("/_desktop/static/{*asset}", desktop_asset());
  router.merge(sign_in_routes);
  // Keep the layers after the merge, so that they cover the sign-in pages as well as the routes
  // above.
  router.layer(own_frames());
  router.layer(tessaline_web::security::layer());
  return router;
}

}  // namespace tessaline_desktop::host
