/*
 * Turns a route to a machine into a port for page and stream calls or into a Talk WebSocket
 * address. Both paths log the call first, then settle the base address through `chosen_base`; a
 * ready base skips that step in `port` and ends `talk_url` at once. `create` has to run first: it
 * draws the hub id and sets up the two HTTP clients that `port` picks between.
 */
#include "tessaline_web/clients/tunnel.hpp"

#include <system_error>

#include "tessaline_ui_contract/http/http_port.hpp"
#include "json/query.hpp"
#include "web_text/url_host.hpp"
#include "log_text/log.hpp"
#include "web_text/percent.hpp"
#include "web_text/hex.hpp"
#include "web_text/random.hpp"

namespace tessaline_web::clients {

namespace {

namespace web_url = web_text::web_url;
namespace url_host = web_text::url_host;

constexpr std::string_view TUNNEL_ADDRESS = "machine tunnel address";

// Plain ranges keep the test to ASCII whatever the locale, and a negative char simply fails, where
// std::isalnum would be undefined.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The base address of a route that is not a ready base: the loopback
// port's, or the tunnel's; none for a bad slug.
std::optional<std::string> chosen_base(const TunnelRoute& route, std::string_view domain) {
  // A local port wins over the slug, which is then not checked.
  if (route.local_port) return "http://127.0.0.1:" + std::to_string(*route.local_port);
  if (!valid_tunnel_slug(route.tunnel_slug)) return std::nullopt;
  return "https://" + route.tunnel_slug + "." + std::string(domain);
}

// One path segment, percent-encoded: the path set of the URL Standard and
// "/", "%" and "\"; a segment of "." or ".." is written with its dots
// encoded, so that it stays a segment and is not resolved away.
std::string path_segment(std::string_view text) {
  std::string out;
  if (text == "." || text == "..") {
    for (std::size_t i = 0; i < text.size(); ++i) out += "%2E";
    return out;
  }
  for (char c : text) {
    // A raw "/" would split the segment and a raw "%" could be read as the start of an escape:
    // "a/b%" becomes "a%2Fb%25".
    if (c == '/' || c == '%' || c == '\\') {
      web_text::append_percent_escape(out, static_cast<unsigned char>(c));
    } else {
      url_host::percent_encode_append(out, std::string_view(&c, 1), url_host::EncodeSet::path);
    }
  }
  return out;
}

std::string form_pair(std::string_view name, std::string_view value) {
  std::string out;
  json::append_form_encoded(out, name);
  out.push_back('=');
  json::append_form_encoded(out, value);
  return out;
}

}  // namespace

bool valid_tunnel_slug(std::string_view slug) {
  // The empty test comes first because front() and back() need a character. 63 is the longest
  // label DNS allows, and as the loop refuses dots, the slug stays one label of the host name.
  if (slug.empty() || slug.size() > 63 || slug.front() == '-' || slug.back() == '-') return false;
  for (char c : slug) {
    if (!ascii_alnum(c) && c != '-') return false;
  }
  return true;
}

std::string draw_hub_id() {
  // Without the system's random source there is no hub id: a predictable
  // one would let another desktop's tunnels be taken for this one's.
  const auto id = web_text::random_uuid();
  if (!id) throw std::system_error(id.error(), "no random bytes for the hub id");
  return "hub-" + web_text::lower_hex(id->data(), id->size());
}

TunnelClient TunnelClient::create(HttpClient shared, std::string domain, std::size_t limit) {
  TunnelClient out;
  out.domain_ = std::move(domain);
  out.hub_ = draw_hub_id();
  // This copy stands when the shared client has no `http` to take an executor and clock from. The
  // parameter is moved into `shared_` last because these lines still read it.
  out.direct_ = shared;
  if (shared.http) {
    out.direct_ =
        HttpClient::make(shared.http->executor(), shared.http->clock(), shared.request_time, net::ProxySettings{});
  }
  out.shared_ = std::move(shared);
  out.limit_ = limit;
  return out;
}

tessaline_ui_contract::Result<HttpPort> TunnelClient::port(const TunnelRoute& route, const Pass& pass) const {
  log_desktop_call(route, "page or stream");
  std::string base;
  if (route.ready_base) {
    base = *route.ready_base;
  } else if (auto chosen = chosen_base(route, domain_)) {
    base = std::move(*chosen);
  } else {
    return std::unexpected(tessaline_ui_contract::PortError::config(TUNNEL_ADDRESS));
  }
  const HttpClient& client = route.local_port ? direct_ : shared_;
  const bool tunnel = !route.ready_base && !route.local_port;
  // The ingress key goes with tunnel calls alone; one set on a loopback or ready-base route is not
  // passed on.
  const std::string_view key = tunnel ? std::string_view(route.ingress_key) : std::string_view();
  auto made = HttpPort::with_client(client.http, base, pass.token, key);
  if (!made) return std::unexpected(std::move(made.error()));
  return HttpPort::with_connection(std::move(*made), hub_);
}

std::expected<web_text::web_url::Url, Failure> TunnelClient::talk_url(const TunnelRoute& route,
                                                                      std::string_view channel,
                                                                      bool contract_talk) const {
  log_desktop_call(route, "talk");
  // This must come before `chosen_base`, which does not look at the ready base and would choose a
  // loopback or tunnel address instead.
  if (route.ready_base) return std::unexpected(Failure(Failure::NotReachable));
  auto base = chosen_base(route, domain_);
  if (!base) return std::unexpected(Failure(Failure::Unavailable));
  auto url = web_url::parse(*base + "/ui-data/v1/live/talk");
  if (!url || url->host == std::nullopt) return std::unexpected(Failure(Failure::Unavailable));
  if (url->scheme == "https") {
    url->scheme = "wss";
  } else if (url->scheme == "http") {
    url->scheme = "ws";
  } else {
    return std::unexpected(Failure(Failure::Unavailable));
  }
  std::string query;
  if (contract_talk) {
    query = form_pair("channel", channel);
  } else {
    url->path = std::vector<std::string>{"api", "sessions", path_segment(channel), "talk"};
  }
  // Ready bases were turned away above, so no local port means the tunnel. Channel "c1" and key
  // "k1" give "channel=c1&k=k1" on the contract path and "k=k1" on the older one.
  if (!route.local_port) {
    if (!query.empty()) query.push_back('&');
    query += form_pair("k", route.ingress_key);
  }
  // A loopback call on the older path has no pairs, so its query is left as parsed.
  if (!query.empty()) url->query = std::move(query);
  return std::move(*url);
}

void log_desktop_call(const TunnelRoute& route, std::string_view purpose) {
  std::string to;
  if (route.ready_base) {
    const auto url = web_url::parse(*route.ready_base);
    if (!url || !url->host) return;
    const std::string host = url_host::serialize(*url->host);
    if (host.empty()) return;
    to = host;
    if (url->port) to += ":" + std::to_string(*url->port);
  } else if (route.local_port) {
    to = "127.0.0.1:" + std::to_string(*route.local_port);
  } else {
    return;
  }
  log_text::info(MACHINE_CALLS_TARGET, "machine call", {{"call", purpose}, {"to", to}});
}

}  // namespace tessaline_web::clients
