#pragma once

// The client's own reading of an absolute http or https URL: just what a
// request needs (scheme, host, port, the path and query to send). Anything
// that could be sent ambiguously is refused: a user name or password, a
// percent-encoded or non-ASCII host, spaces or control characters.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/client_types.hpp"

namespace net {

struct ClientUrl {
  bool tls = false;        // https
  std::string host;        // lower-cased name, dotted IPv4, or IPv6 text without brackets
  bool ipv6 = false;       // host is an IPv6 literal
  std::uint16_t port = 0;  // explicit or the scheme's default
  std::string target;      // path and query as sent in origin form; "/" when empty

  std::string_view scheme() const { return tls ? "https" : "http"; }
  std::uint16_t default_port() const { return tls ? 443 : 80; }
  // host, bracketed when IPv6, with ":port" unless it is the default: the
  // Host header's value.
  std::string authority() const;
  // host (bracketed when IPv6) and always ":port": a CONNECT target.
  std::string host_port() const;
  // scheme://authority/target: the absolute form sent to an http proxy.
  std::string absolute() const;
};

// Reads an absolute http or https URL. A fragment is dropped. Failures are
// `invalid_request` and never quote the URL.
ClientResult<ClientUrl> parse_client_url(std::string_view text);

// The length of the URL's origin: its scheme, "//" and authority, up to the
// first "/", "?" or "#" after them (the whole text when there is none). 0
// when the text does not begin "scheme://". The rest is the URL's target:
// `parse_client_url` of the whole text reads the same as of the origin with
// `parse_client_target` of the rest, which lets a caller read an origin once
// for many calls.
std::size_t client_url_origin_length(std::string_view text);

// Reads what follows a URL's origin into the path and query to send: a
// fragment is dropped, an empty path is "/", and a byte that would have to be
// percent-encoded is refused (`invalid_request`, never quoting the URL).
ClientResult<std::string> parse_client_target(std::string_view rest);

// Whether `host` (without brackets) is an IPv4 or IPv6 address literal.
bool is_ip_literal(std::string_view host);

// Whether `host` (brackets allowed) names this computer: an IPv4 address in
// 127.0.0.0/8, the IPv6 address ::1 (also written as an IPv4-mapped
// 127.x.y.z), or the name "localhost" (any letter case, a trailing dot
// allowed, and any name under "localhost.").
bool is_loopback_host(std::string_view host);

// Whether `host` (brackets allowed) is an address literal of the loopback
// interface in its plain written form: an IPv4 address in dotted decimal in
// 127.0.0.0/8, or the IPv6 address ::1. Unlike `is_loopback_host`, no name,
// no other IPv4 spelling, no unspecified or IPv4-mapped address.
bool is_loopback_literal(std::string_view host);

}  // namespace net
