/*
 * Decides whether a request goes direct or through a proxy, and turns the chosen setting into a
 * host, port and credential. `from_environment` gathers the variables and hands them to
 * `from_variables`, which settles competing spellings; `proxy_for` then checks loopback, picks a
 * setting by scheme, consults the exclusion list and parses last. The functions share no state:
 * settings are plain values, and each call parses its setting again. Failures travel back as
 * `proxy` errors, so a caller can tell "go direct" from "the setting is unusable".
 */
#include "net/proxy.hpp"

#include <arpa/inet.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstring>
#include <vector>

#include "net/client_url.hpp"
#include "web_text/ascii.hpp"
#include "web_text/percent.hpp"
#include "web_text/base64.hpp"
#include "web_text/space.hpp"

extern char** environ;

namespace net {

namespace {

// Callers pass fixed sentences and no part of the setting, since a proxy URL may hold a password.
ClientError proxy_error(std::string what) { return ClientError{ClientErrorKind::proxy, std::move(what)}; }

// Only the letters A to Z count against a name, so the underscore in "http_proxy" does not matter.
bool is_all_lower(std::string_view s) {
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') return false;
  }
  return true;
}

bool is_all_upper(std::string_view s) {
  for (char c : s) {
    if (c >= 'a' && c <= 'z') return false;
  }
  return true;
}

// The value of `name` among `variables`: the all-lower-case spelling first,
// then the all-upper-case one, then any other spelling.
std::string pick(std::span<const std::pair<std::string, std::string>> variables, std::string_view name) {
  // Points into the caller's list; the value is copied out on return.
  const std::pair<std::string, std::string>* best = nullptr;
  // One worse than the worst real rank (2), so the first match is always taken.
  int best_rank = 3;
  for (const auto& v : variables) {
    // An empty value is passed over before ranking, so an empty "http_proxy" does not hide a
    // filled "HTTP_PROXY".
    if (!web_text::ascii_iequals(v.first, name) || v.second.empty()) continue;
    const int rank = is_all_lower(v.first) ? 0 : is_all_upper(v.first) ? 1 : 2;
    // Strictly less: of two spellings with the same rank, the earlier one stays.
    if (rank < best_rank) {
      best = &v;
      best_rank = rank;
    }
  }
  return best ? best->second : std::string{};
}

std::string base64(std::string_view in) { return web_text::base64_encoded(in); }

// An address literal as bytes: 4 for IPv4, 16 for IPv6; empty otherwise.
std::vector<unsigned char> address_bytes(std::string_view text) {
  // Brackets are dropped because `inet_pton` does not accept them: "[::1]" is read as "::1".
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  // 45 characters is the longest text that fits `buf` with its terminator; anything longer is
  // treated as a name, not an address.
  if (text.empty() || text.size() > 45) return {};
  char buf[46];
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  std::array<unsigned char, 16> bytes{};
  // The length of the result tells the families apart, so comparing two results never matches an
  // IPv4 address with an IPv6 one.
  if (inet_pton(AF_INET, buf, bytes.data()) == 1) return {bytes.begin(), bytes.begin() + 4};
  if (inet_pton(AF_INET6, buf, bytes.data()) == 1) return {bytes.begin(), bytes.end()};
  return {};
}

bool in_range(const std::vector<unsigned char>& address, const std::vector<unsigned char>& network, unsigned bits) {
  if (address.size() != network.size() || bits > address.size() * 8) return false;
  for (unsigned i = 0; i < bits; ++i) {
    const unsigned byte = i / 8;
    const unsigned mask = 0x80u >> (i % 8);
    if ((address[byte] & mask) != (network[byte] & mask)) return false;
  }
  return true;
}

// Tests one entry in a fixed order: port, then address range, then single address, then name. Each
// address form returns its own answer, so an address never reaches the suffix rule for names.
bool entry_lists(std::string_view entry, std::string_view host, std::uint16_t port) {
  // An optional ":port" at the end; an IPv6 entry carries its port after "]".
  std::optional<std::uint16_t> entry_port;
  std::string_view name = entry;
  const auto last_colon = entry.rfind(':');
  const bool bracketed = entry.starts_with('[');
  if (last_colon != std::string_view::npos) {
    // A bare IPv6 entry such as "fd00::1" has several colons and no bracket, so its last group is
    // not taken for a port. In "[::1]:8080" the last colon follows "]", while in "[::1]" it does
    // not.
    const bool port_form = bracketed ? (last_colon > 0 && entry[last_colon - 1] == ']')
                                     : entry.find(':') == last_colon;  // one colon: name:port
    if (port_form) {
      unsigned value = 0;
      auto digits = entry.substr(last_colon + 1);
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      // A port that is empty, not wholly digits or above 65535 makes the entry list nothing,
      // rather than listing the host on every port.
      if (ec != std::errc{} || end != digits.data() + digits.size() || value > 65535) return false;
      entry_port = static_cast<std::uint16_t>(value);
      name = entry.substr(0, last_colon);
    }
  }
  if (entry_port && *entry_port != port) return false;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);

  const auto host_bytes = address_bytes(host);
  if (const auto slash = name.find('/'); slash != std::string_view::npos) {
    const auto network = address_bytes(name.substr(0, slash));
    unsigned bits = 0;
    auto digits = name.substr(slash + 1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
    if (network.empty() || ec != std::errc{} || end != digits.data() + digits.size()) return false;
    // A host given as a name is not looked up, so it never falls in a range.
    return !host_bytes.empty() && in_range(host_bytes, network, bits);
  }
  // Comparing bytes rather than text lets "0:0:0:0:0:0:0:1" list "::1".
  if (const auto entry_bytes = address_bytes(name); !entry_bytes.empty()) return entry_bytes == host_bytes;

  if (name.starts_with("*."))
    name.remove_prefix(2);
  else if (name.starts_with('.'))
    name.remove_prefix(1);
  std::string wanted = web_text::ascii_lowered(name);
  // A final dot only marks a name as fully qualified, so "example.com." and "example.com" are made
  // equal on both sides.
  if (wanted.ends_with('.')) wanted.pop_back();
  std::string have = web_text::ascii_lowered(host);
  if (have.ends_with('.')) have.pop_back();
  // Entries such as "." or "*." shrink to nothing here and list no host.
  if (wanted.empty()) return false;
  if (have == wanted) return true;
  // The dot before the suffix keeps the match on a label boundary. With "example.com" (11
  // characters), "api.example.com" (15) has a dot at index 3 and matches; "badexample.com" (14)
  // has "d" at index 2 and does not.
  return have.size() > wanted.size() && have.ends_with(wanted) && have[have.size() - wanted.size() - 1] == '.';
}

}  // namespace

ProxySettings ProxySettings::from_variables(std::span<const std::pair<std::string, std::string>> variables) {
  ProxySettings s;
  s.http = pick(variables, "http_proxy");
  s.https = pick(variables, "https_proxy");
  s.all = pick(variables, "all_proxy");
  s.no_proxy = pick(variables, "no_proxy");
  return s;
}

ProxySettings ProxySettings::from_environment() {
  std::vector<std::pair<std::string, std::string>> variables;
  // `environ` itself may be null, for instance after `clearenv`.
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    // The first "=" ends the name; later ones belong to the value.
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    const auto name = entry.substr(0, eq);
    if (web_text::ascii_iequals(name, "http_proxy") || web_text::ascii_iequals(name, "https_proxy") ||
        web_text::ascii_iequals(name, "all_proxy") || web_text::ascii_iequals(name, "no_proxy")) {
      variables.emplace_back(std::string(name), std::string(entry.substr(eq + 1)));
    }
  }
  return from_variables(variables);
}

// IPv6 text is bracketed so that its colons stay apart from the port's, as in "[::1]:8080". The
// credential is part of the key, so connections opened with different credentials are not shared;
// the key must therefore be kept out of logs like `authorization` itself.
std::string ProxyServer::pool_key() const {
  std::string key = ipv6 ? "[" + host + "]" : host;
  key += ':';
  key += std::to_string(port);
  if (!authorization.empty()) {
    key += '|';
    key += authorization;
  }
  return key;
}

ClientResult<ProxyServer> parse_proxy(std::string_view text) {
  text = web_text::trim_ows(text);
  ProxyServer server;
  std::uint16_t default_port = 1080;
  if (const auto scheme_end = text.find("://"); scheme_end != std::string_view::npos) {
    if (!web_text::ascii_iequals(text.substr(0, scheme_end), "http")) {
      return std::unexpected(proxy_error("only http:// proxies are supported"));
    }
    default_port = 80;
    text.remove_prefix(scheme_end + 3);
  }
  // Anything after the authority (a path such as "/") is ignored.
  if (const auto end = text.find_first_of("/?#"); end != std::string_view::npos) text = text.substr(0, end);
  // The last "@" splits, so an unescaped "@" in a password stays in the password. The path was cut
  // off first, so an "@" there is not mistaken for this one.
  if (const auto at = text.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = text.substr(0, at);
    text.remove_prefix(at + 1);
    const auto colon = userinfo.find(':');
    const std::string_view encoded_password =
        colon == std::string_view::npos ? std::string_view{} : userinfo.substr(colon + 1);
    // Split first, decode after: a "%3A" in the password cannot move the split. Without a colon
    // the whole text is the user name and the password is empty, so "user@host" sends "user:"
    // encoded.
    auto user = web_text::percent_decode_strict(userinfo.substr(0, colon));
    auto password = web_text::percent_decode_strict(encoded_password);
    if (!user || !password) return std::unexpected(proxy_error("the proxy's user name is not well encoded"));
    server.authorization = "Basic " + base64(*user + ":" + *password);
  }
  // Read the rest as the authority of an http URL, which checks the host and port.
  const std::string as_url = "http://" + std::string(text) + "/";
  auto url = parse_client_url(as_url);
  if (!url) return std::unexpected(proxy_error("the proxy setting is not a usable address"));
  server.host = url->host;
  server.ipv6 = url->ipv6;
  // parse_client_url fills in 80 when no port is written; tell that apart.
  const bool has_port = [&] {
    auto authority = text;
    if (authority.starts_with('[')) {
      const auto close = authority.find(']');
      return close != std::string_view::npos && close + 1 < authority.size() && authority[close + 1] == ':' &&
             close + 2 < authority.size();
    }
    const auto colon = authority.rfind(':');
    return colon != std::string_view::npos && colon + 1 < authority.size();
  }();
  // "proxy:80" gives 80 but plain "proxy" gives 1080, although the parsed URL says 80 for both.
  server.port = has_port ? url->port : default_port;
  return server;
}

bool no_proxy_lists(std::string_view no_proxy, std::string_view host, std::uint16_t port) {
  std::size_t start = 0;
  // The last piece sets `start` to one past the size, which ends the loop; an empty list is read
  // once as an empty entry.
  while (start <= no_proxy.size()) {
    auto end = no_proxy.find_first_of(", ", start);
    if (end == std::string_view::npos) end = no_proxy.size();
    const auto entry = web_text::trim_ows(no_proxy.substr(start, end - start));
    if (entry == "*") return true;
    // Commas and spaces both separate, so "a, b" yields an empty piece between them, which is
    // skipped.
    if (!entry.empty() && entry_lists(entry, host, port)) return true;
    start = end + 1;
  }
  return false;
}

ClientResult<std::optional<ProxyServer>> proxy_for(const ProxySettings& settings, const ClientUrl& url) {
  // Comes before any setting is read, so a malformed proxy setting cannot fail a loopback request.
  if (is_loopback_host(url.host)) return std::optional<ProxyServer>{};
  const std::string& chosen = url.tls ? (settings.https.empty() ? settings.all : settings.https)
                                      : (settings.http.empty() ? settings.all : settings.http);
  if (chosen.empty()) return std::optional<ProxyServer>{};
  // Checked before parsing: a listed host goes direct even when the proxy setting itself is
  // unusable.
  if (no_proxy_lists(settings.no_proxy, url.host, url.port)) return std::optional<ProxyServer>{};
  auto server = parse_proxy(chosen);
  if (!server) return std::unexpected(server.error());
  return std::optional<ProxyServer>(std::move(*server));
}

}  // namespace net
