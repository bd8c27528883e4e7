/*
 * Counts, checks and marks requests on their way through the page router. The two limits cooperate
 * through the `Authenticated` mark: the inner one counts by viewer and marks its answer, and the
 * outer one removes the mark and counts by client address when it was absent. Whichever layer
 * answers, the limits add "no-store" unless the page chose its own caching.
 */
#include "tessaline_web/gates/gates.hpp"

#include <string>
#include <utility>

#include "morvane_app_kit/auth_layer.hpp"
#include "net/request.hpp"
#include "tessaline_web/cache/viewer_key.hpp"
#include "tessaline_web/clients/viewer.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "tessaline_web/finishing/secure.hpp"
#include "web_text/ascii.hpp"
#include "web_text/space.hpp"
#include "wq8_auth/credentials.hpp"

namespace tessaline_web::gates {

namespace {

namespace asio = boost::asio;

bool has_credential(const net::Request& request) {
  const morvane_app_kit::auth::NetHeaderView view(request.headers());
  return wq8_auth::extract_token(view).has_value();
}

net::Response plain(std::uint16_t status, std::string_view body) {
  auto answer = net::Response::text(status, std::string(body));
  answer.headers().set("cache-control", "no-store");
  return answer;
}

}  // namespace

void no_store_unless_chosen(net::Response& answer) {
  if (!answer.extensions().contains<finishing::CacheChosen>()) answer.headers().set("cache-control", "no-store");
}

std::optional<std::string> client_address(const net::Request& request) {
  if (auto forwarded = request.headers().get("x-forwarded-for");
      forwarded && web_text::all_tab_or_visible_ascii(*forwarded)) {
    std::string_view value = *forwarded;
    const auto comma = value.rfind(',');
    if (comma != std::string_view::npos) value = value.substr(comma + 1);
    value = web_text::trim_ows(value);
    // Only the last entry is tried: "a, b" is judged by "b". When that is no address the peer is
    // used, not an earlier entry.
    if (auto ip = cache::IpAddress::parse(value)) return ip->text();
  }
  if (request.peer()) {
    if (auto ip = cache::IpAddress::parse(request.peer()->address)) return ip->text();
  }
  return std::nullopt;
}

net::Layer open_limit(std::shared_ptr<core::HostedCore> core) {
  return [core = std::move(core)](net::Request request, net::Next next) -> asio::awaitable<net::Response> {
    const auto address = client_address(request);
    const auto ip = address ? cache::IpAddress::parse(*address) : std::nullopt;
    if (!ip) co_return plain(400, NO_CLIENT_ADDRESS);
    // All fields but the address stay empty, so every request from one address that this layer
    // counts falls under the same key.
    cache::ViewerKey key{
        .scopes = std::nullopt, .org = std::nullopt, .machine = std::nullopt, .who = cache::Who::address(*ip)};
    // Read before the request is moved into `next`. Such a request may turn out to belong to a
    // viewer, so its counting waits for the answer.
    const bool later = has_credential(request) || request.headers().contains("cookie");
    if (!later) {
      if (auto refused = core->open_budget.take(key)) co_return std::move(*refused);
    }
    auto answer = co_await next(std::move(request));
    // `take` must stand first: it removes the mark even when `later` is false.
    if (!answer.extensions().take<Authenticated>() && later) {
      // The request has already run at this point; a spent budget only replaces its answer with
      // the refusal.
      if (auto refused = core->open_budget.take(std::move(key))) answer = std::move(*refused);
    }
    no_store_unless_chosen(answer);
    co_return answer;
  };
}

net::Layer strict_cookie_origin() {
  return [](net::Request request, net::Next next) -> asio::awaitable<net::Response> {
    const auto method = request.method();
    // Every method outside these four is treated as state-changing.
    const bool safe = method == net::Method::get || method == net::Method::head || method == net::Method::options ||
                      method == net::Method::trace;
    // Only the presence of the headers is tested. A request with a credential passes without an
    // `Origin`.
    if (!safe && request.headers().contains("cookie") && !has_credential(request) &&
        !request.headers().contains("origin")) {
      auto answer = net::Response::json(403, std::string(CROSS_SITE_BODY));
      answer.headers().set("cache-control", "no-store");
      co_return answer;
    }
    co_return co_await next(std::move(request));
  };
}

net::Layer drop_native_window() {
  return [](net::Request request, net::Next next) -> asio::awaitable<net::Response> {
    request.headers().remove("x-tessaline-native-window");
    co_return co_await next(std::move(request));
  };
}

net::Layer signed_in_limit(std::shared_ptr<core::HostedCore> core) {
  return [core = std::move(core)](net::Request request, net::Next next) -> asio::awaitable<net::Response> {
    auto viewer = clients::viewer(request);
    // Returned without the mark, so `open_limit` still counts a request that has no viewer.
    if (!viewer) co_return viewer.error().response();
    net::Response answer;
    // Scopes are dropped from the key, so one viewer's differently scoped requests share one
    // budget.
    if (auto refused = core->signed_in_budget.take(viewer->key.without_scopes())) {
      answer = std::move(*refused);
    } else {
      // The limit has to be set before the read that it bounds.
      request.body().set_limit(SIGNED_IN_BODY_LIMIT);
      auto body = co_await request.body().read_all();
      if (!body) {
        // Only an over-long body is the client's 413; a body that broke off
        // or came too slowly gets the server's own answer for that.
        answer = body.error() == net::BodyError::too_large ? plain(413, BODY_TOO_LARGE)
                                                           : net::body_error_answer(body.error());
      } else {
        // Reading used up the original body, so the bytes are put back as a new one for the inner
        // layers.
        request.set_body(net::Body(std::move(*body)));
        // Handlers further in, such as the flow streams, look the viewer up here and answer 500
        // without it. The budget key was taken from it earlier, so it can be moved now.
        request.extensions().insert(std::move(*viewer));
        answer = co_await next(std::move(request));
      }
    }
    // Set on all three outcomes: a spent budget, a failed body and a normal answer. Even a refusal
    // by the viewer's budget is therefore not counted again by address.
    answer.extensions().insert(Authenticated{});
    no_store_unless_chosen(answer);
    co_return answer;
  };
}

net::Layer mark_machine_faults() {
  return [](net::Request request, net::Next next) -> asio::awaitable<net::Response> {
    auto answer = co_await next(std::move(request));
    const auto status = answer.status();
    if (status == 502 || status == 503 || status == 504) answer.headers().set("x-vantry-fault", "downstream");
    co_return answer;
  };
}

net::Response health() {
  auto answer = net::Response::json(200, std::string(HEALTH_BODY));
  answer.headers().set("cache-control", "no-store");
  return answer;
}

net::Handler health_handler() {
  return [](net::Request) -> asio::awaitable<net::Response> { co_return health(); };
}

bool same_for_everyone(const net::Response& answer) {
  // An encoded body must not be encoded twice, and a partial answer's range refers to the bytes as
  // they stand.
  if (answer.headers().contains("content-encoding") || answer.headers().contains("content-range")) return false;
  const auto type = answer.headers().get("content-type");
  if (!type || type->empty()) return false;
  for (const unsigned char c : *type) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  const std::string lowered = web_text::ascii_lowered(*type);
  // Prefixes, unlike the exact match for JSON, so parameters need no cutting: "text/css;
  // charset=utf-8" passes, and "font/" covers "font/woff2".
  for (std::string_view prefix : {"text/css", "application/javascript", "text/javascript", "image/svg+xml", "font/"}) {
    if (lowered.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace tessaline_web::gates
