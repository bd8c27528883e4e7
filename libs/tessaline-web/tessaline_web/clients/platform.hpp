#pragma once

// The platform clients: the four clients through which the hosted core
// talks to the platform's auth service, each with its own copy of one
// `Registry` (one base address, one shared HTTP client and pool, one answer
// byte limit). `registry_clients` makes them once, when the hosted core is
// made; nothing in them changes afterwards and any task may use them.
//
// - `MachineDirectory` (directory.hpp): machine records and lists, grants,
//   members, grant writes.
// - `RouteLookup`: a machine's tunnel route, asked with the route-service
//   credential and the machine pass.
// - `PassMinter`: machine passes, minted on the viewer's behalf.
// - `BrandLookup`: an organisation's branding record.
//
// The three below only send their request and read its answer by the
// registry's rules; what is cached, held off or checked around them is the
// hosted core's.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "tessaline_web/clients/directory.hpp"
#include "tessaline_web/clients/records.hpp"
#include "tessaline_web/clients/registry.hpp"

namespace tessaline_web::clients {

class RouteLookup {
 public:
  RouteLookup(Registry registry, std::string route_credential)
      : registry_(std::move(registry)), route_credential_(std::move(route_credential)) {}

  const Registry& registry() const { return registry_; }
  // The bearer credential of route lookups; also masked out of names the
  // machine list shows.
  const std::string& route_credential() const { return route_credential_; }

  // GET /v1/tessaline-instances/{machine}/route with `Authorization:
  // Bearer` and the route-service credential (never the viewer's, no
  // x-org-id) and `X-Tessaline-Pass` with the pass token. Either value
  // holding a byte below 0x20 other than tab, or 0x7F, ends with `Config`
  // ("route-service Authorization header", "X-Tessaline-Pass header")
  // before anything is sent. The answer is read by the registry's rules,
  // `Busy` as `Unavailable`; the route has no ready base and no local port.
  asio::awaitable<std::expected<TunnelRoute, Failure>> lookup(Uuid machine, std::string pass_token) const;

 private:
  Registry registry_;
  std::string route_credential_;
};

class PassMinter {
 public:
  explicit PassMinter(Registry registry) : registry_(std::move(registry)) {}

  const Registry& registry() const { return registry_; }

  // POST /v1/tessaline-instances/{machine}/access-token with "{}" on the
  // viewer's behalf: the pass as it came, a failure, or `Busy` with the
  // registry's wait.
  asio::awaitable<Answered<Pass>> mint(Uuid machine, Viewer viewer) const;

 private:
  Registry registry_;
};

class BrandLookup {
 public:
  explicit BrandLookup(Registry registry) : registry_(std::move(registry)) {}

  const Registry& registry() const { return registry_; }

  // GET /v1/orgs/{org}/branding on the viewer's behalf, within `within` (or
  // the client's limit when that is shorter): the `branding` value (null
  // when the answer has none) or a failure; `Busy` is `Unavailable`.
  asio::awaitable<std::expected<json::Value, Failure>> get(Uuid org, Viewer viewer,
                                                           std::chrono::steady_clock::duration within) const;

 private:
  Registry registry_;
};

struct PlatformClients {
  MachineDirectory directory;
  RouteLookup routes;
  PassMinter passes;
  BrandLookup brands;
};

// Every trailing "/" removed from the base address; one `Registry` of it,
// the client and the limit; a copy for each client.
PlatformClients registry_clients(std::string_view base, HttpClient client, std::size_t limit,
                                 std::string route_credential);

// Whether a text may stand as an HTTP header value: no byte below 0x20
// other than tab, and no 0x7F.
bool valid_header_value(std::string_view value);

}  // namespace tessaline_web::clients
