/*
 * Lets a link request through only when its Origin header names the host it was addressed to. The
 * layer tests the decoded path first and calls the origin check just for the link, so other
 * requests pass on untouched. The check returns the origin in a normal form, but the layer uses
 * only whether there is one; a failure ends the request with a JSON refusal and the later layers
 * never run.
 */
#include "tessaline_web/link/layers.hpp"

#include <utility>

#include "json/writer.hpp"
#include "tessaline_web/cache/viewer_key.hpp"
#include "tessaline_web/clients/failure.hpp"
#include "tessaline_web/clients/viewer.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "tessaline_web/finishing/secure.hpp"
#include "web_text/ascii.hpp"
#include "web_text/space.hpp"
#include "wq8_auth/credentials.hpp"
#include "wq8_auth/headers.hpp"

namespace tessaline_web::link {

namespace {

// The first comma-separated element, without surrounding white space.
std::string_view first_piece(std::string_view value) {
  const auto comma = value.find(',');
  std::string_view piece = comma == std::string_view::npos ? value : value.substr(0, comma);
  piece = web_text::trim_ows(piece);
  return piece;
}

}  // namespace

std::optional<std::string> same_origin(const net::Headers& headers) {
  const auto origin = headers.get("origin");
  if (!origin || !web_text::all_tab_or_visible_ascii(*origin)) return std::nullopt;
  const auto split = origin->find("://");
  if (split == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = origin->substr(0, split);
  const std::string_view host = origin->substr(split + 3);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  // What follows the scheme must be a bare host with an optional port; a path, query, fragment or
  // user part ends the check.
  if (host.empty() || host.find_first_of("/?#@") != std::string_view::npos) return std::nullopt;
  bool matched = false;
  // A forwarded host that does not match is not final: the request's own Host header may still
  // match below.
  if (const auto forwarded = headers.get("x-forwarded-host");
      forwarded && web_text::all_tab_or_visible_ascii(*forwarded)) {
    matched = web_text::ascii_iequals(first_piece(*forwarded), host);
  }
  if (!matched) {
    const auto own = headers.get("host");
    if (!own || !web_text::all_tab_or_visible_ascii(*own) || !web_text::ascii_iequals(first_piece(*own), host))
      return std::nullopt;
  }
  // Without a readable x-forwarded-proto the scheme is not compared, so http and https both pass.
  if (const auto proto = headers.get("x-forwarded-proto"); proto && web_text::all_tab_or_visible_ascii(*proto)) {
    if (!web_text::ascii_iequals(first_piece(*proto), scheme)) return std::nullopt;
  }
  std::string out(scheme);
  out += "://";
  out += web_text::ascii_lowered(host);
  return out;
}

// The literal pieces put no quotes around the three values, so append_escaped has to write them
// along with the escapes.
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
  // The suffix test finds the link under any mount; "/_hub/join" does not end in it and goes
  // straight to the next layer.
  return [](net::Request request, net::Next next) -> boost::asio::awaitable<net::Response> {
    // The decoded path, as the router routes it: "_hu%62" is the link too.
    if (request.decoded_path().text().ends_with("/_hub") && !same_origin(request.headers())) {
      co_return refusal(403,
                        "link_origin_refused",
                        "Live chats can only connect from this organization's own pages.",
                        "link_origin_refused; cause: the WebSocket Origin is missing or does not match the host; "
                        "fix: open the connection from a page on the same address");
    }
    co_return co_await next(std::move(request));
  };
}

}  // namespace tessaline_web::link
