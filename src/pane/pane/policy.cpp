/*
 * Turns typed text into an address or a search, and judges addresses before they load. Text goes
 * through trimming, a check for a web scheme, then a look at its host part; whatever fails to look
 * like a host, or does not parse once completed, ends up as a search. The load check works on an
 * already parsed address and refuses by scheme, or by host and port together. No state is kept
 * between calls, so the functions need no order.
 */
#include "pane/policy.hpp"

#include <string>
#include <variant>

#include "web_text/ascii.hpp"
#include "web_text/integer.hpp"
#include "web_text/percent.hpp"
#include "web_text/unicode_text.hpp"
#include "web_text/utf8.hpp"

#ifndef TESSALINE_PLATFORM_DOMAIN
#define TESSALINE_PLATFORM_DOMAIN "morvane.app"
#endif

namespace tessaline_desktop::pane::policy {

namespace {

// A byte that does not decode is stepped over singly, so broken UTF-8 neither stops the scan nor
// counts as a space.
bool has_unicode_space(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    auto c = web_text::decode_utf8(text, at);
    if (!c) {
      ++at;
      continue;
    }
    if (web_text::is_unicode_space(*c)) {
      return true;
    }
  }
  return false;
}

// Empty text passes too, so that "example.com:" loses its bare colon in host_part.
bool ascii_digits(std::string_view text) { return text.empty() || web_text::all_decimal_digits(text); }

// Four decimal parts of 0 to 255 each, nothing else.
bool dotted_decimal(std::string_view text) {
  int parts = 0;
  while (true) {
    auto dot = text.find('.');
    auto part = text.substr(0, dot);
    // The length is tested before the conversion, so a part such as "0001" or a very long run of
    // digits is turned down without being read.
    const auto value = part.size() > 3 ? std::nullopt : web_text::unsigned_decimal<int>(part);
    if (!value || *value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts == 4;
}

// The text up to its first "/", "?" or "#", without a port of digits (or an
// empty one) after its last ":".
std::string_view host_part(std::string_view text) {
  auto part = text.substr(0, text.find_first_of("/?#"));
  // The last colon is used so that a bracketed IPv6 host survives: "[::1]:8080" gives "[::1]",
  // while in "[::1]" the text after the last colon is "1]", which is not all digits, so nothing is
  // cut.
  auto colon = part.rfind(':');
  if (colon != std::string_view::npos && ascii_digits(part.substr(colon + 1))) {
    part = part.substr(0, colon);
  }
  return part;
}

bool completes(std::string_view part) {
  // A dot inside the text is enough ("example.com", also "3.5"), but one at either end is not:
  // "etc." becomes a search. Finding a dot first also proves the text is not empty, which front
  // and back need.
  if (part.find('.') != std::string_view::npos && part.front() != '.' && part.back() != '.') return true;
  if (web_text::ascii_iequals(part, "localhost")) return true;
  if (dotted_decimal(part)) return true;
  return !part.empty() && web_text::url_host::parse_ipv6(part).has_value();
}

bool loopback_v4(std::uint32_t address) { return (address >> 24) == 127 || address == 0; }

constexpr std::uint32_t LOCALHOST_V4 = 0x7f000001;

// The hosts the app's own web host answers on: a localhost name, 127.0.0.1,
// the unspecified addresses (which connect to this computer) and ::1, in
// any of their IPv6 spellings. Other 127.x.x.x addresses reach nothing the
// host listens on.
bool own_host(const web_text::url_host::Host& host) {
  using namespace web_text::url_host;
  // After this test an IPv6 host is known to have five zero pieces followed by 0 or 0xffff, so the
  // code below needs to look only at the last two.
  if (!loopback(host)) return false;
  if (const auto* v4 = std::get_if<Ipv4>(&host)) {
    return v4->address == LOCALHOST_V4 || v4->address == 0;
  }
  if (const auto* v6 = std::get_if<Ipv6>(&host)) {
    const auto carried = (static_cast<std::uint32_t>(v6->pieces[6]) << 16) | v6->pieces[7];
    return carried <= 1 || carried == LOCALHOST_V4;
  }
  return true;
}

}  // namespace

std::string_view platform_domain() { return TESSALINE_PLATFORM_DOMAIN; }

Url search(std::string_view text) {
  std::string href(SEARCH);
  href += "?q=";
  web_text::append_form_encoded(href, text);
  // The search page is a constant that parses; the query is form-encoded.
  return web_text::web_url::parse(href).value_or(Url{});
}

std::optional<Url> address(std::string_view typed) {
  const std::string_view text = web_text::unicode_trimmed(typed);
  if (text.empty()) {
    return std::nullopt;
  }
  const std::string lowered = web_text::ascii_lowered(text.substr(0, 8));
  if (lowered.starts_with("http://") || lowered.starts_with("https://")) {
    return web_text::web_url::parse(text);
  }
  if (has_unicode_space(text) || text.find("://") != std::string_view::npos) {
    return search(text);
  }
  if (!completes(host_part(text))) {
    return search(text);
  }
  std::string scheme = "https";
  if (auto plain = web_text::web_url::parse("http://" + std::string(text)); plain && plain->host) {
    if (loopback(*plain->host)) {
      scheme = "http";
    }
  }
  if (auto completed = web_text::web_url::parse(scheme + "://" + std::string(text))) {
    return completed;
  }
  // Text that looked like a host but does not parse, for instance because of an impossible port,
  // is still answered with a search.
  return search(text);
}

bool loopback(const web_text::url_host::Host& host) {
  using namespace web_text::url_host;
  if (const auto* domain = std::get_if<Domain>(&host)) {
    std::string_view name = domain->name;
    while (name.ends_with('.')) name.remove_suffix(1);
    const std::string lower = web_text::ascii_lowered(name);
    return lower == "localhost" || lower.ends_with(".localhost");
  }
  if (const auto* v4 = std::get_if<Ipv4>(&host)) {
    return loopback_v4(v4->address);
  }
  if (const auto* v6 = std::get_if<Ipv6>(&host)) {
    const auto& p = v6->pieces;
    for (int i = 0; i < 5; ++i) {
      if (p[i] != 0) return false;
    }
    const auto carried = (static_cast<std::uint32_t>(p[6]) << 16) | p[7];
    if (p[5] == 0) {
      // ::, ::1 and the IPv4-compatible forms.
      return carried == 1 || loopback_v4(carried);
    }
    return p[5] == 0xffff && loopback_v4(carried);
  }
  return false;
}

bool morvane_domain(std::string_view name, std::string_view domain) {
  while (name.starts_with('.')) name.remove_prefix(1);
  while (name.ends_with('.')) name.remove_suffix(1);
  const std::string lower = web_text::ascii_lowered(name);
  const std::string wanted = web_text::ascii_lowered(domain);
  // Without this an empty domain would match an empty name.
  if (wanted.empty()) return false;
  // The added dot keeps the match on a label boundary: for "example.com", "a.example.com" passes
  // and "notexample.com" does not.
  return lower == wanted || lower.ends_with("." + wanted);
}

bool morvane_domain(std::string_view name) { return morvane_domain(name, platform_domain()); }

std::optional<std::string_view> may_load(const Url& address, std::uint16_t own_port) {
  const auto& scheme = address.scheme;
  if (scheme == "http" || scheme == "https") {
    const auto port = address.port ? address.port : web_text::web_url::default_port(scheme);
    if (address.host && own_host(*address.host) && port == own_port) {
      return OWN_SERVER;
    }
    return std::nullopt;
  }
  if (scheme == "about" || scheme == "blob" || scheme == "data") {
    return std::nullopt;
  }
  return NOT_WEB;
}

}  // namespace tessaline_desktop::pane::policy
