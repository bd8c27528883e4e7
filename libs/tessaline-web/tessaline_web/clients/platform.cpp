/*
 * Asks the platform for machine routes, passes and branding. Each call builds a request, sends it
 * through its `Registry`, turns a missing status into a failure and reads the answer as a record.
 * Route and branding calls fold `Busy` into `Unavailable`, while minting hands it on with its
 * wait. The calls are coroutines that use the client's members after suspending, so the client
 * must outlive them.
 */
#include "tessaline_web/clients/platform.hpp"

namespace tessaline_web::clients {

// Bytes are taken as unsigned: as a signed char, 0xC3 would be negative and count as below 0x20.
// So UTF-8 text and a tab pass, while a line feed (0x0A), which would end the header line early,
// does not.
bool valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

asio::awaitable<std::expected<TunnelRoute, Failure>> RouteLookup::lookup(Uuid machine, std::string pass_token) const {
  const std::string authorization = "Bearer " + route_credential_;
  if (!valid_header_value(authorization)) {
    co_return std::unexpected(Failure::config("route-service Authorization header"));
  }
  if (!valid_header_value(pass_token)) co_return std::unexpected(Failure::config("X-Tessaline-Pass header"));

  net::ClientRequest request;
  request.method = "GET";
  request.url = registry_.base + "/v1/tessaline-instances/" + id_text(machine) + "/route";
  request.headers.add("Authorization", authorization, true);
  request.headers.add("X-Tessaline-Pass", std::move(pass_token), true);
  auto sent = co_await registry_.send(std::move(request));
  if (!sent) co_return std::unexpected(no_status_failure(sent.error()));
  auto answered = co_await registry_.answer<RouteAnswer>(std::move(*sent));
  auto read = busy_unavailable(std::move(answered));
  if (!read) co_return std::unexpected(std::move(read.error()));
  co_return read->route();
}

asio::awaitable<Answered<Pass>> PassMinter::mint(Uuid machine, Viewer viewer) const {
  net::ClientRequest request =
      registry_.viewer("POST", "/v1/tessaline-instances/" + id_text(machine) + "/access-token", viewer);
  request.headers.set("content-type", "application/json");
  request.body = "{}";
  auto sent = co_await registry_.send(std::move(request));
  if (!sent) co_return no_status_failure(sent.error());
  co_return co_await registry_.answer<Pass>(std::move(*sent));
}

asio::awaitable<std::expected<json::Value, Failure>> BrandLookup::get(
    Uuid org, Viewer viewer, std::chrono::steady_clock::duration within) const {
  net::ClientRequest request = registry_.viewer("GET", "/v1/orgs/" + id_text(org) + "/branding", viewer);
  auto sent = co_await registry_.send(std::move(request), within);
  if (!sent) co_return std::unexpected(no_status_failure(sent.error()));
  auto answered = co_await registry_.answer<BrandingAnswer>(std::move(*sent));
  auto read = busy_unavailable(std::move(answered));
  if (!read) co_return std::unexpected(std::move(read.error()));
  // An answer without the `branding` key still counts as a success and gives an empty JSON value.
  co_return std::move(read->branding).value_or(json::Value{});
}

// Request paths begin with "/", so a slash left on the base would be doubled: "base//" becomes
// "base". The four registry copies share one HTTP client through its shared pointer.
PlatformClients registry_clients(std::string_view base, HttpClient client, std::size_t limit,
                                 std::string route_credential) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  const Registry registry{std::string(base), std::move(client), limit};
  return PlatformClients{MachineDirectory(registry),
                         RouteLookup(registry, std::move(route_credential)),
                         PassMinter(registry),
                         BrandLookup(registry)};
}

}  // namespace tessaline_web::clients
