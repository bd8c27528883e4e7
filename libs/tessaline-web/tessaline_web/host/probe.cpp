/*
 * Asks a machine's daemon for its version and answers with one line of text. probe takes the
 * viewer and the id from the request and opens the machine, read_info fetches the body over the
 * local port or the tunnel, and probe_version picks out the version and masks it. Each step can
 * end the request early: a failure is turned into its response at once and the later steps do not
 * run.
 */
#include "tessaline_web/host/probe.hpp"

#include <vector>

#include "json/record.hpp"
#include "json/secret_mask.hpp"
#include "json/value.hpp"
#include "net/client.hpp"
#include "net/client_url.hpp"
#include "tessaline_web/clients/registry.hpp"
#include "tessaline_web/clients/tunnel.hpp"
#include "tessaline_web/clients/viewer.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "tessaline_web/core/open.hpp"
#include "web_text/utf8.hpp"
#include "web_text/percent.hpp"

namespace tessaline_web::host {

namespace {

namespace asio = boost::asio;
using clients::Failure;

// A slug of the probe's own address: 1 to 63 ASCII letters, digits and "-".
bool slug_usable(std::string_view slug) {
  // The slug becomes one label of a host name, which DNS limits to 63 characters. Refusing dots,
  // slashes and the like keeps it from changing which host the URL names.
  if (slug.empty() || slug.size() > 63) return false;
  for (unsigned char c : slug) {
    if (!(std::isalnum(c) || c == '-')) return false;
  }
  return true;
}

std::string form_encoded(std::string_view text) { return web_text::form_encoded(text); }

// The daemon's `/api/info` body, or why it could not be read.
asio::awaitable<std::expected<std::string, Failure>> read_info(const core::HostedCore& core,
                                                               const access::MachineAccess& reached) {
  const clients::TunnelRoute& route = reached.route;
  if (route.ready_base) co_return std::unexpected(Failure(Failure::NotReachable));
  clients::log_desktop_call(route, "read");
  constexpr std::string_view path = "/api/info";
  // The path is glued to a host and may be followed by "?k=", so it must begin with exactly one
  // slash and hold no query or fragment of its own.
  if (!path.starts_with('/') || path.starts_with("//") || path.find_first_of("?#") != std::string_view::npos) {
    co_return std::unexpected(Failure(Failure::Unavailable));
  }
  std::string url;
  const clients::HttpClient* client = nullptr;
  // A local port wins over the tunnel. That URL is plain HTTP to loopback and carries no ingress
  // key; the tunnel URL needs a usable slug and the key, form-encoded because it stands in the
  // query.
  if (route.local_port) {
    url = "http://127.0.0.1:" + std::to_string(*route.local_port) + std::string(path);
    client = &core.tunnel.direct();
  } else {
    if (!slug_usable(route.tunnel_slug)) co_return std::unexpected(Failure(Failure::Unavailable));
    url = "https://" + route.tunnel_slug + "." + core.tunnel.domain() + std::string(path) +
          "?k=" + form_encoded(route.ingress_key);
    client = &core.tunnel.shared();
  }
  if (!net::parse_client_url(url)) co_return std::unexpected(Failure(Failure::Unavailable));

  net::ClientRequest request;
  request.method = "GET";
  request.url = std::move(url);
  request.headers.add("Authorization", "Bearer " + reached.pass.token, true);
  request.deadline = client->deadline();
  auto sent = co_await client->http->send(std::move(request));
  if (!sent) {
    co_return std::unexpected(
        Failure(sent.error().kind == net::ClientErrorKind::timeout ? Failure::Slow : Failure::Unavailable));
  }
  const unsigned status = sent->status;
  clients::Reply reply{std::move(*sent), client->deadline()};
  // The body is read before the status is looked at, since a 503 is told apart by its text. A body
  // that cannot be read therefore decides the failure, whatever the status was.
  auto body = co_await clients::bounded(reply, core.tunnel.limit());
  if (!body) co_return std::unexpected(std::move(body.error()));
  if (status >= 200 && status <= 299) co_return std::move(*body);
  if (status == 401 || status == 403) co_return std::unexpected(Failure(Failure::Refused));
  if (status == 503) {
    // The body may hold invalid UTF-8, so it is repaired before the search. A 503 with this marker
    // means Offline, any other 503 Unavailable.
    const bool tunnel_down = web_text::utf8_with_replacement(*body).find("TUNNEL_NOT_CONNECTED") != std::string::npos;
    co_return std::unexpected(Failure(tunnel_down ? Failure::Offline : Failure::Unavailable));
  }
  if (status == 504) co_return std::unexpected(Failure(Failure::Slow));
  co_return std::unexpected(Failure(Failure::Unavailable));
}

}  // namespace

// Only a body that is not JSON gives none: {"version":"1.2\n3"} gives "1.2 3", while [] and
// {"version":7} both give "unknown".
std::optional<std::string> probe_version(std::string_view body, const json::SecretMask& secrets) {
  auto value = json::value_of_text(body);
  if (!value) return std::nullopt;
  std::string version = "unknown";
  if (value->as_object()) {
    if (const json::Value* member = value->find("version"); member && member->as_string()) {
      version = *member->as_string();
    }
  }
  // Masking comes before the line breaks are replaced, so the secrets are compared with the text
  // as the daemon sent it.
  version = secrets.text(version);
  for (char& c : version) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return version;
}

asio::awaitable<net::Response> probe(std::shared_ptr<core::HostedCore> core, net::Request request) {
  const auto id = request.find_param("id");
  const auto* found = request.extensions().get<clients::Viewer>();
  // The viewer is put on the request by the layers around the routes; without one the handler
  // cannot act for anybody, so this is a 500 and not a refusal.
  if (!core || !found) co_return net::Response::text(500, "The probe is missing a part of its request.\n");
  if (!id) co_return net::Response::text(400, "The machine address cannot be read.\n");
  const clients::Viewer viewer = *found;

  const auto parsed = clients::parse_any_uuid(*id);
  if (!parsed) co_return Failure(Failure::NotFound).response();
  const clients::Uuid machine = *parsed;

  // The probe reads the daemon over its own request, so no port is made.
  auto opened =
      co_await core::open_machine(core, viewer, machine, {.budget = viewer.key.for_machine(machine), .port = false});
  if (!opened) {
    // The error holds either a finished answer or a failure. The failure is dereferenced
    // unchecked, so open_machine must set one of the two.
    if (opened.error().answer) co_return std::move(*opened.error().answer);
    co_return opened.error().failure->response();
  }

  auto body = co_await read_info(*core, opened->reached);
  if (!body) co_return body.error().response();

  const auto version = probe_version(*body, opened->secrets);
  if (!version) co_return Failure(Failure::Unavailable).response();
  co_return net::Response::with_body(200, "text/plain; charset=utf-8", "Version: " + *version + "\n");
}

}  // namespace tessaline_web::host
