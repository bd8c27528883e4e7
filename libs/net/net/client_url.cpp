/*
 * Splits an absolute URL into the parts a request is built from, puts those parts together again
 * in the forms requests need, and tells whether a host is an address or this computer. Parsing
 * goes left to right, scheme, authority, port, then target, and stops at the first failure, so a
 * returned URL has passed every check. The target step is a function of its own, so a caller that
 * already holds the origin can run it alone. Nothing here keeps state or looks a name up.
 */
#include "net/client_url.hpp"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <cstring>

#include "web_text/ascii.hpp"

namespace net {

namespace {

// Every caller in these functions passes a fixed text, which keeps all parts of the URL out of the
// error.
ClientError invalid(std::string what) { return ClientError{ClientErrorKind::invalid_request, std::move(what)}; }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Characters of a registered name or an IPv4 address as this client takes
// them: unreserved characters only, so nothing needs decoding.
bool is_host_char(char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// A path or query byte that may be sent as it stands: visible ASCII.
bool is_target_char(char c) { return c > 0x20 && c < 0x7f; }

bool parse_ipv4(std::string_view text, std::array<unsigned char, 4>& out) {
  if (text.empty() || text.size() > 15) return false;
  char buf[16];
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  return inet_pton(AF_INET, buf, out.data()) == 1;
}

// The limit of 45 characters fits the longest IPv6 text, one that ends in a dotted IPv4 address,
// and leaves one byte for the terminator.
bool parse_ipv6(std::string_view text, std::array<unsigned char, 16>& out) {
  if (text.empty() || text.size() > 45) return false;
  char buf[46];
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  return inet_pton(AF_INET6, buf, out.data()) == 1;
}

// Appended in place: g++ 12 at -O2 takes `"[" + host` for an overlapping
// copy (a false -Wrestrict) and the build keeps -Werror.
std::string bracketed(const ClientUrl& url) {
  if (!url.ipv6) return url.host;
  std::string out;
  out.reserve(url.host.size() + 2);
  out += '[';
  out += url.host;
  out += ']';
  return out;
}

}  // namespace

std::string ClientUrl::authority() const {
  std::string out = bracketed(*this);
  // The default depends on the scheme: port 443 is left out for https but written as ":443" for
  // http.
  if (port != default_port()) {
    out += ':';
    out += std::to_string(port);
  }
  return out;
}

std::string ClientUrl::host_port() const { return bracketed(*this) + ":" + std::to_string(port); }

std::string ClientUrl::absolute() const {
  std::string out(scheme());
  out += "://";
  out += authority();
  // No separator is added, because a parsed target already begins with "/".
  out += target;
  return out;
}

ClientResult<ClientUrl> parse_client_url(std::string_view text) {
  ClientUrl url;
  const auto colon = text.find(':');
  // The first colon ends the scheme, so "example.com:80/" is read as having the scheme
  // "example.com" and is refused below.
  if (colon == std::string_view::npos || colon == 0) return std::unexpected(invalid("the URL has no scheme"));
  const std::string scheme = web_text::ascii_lowered(text.substr(0, colon));
  if (scheme == "http") {
    url.tls = false;
  } else if (scheme == "https") {
    url.tls = true;
  } else {
    return std::unexpected(invalid("the URL's scheme is neither http nor https"));
  }
  text.remove_prefix(colon + 1);
  if (!text.starts_with("//")) return std::unexpected(invalid("the URL has no host"));
  text.remove_prefix(2);

  const auto authority_end = text.find_first_of("/?#");
  std::string_view authority = text.substr(0, authority_end);
  std::string_view rest = authority_end == std::string_view::npos ? std::string_view{} : text.substr(authority_end);
  // Only the authority is searched, so an "@" in the path or query is accepted.
  if (authority.find('@') != std::string_view::npos) {
    return std::unexpected(invalid("the URL carries a user name or password"));
  }

  std::string_view host;
  std::string_view port_text;
  bool has_port = false;
  // Brackets are handled first, since the colons inside an IPv6 address must not be taken for the
  // one before the port.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(invalid("the URL's IPv6 host is not closed"));
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected(invalid("the URL's host is followed by junk"));
      has_port = true;
      port_text = after.substr(1);
    }
    std::array<unsigned char, 16> bytes{};
    if (!parse_ipv6(host, bytes)) return std::unexpected(invalid("the URL's IPv6 host is not an address"));
    url.ipv6 = true;
    url.host = web_text::ascii_lowered(host);
  } else {
    // The last colon is taken as the port's. In "::1" without brackets that leaves ":" as the
    // host, which the character check refuses.
    const auto port_colon = authority.rfind(':');
    host = authority.substr(0, port_colon);
    if (port_colon != std::string_view::npos) {
      has_port = true;
      port_text = authority.substr(port_colon + 1);
    }
    if (host.empty()) return std::unexpected(invalid("the URL has no host"));
    for (char c : host) {
      if (!is_host_char(c))
        return std::unexpected(invalid("the URL's host holds a character this client does not send"));
    }
    url.host = web_text::ascii_lowered(host);
  }

  url.port = url.default_port();
  if (has_port && !port_text.empty()) {
    unsigned value = 0;
    for (char c : port_text) {
      if (!is_digit(c)) return std::unexpected(invalid("the URL's port is not a number"));
    }
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // With digits alone left, from_chars can fail only on a number too large for unsigned. 70000
    // still parses and is caught by the range test, while "0080" reads as 80.
    if (ec != std::errc{} || end != port_text.data() + port_text.size() || value == 0 || value > 65535) {
      return std::unexpected(invalid("the URL's port is out of range"));
    }
    url.port = static_cast<std::uint16_t>(value);
  }

  auto target = parse_client_target(rest);
  if (!target) return std::unexpected(std::move(target.error()));
  url.target = std::move(*target);
  return url;
}

std::size_t client_url_origin_length(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || text.substr(colon + 1, 2) != "//") return 0;
  // A plain scan: the origin is short, and a set of three characters
  // looked up for each byte costs more than the three compares.
  for (std::size_t i = colon + 3; i < text.size(); ++i) {
    if (text[i] == '/' || text[i] == '?' || text[i] == '#') return i;
  }
  return text.size();
}

ClientResult<std::string> parse_client_target(std::string_view rest) {
  // The path and query go out as they are; a fragment never does.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  // Runs after the fragment is cut, so "/a#b c" is accepted as "/a" although its fragment holds a
  // space.
  for (char c : rest) {
    if (!is_target_char(c))
      return std::unexpected(invalid("the URL's path or query holds a character that must be percent-encoded"));
  }
  std::string target;
  // "?q=1" becomes "/?q=1", as an origin-form target has to begin with a slash.
  if (rest.empty() || rest.front() == '?') {
    // Appended, not assigned from a literal: g++ 12 at -O2 takes the
    // literal's copy for an overlapping one (a false -Wrestrict).
    target.reserve(rest.size() + 1);
    target.push_back('/');
    target += rest;
  } else {
    target.assign(rest);
  }
  return target;
}

bool is_ip_literal(std::string_view host) {
  std::array<unsigned char, 4> v4{};
  std::array<unsigned char, 16> v6{};
  return parse_ipv4(host, v4) || parse_ipv6(host, v6);
}

bool is_loopback_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // The system resolver also reads the old IPv4 forms ("127.1",
  // "0x7f.0.0.1", "2130706433") as addresses, so they count too. The
  // unspecified addresses reach this computer as well.
  if (host.size() < 64) {
    char buf[64];
    std::memcpy(buf, host.data(), host.size());
    buf[host.size()] = '\0';
    in_addr legacy{};
    if (inet_aton(buf, &legacy) != 0) {
      const auto first = static_cast<unsigned char>(ntohl(legacy.s_addr) >> 24);
      return first == 127 || legacy.s_addr == 0;
    }
  }
  std::array<unsigned char, 16> v6{};
  if (parse_ipv6(host, v6)) {
    static constexpr std::array<unsigned char, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static constexpr std::array<unsigned char, 16> unspecified{};
    if (v6 == loopback || v6 == unspecified) return true;
    // ::ffff:127.x.y.z reaches the IPv4 loopback network.
    static constexpr std::array<unsigned char, 12> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    // The first twelve bytes mark an IPv4-mapped address and byte 12 is the first IPv4 octet. Any
    // other IPv6 address ends here as false.
    return std::equal(mapped.begin(), mapped.end(), v6.begin()) && v6[12] == 127;
  }
  std::string name = web_text::ascii_lowered(host);
  // One trailing dot is dropped, so "localhost." matches. The leading dot in the suffix below
  // keeps "notlocalhost" from matching.
  if (name.ends_with('.')) name.pop_back();
  return name == "localhost" || name.ends_with(".localhost");
}

bool is_loopback_literal(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::array<unsigned char, 4> v4{};
  // Uses the strict dotted parser, not inet_aton, so "127.1" is no match here although the wider
  // test above accepts it.
  if (parse_ipv4(host, v4)) return v4[0] == 127;
  std::array<unsigned char, 16> v6{};
  static constexpr std::array<unsigned char, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return parse_ipv6(host, v6) && v6 == loopback;
}

}  // namespace net
