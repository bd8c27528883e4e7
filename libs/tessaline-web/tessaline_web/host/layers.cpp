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
