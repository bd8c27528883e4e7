#include "tessaline_web/host/layers.hpp"

#include <utility>

#include "json/writer.hpp"
#include "tessaline_web/cache/viewer_key.hpp"
#include "tessaline_web/clients/failure.hpp"
#include "tessaline_web/clients/viewer.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "tessaline_web/host/secure.hpp"
#include "web_text/ascii.hpp"
#include "wq8_auth/credentials.hpp"
#include "wq8_auth/headers.hpp"

namespace tessaline_web {
namespace {

namespace asio = boost::asio;

class RequestHeaders final : public wq8_auth::HeaderView {
 public:
  explicit RequestHeaders(const net::Headers& headers) : headers_(headers) {}
  std::vector<std::string_view> values(std::string_view name) const override { return headers_.get_all(name); }
  std::optional<std::string_view> first(std::string_view name) const override { return headers_.get(name); }

 private:
  const net::Headers& headers_;
};

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool has_credential(const net::Request& request) {
  return wq8_auth::extract_token(RequestHeaders(request.headers())).has_value();
}

bool safe_method(net::Method method) {
  return method == net::Method::get || method == net::Method::head || method == net::Method::options ||
         method == net::Method::trace;
}

}  // namespace

std::optional<std::string> client_address(const net::Request& request) {
  // Sound only behind the desktop guard, which removes x-forwarded-for
  // before the router: a client elsewhere could name any address here and
  // spread its requests over budgets of its own choosing.
  if (const auto forwarded = request.header("x-forwarded-for")) {
    const auto comma = forwarded->rfind(',');
    const auto last = trim(comma == std::string_view::npos ? *forwarded : forwarded->substr(comma + 1));
    if (!last.empty()) return std::string(last);
  }
  if (request.peer()) return request.peer()->address;
  return std::nullopt;
}

void no_store_unless_chosen(net::Response& answer) {
  if (answer.extensions().contains<accounts::CacheChosen>()) return;
  answer.headers().set("cache-control", "no-store");
}

net::Layer open_limit(std::shared_ptr<HostedCore> core) {
  return [core = std::move(core)](net::Request request, net::Next next) -> asio::awaitable<net::Response> {
    const auto address = client_address(request);
    const auto ip = address ? cache::IpAddress::parse(*address) : std::nullopt;
    if (!ip) {
      auto refused = net::Response::text(400, std::string(UNKNOWN_CLIENT_TEXT));
      refused.headers().set("cache-control", "no-store");
      co_return refused;
    }
    if (!has_credential(request) && !request.headers().contains("cookie")) {
      cache::ViewerKey key;
      key.who = cache::Who::address(*ip);
      if (auto refused = core->open_budget.take(std::move(key))) co_return std::move(*refused);
    }
    auto answer = co_await next(std::move(request));
    no_store_unless_chosen(answer);
    co_return answer;
  };
}

net::Layer strict_cookie_origin() {
  return [](net::Request request, net::Next next) -> asio::awaitable<net::Response> {
    if (!safe_method(request.method()) && request.headers().contains("cookie") && !has_credential(request) &&
        !request.headers().contains("origin")) {
      std::string body = R"({"error":{"code":"CROSS_SITE_REQUEST","message":)";
      json::append_escaped(body, CROSS_SITE_MESSAGE);
      body += "}}";
      auto refused = net::Response::json(403, std::move(body));
      refused.headers().set("cache-control", "no-store");
      co_return refused;
    }
    co_return co_await next(std::move(request));
  };
}

net::Layer signed_in_limit(std::shared_ptr<HostedCore> core) {
  return [core = std::move(core)](net::Request request, net::Next next) -> asio::awaitable<net::Response> {
    auto viewer = tessaline_web::viewer(request);
    if (!viewer) co_return viewer.error().response();
    if (auto refused = core->signed_in_budget.take(viewer->key.without_scopes())) co_return std::move(*refused);
    request.body().set_limit(REQUEST_BODY_LIMIT);
    auto body = co_await request.body().read_all();
    if (!body) {
      if (body.error() == net::BodyError::too_large) {
        auto refused = net::Response::text(413, std::string(BODY_TOO_LARGE_TEXT));
        refused.headers().set("cache-control", "no-store");
        co_return refused;
      }
      co_return net::body_error_answer(body.error());
    }
    net::Body whole(std::move(*body));
    whole.set_limit(REQUEST_BODY_LIMIT);
    request.set_body(std::move(whole));
    request.extensions().insert(std::move(*viewer));
    auto answer = co_await next(std::move(request));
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

bool same_for_everyone(const net::Response& answer) {
  if (answer.headers().contains("content-encoding") || answer.headers().contains("content-range")) return false;
  const auto type = answer.header("content-type");
  if (!type) return false;
  for (std::string_view prefix : {"text/css", "text/javascript", "application/javascript", "image/svg+xml", "font/"}) {
    if (type->size() >= prefix.size() && web_text::ascii_iequals(type->substr(0, prefix.size()), prefix)) return true;
  }
  return false;
}

asio::awaitable<net::Response> health(net::Request) {
  auto answer = net::Response::json(200, R"({"name":"tessaline-web","status":"ok","version":"0.9.59"})");
  answer.headers().set("cache-control", "no-store");
  co_return answer;
}

}  // namespace tessaline_web

namespace tessaline_web::link {

std::optional<std::string> same_origin(const net::Headers& headers) {
  const auto origin = headers.get("origin");
  if (!origin) return std::nullopt;
  std::string_view scheme;
  if (origin->starts_with("http://")) {
    scheme = "http";
  } else if (origin->starts_with("https://")) {
    scheme = "https";
  } else {
    return std::nullopt;
  }
  const auto host = origin->substr(scheme.size() + 3);
  if (host.empty() || host.find_first_of("/?#@") != std::string_view::npos) return std::nullopt;
  auto first_piece = [](std::string_view value) {
    const auto comma = value.find(',');
    std::string_view piece = comma == std::string_view::npos ? value : value.substr(0, comma);
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
    return piece;
  };
  auto own = headers.get("x-forwarded-host");
  if (!own) own = headers.get("host");
  if (!own || !web_text::ascii_iequals(first_piece(*own), host)) return std::nullopt;
  if (const auto proto = headers.get("x-forwarded-proto")) {
    bool visible = true;
    for (unsigned char c : *proto) visible = visible && c > 0x20 && c < 0x7f;
    if (visible && !web_text::ascii_iequals(first_piece(*proto), scheme)) return std::nullopt;
  }
  std::string out(*origin, 0, scheme.size() + 3);
  for (char c : host) out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  return out;
}

net::Response refusal(std::uint16_t status, std::string_view code, std::string_view sentence, std::string_view agent) {
  std::string body = R"({"error":{"code":)";
  json::append_escaped(body, code);
  body += R"(,"details":)";
  json::append_escaped(body, agent);
  body += R"(,"message":)";
  json::append_escaped(body, sentence);
  body += "}}";
  auto answer = net::Response::json(status, std::move(body));
  answer.headers().set("cache-control", "no-store");
  return answer;
}

net::Layer origin_layer() {
  return [](net::Request request, net::Next next) -> boost::asio::awaitable<net::Response> {
    if (request.path().ends_with("/_hub") && !same_origin(request.headers())) {
      co_return refusal(403,
                        "link_origin_refused",
                        "Live chats can only connect from this organization's own pages.",
                        "link_origin_refused; cause: the WebSocket Origin is not this host; fix: open the page from "
                        "this host");
    }
    co_return co_await next(std::move(request));
  };
}

}  // namespace tessaline_web::link

namespace tessaline_web::socket {
namespace {

// `/{id}/api/sessions/{channel}/talk` under the mount.
bool talk_path(std::string_view path, std::string_view mount) {
  if (!path.starts_with(mount) || !path.substr(mount.size()).starts_with("/")) return false;
  std::string_view rest = path.substr(mount.size() + 1);
  std::vector<std::string_view> segments;
  while (true) {
    const auto slash = rest.find('/');
    segments.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return segments.size() == 5 && !segments[0].empty() && segments[1] == "api" && segments[2] == "sessions" &&
         !segments[3].empty() && segments[4] == "talk";
}

}  // namespace

net::Layer origin_layer(std::string mount) {
  return [mount = std::move(mount)](net::Request request, net::Next next) -> boost::asio::awaitable<net::Response> {
    if (talk_path(request.path(), mount) && !link::same_origin(request.headers())) {
      co_return link::refusal(403,
                              "talk_origin_refused",
                              "Talk can only be opened from this org's own Tessaline pages.",
                              "talk_origin_refused; cause: the WebSocket Origin is not this organisation's host; fix: "
                              "open Talk from the organisation's own page");
    }
    co_return co_await next(std::move(request));
  };
}

}  // namespace tessaline_web::socket
