#pragma once

// `TunnelClient`: turns a machine's route and pass into the machine's port
// (an `HttpPort` on the machine's contract endpoint) or into the address of
// its Talk WebSocket, and names this web host to the machines with its hub
// id. One per hosted core; read-only after it is made.
//
// The route decides the base address: a ready base (the hosted door) as it
// is; else a loopback port, "http://127.0.0.1:{port}", over the tunnel
// client's own `direct` client (no proxy); else "https://{slug}.{domain}"
// with the route's ingress key as the port's key. The pass token is the
// bearer credential. Calls that leave for this Mac or a ready base write
// one INFO line "machine call" under `tessaline_web::machine_calls`.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "web_text/web_url.hpp"
#include "tessaline_web/clients/failure.hpp"
#include "tessaline_web/clients/records.hpp"
#include "tessaline_web/clients/registry.hpp"

namespace tessaline_web::clients {

using tessaline_ui_contract::http::HttpPort;

class TunnelClient {
 public:
  // Draws the hub id ("hub-" and a random version-4 UUID as 32 lower-case
  // hex digits) and builds `direct`: the shared client's executor and
  // clock, the same time limits, no proxy.
  static TunnelClient create(HttpClient shared, std::string domain, std::size_t limit);

  // The same client with `direct` in place of the one it made for itself
  // (the hosted core's machine client, made from its configuration).
  TunnelClient with_direct(HttpClient direct) && {
    direct_ = std::move(direct);
    return std::move(*this);
  }

  // The machine's port: the base address the route chooses, the pass token
  // as its credential, the ingress key for a tunnel route (no key
  // otherwise), and the hub id as its connection label. A tunnel slug that
  // is not 1 to 63 ASCII letters, digits and "-" (no "-" first or last) is
  // the `config` error naming "machine tunnel address"; the port's own
  // refusals are answered unchanged.
  tessaline_ui_contract::Result<HttpPort> port(const TunnelRoute& route, const Pass& pass) const;

  // The Talk WebSocket address of a session: "ws" or "wss" (after the base
  // address's http or https), then the contract's Talk operation
  // ("/ui-data/v1/live/talk?channel=...") or the older path
  // ("/api/sessions/{channel}/talk"), then "k" with the ingress key through
  // the tunnel. A ready base answers `NotReachable`; a bad slug or an
  // address that does not parse, `Unavailable`.
  std::expected<web_text::web_url::Url, Failure> talk_url(const TunnelRoute& route, std::string_view channel,
                                                          bool contract_talk) const;

  const std::string& domain() const { return domain_; }
  const std::string& hub() const { return hub_; }
  const HttpClient& shared() const { return shared_; }
  const HttpClient& direct() const { return direct_; }
  std::size_t limit() const { return limit_; }

 private:
  TunnelClient() = default;

  std::string domain_;
  std::string hub_;
  HttpClient shared_;
  HttpClient direct_;
  std::size_t limit_ = ANSWER_LIMIT;
};

// The log target of the "machine call" lines.
inline constexpr std::string_view MACHINE_CALLS_TARGET = "tessaline_web::machine_calls";

// Writes the "machine call" line for a call that leaves for this Mac
// (`to` "127.0.0.1:{port}") or a ready base (`to` its host, and ":" and the
// port when the address names one); nothing for a tunnel route or a ready
// base that does not parse or has no host.
void log_desktop_call(const TunnelRoute& route, std::string_view purpose);

// Whether a tunnel slug is 1 to 63 ASCII letters, digits and "-", with no
// "-" first or last.
bool valid_tunnel_slug(std::string_view slug);

// The hub id of a fresh random draw. Throws std::system_error when the
// system's random source gives no bytes.
std::string draw_hub_id();

}  // namespace tessaline_web::clients
