#pragma once

// Which proxy, if any, a request goes through. The settings come from the
// usual environment variables (`http_proxy`, `https_proxy`, `all_proxy`,
// `no_proxy`, in any letter case) or are given directly; tests always give
// them. A host that names this computer never goes through a proxy, whatever
// the settings say: a credential meant for a local daemon stays local.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "net/client_types.hpp"

namespace net {

struct ClientUrl;

struct ProxySettings {
  std::string http;      // proxy for http:// requests
  std::string https;     // proxy for https:// requests
  std::string all;       // proxy for either when the scheme's own is empty
  std::string no_proxy;  // hosts reached directly

  // Reads the process environment.
  static ProxySettings from_environment();
  // Reads a list of variables as the environment would hold them. A name
  // matches without regard to letter case; the all-lower-case spelling wins
  // over others, then the all-upper-case one. Empty values count as unset.
  static ProxySettings from_variables(std::span<const std::pair<std::string, std::string>> variables);
};

// A proxy that a request goes through: an HTTP proxy reached over plain TCP.
struct ProxyServer {
  std::string host;  // lower-case name or IP text, without brackets
  bool ipv6 = false;
  std::uint16_t port = 0;
  // "Basic ..." when the proxy's URL carried a user name; sent as
  // Proxy-Authorization and never logged.
  std::string authorization;

  // Tells pools apart: host, port and credential.
  std::string pool_key() const;
};

// Reads a proxy URL: "http://[user[:password]@]host[:port]" (port 80 by
// default) or "host[:port]" (port 1080 by default, as curl reads it). Other
// schemes (https, socks) are refused with `proxy`.
ClientResult<ProxyServer> parse_proxy(std::string_view text);

// Whether `host` (lower case, no brackets) on `port` is listed in a
// `no_proxy` value: "*" lists every host; an entry lists its own name and
// every name under it (a leading "." or "*." is allowed), an IP address or
// an address range in CIDR form ("10.0.0.0/8", "fd00::/8"); an entry may end
// in ":port" to list that port alone.
bool no_proxy_lists(std::string_view no_proxy, std::string_view host, std::uint16_t port);

// The proxy a request to `url` goes through, or nothing to go direct.
// Loopback hosts always go direct. A proxy setting that cannot be used is a
// `proxy` failure rather than a silent direct connection.
ClientResult<std::optional<ProxyServer>> proxy_for(const ProxySettings& settings, const ClientUrl& url);

}  // namespace net
