/*
 * Judges whether a web address, host name or IP address is public enough for an agent to open.
 * `agent_may_open` parses the text first and then tests the parsed host by its kind: names go
 * through `local_name` and `spells_private_v4`, numeric addresses through `private_v4` or
 * `private_v6`. The IPv4 checks, including those on digits found inside a name, all end in one
 * range table. Nothing is looked up or remembered between calls.
 */
#include "tessaline_ui_contract/ops/browser_policy.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "web_text/ascii.hpp"
#include "web_text/hex.hpp"
#include "web_text/integer.hpp"
#include "platform_words/words.hpp"
#include "web_text/unicode_text.hpp"

namespace tessaline_ui_contract::ops::browser {

namespace {

// Private-use and local names: the last labels of names that never reach a
// public web site. "ts.net" is where a mesh VPN names its users' machines.
constexpr auto LOCAL_NAMES = std::to_array<std::string_view>({
    "localhost",
    "local",
    "internal",
    "intranet",
    "lan",
    "home",
    "corp",
    "private",
    "home.arpa",
    "ts.net",
    "localdomain",
});

// Public DNS services whose names answer with the loopback address (lvh.me,
// localtest.me, vcap.me), with an address written into the name (nip.io,
// sslip.io, xip.io, traefik.me), or with changing addresses to rebind a
// page to a private one (rbndr.us, 1u.ms).
constexpr auto LOOPBACK_DNS_SERVICES = std::to_array<std::string_view>({
    "localtest.me",
    "lvh.me",
    "vcap.me",
    "nip.io",
    "sslip.io",
    "xip.io",
    "traefik.me",
    "rbndr.us",
    "1u.ms",
});

// A name is `entry` or ends with "." and `entry`.
bool under(std::string_view name, std::string_view entry) {
  if (name == entry) return true;
  // The strict size test keeps the index from wrapping below zero, and the dot test keeps matches
  // on label borders: "a.local" is under "local", but "notlocal" is not.
  return name.size() > entry.size() && name.ends_with(entry) && name[name.size() - entry.size() - 1] == '.';
}

// `network` must have its bits below `prefix` clear, or the masked comparison in `private_v4` can
// never match. `prefix` must be 1 to 32, because 0 would shift a 32-bit value by 32, which is
// undefined.
struct Range {
  std::uint32_t network;
  unsigned prefix;
};

constexpr std::uint32_t v4(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }

constexpr auto PRIVATE_V4_RANGES = std::to_array<Range>({
    {v4(0, 0, 0, 0), 8},        // this network, the unspecified address among it
    {v4(10, 0, 0, 0), 8},       // private
    {v4(100, 64, 0, 0), 10},    // shared address space
    {v4(127, 0, 0, 0), 8},      // loopback
    {v4(169, 254, 0, 0), 16},   // link-local
    {v4(172, 16, 0, 0), 12},    // private
    {v4(192, 0, 0, 0), 24},     // protocol assignments
    {v4(192, 0, 2, 0), 24},     // documentation
    {v4(192, 168, 0, 0), 16},   // private
    {v4(198, 18, 0, 0), 15},    // benchmarking
    {v4(198, 51, 100, 0), 24},  // documentation
    {v4(203, 0, 113, 0), 24},   // documentation
    {v4(224, 0, 0, 0), 4},      // multicast
    {v4(240, 0, 0, 0), 4},      // reserved, broadcast among it
});

// `value` is meaningful only when this returns true; a part such as 300 is stored before it is
// refused.
bool decimal_octet(std::string_view part, std::uint32_t& value) {
  if (part.size() > 3) return false;
  const auto read = web_text::unsigned_decimal<std::uint32_t>(part);
  if (!read) return false;
  value = *read;
  return value <= 255;
}

// Exactly eight digits fill the 32 bits, so no digit is shifted out: "7f000001" becomes
// 0x7F000001, 127.0.0.1. After a bad digit `value` holds a partial number.
bool hex_address(std::string_view part, std::uint32_t& value) {
  if (part.size() != 8) return false;
  value = 0;
  for (const char c : part) {
    const int digit = web_text::hex_value(c);
    if (digit < 0) return false;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return true;
}

}  // namespace

// Every phrase is a string literal, so the returned view stays valid for the whole program. The
// return after the switch covers a value that matches no enumerator.
std::string_view refusal_reason(AgentRefusal refusal) {
  switch (refusal) {
    case AgentRefusal::not_full_address: return "not a full web address";
    case AgentRefusal::not_web_scheme: return "not an http or https address";
    case AgentRefusal::credentials: return "an address with a user name or password in it";
    case AgentRefusal::no_host: return "an address with no host";
    case AgentRefusal::local_name: return "a local name, not a public web address";
    case AgentRefusal::spelled_address:
      return "a name with an address on " TESSALINE_WORD_THIS_COMPUTER " or a private network written into it";
    case AgentRefusal::private_address: return "an address on " TESSALINE_WORD_THIS_COMPUTER " or a private network";
  }
  return "an address on " TESSALINE_WORD_THIS_COMPUTER " or a private network";
}

std::expected<web_text::web_url::Url, AgentRefusal> agent_may_open(std::string_view address) {
  auto url = web_text::web_url::parse(web_text::unicode_trimmed(address));
  if (!url) return std::unexpected(AgentRefusal::not_full_address);
  if (url->scheme != "http" && url->scheme != "https") return std::unexpected(AgentRefusal::not_web_scheme);
  // `password_given` is tested on its own, so an address can be refused here even when both
  // strings are empty.
  if (!url->username.empty() || !url->password.empty() || url->password_given)
    return std::unexpected(AgentRefusal::credentials);
  if (!url->host) return std::unexpected(AgentRefusal::no_host);
  if (const auto* domain = std::get_if<web_text::url_host::Domain>(&*url->host)) {
    if (local_name(domain->name)) return std::unexpected(AgentRefusal::local_name);
    if (spells_private_v4(domain->name)) return std::unexpected(AgentRefusal::spelled_address);
    // Hands back the same parsed address that was judged, so the caller need not parse the text
    // again and risk another reading.
    return std::move(*url);
  }
  if (const auto* ipv4 = std::get_if<web_text::url_host::Ipv4>(&*url->host)) {
    if (private_v4(ipv4->address)) return std::unexpected(AgentRefusal::private_address);
    return std::move(*url);
  }
  if (const auto* ipv6 = std::get_if<web_text::url_host::Ipv6>(&*url->host)) {
    if (private_v6(ipv6->pieces)) return std::unexpected(AgentRefusal::private_address);
    return std::move(*url);
  }
  // An empty or opaque host cannot come with http or https; should one, it
  // names nothing an agent may reach.
  return std::unexpected(AgentRefusal::no_host);
}

bool local_name(std::string_view host) {
  while (host.ends_with('.')) host.remove_suffix(1);
  // A host made only of dots ends up empty here and counts as local.
  if (host.empty()) return true;
  // `under` compares bytes exactly and the tables are in lower case, so the name has to be lowered
  // first.
  const std::string name = web_text::ascii_lowered(host);
  if (name.find('.') == std::string::npos) return true;
  const auto matches = [&](std::string_view entry) { return under(name, entry); };
  return std::any_of(LOCAL_NAMES.begin(), LOCAL_NAMES.end(), matches) ||
         std::any_of(LOOPBACK_DNS_SERVICES.begin(), LOOPBACK_DNS_SERVICES.end(), matches);
}

bool private_v4(std::uint32_t address) {
  return std::any_of(PRIVATE_V4_RANGES.begin(), PRIVATE_V4_RANGES.end(), [&](const Range& range) {
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - range.prefix);
    return (address & mask) == range.network;
  });
}

bool private_v4(const std::array<std::uint8_t, 4>& octets) {
  return private_v4(v4(octets[0], octets[1], octets[2], octets[3]));
}

bool private_v6(const std::array<std::uint16_t, 8>& p) {
  const bool first_80_bits_zero = p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0 && p[4] == 0;
  if (first_80_bits_zero && p[5] == 0) return true;       // ::/96: unspecified, loopback, IPv4-compatible
  if (first_80_bits_zero && p[5] == 0xFFFF) return true;  // ::ffff:0:0/96: IPv4-mapped
  if (p[0] == 0x64 && p[1] == 0xFF9B) return true;        // 64:ff9b::/32: NAT64
  if (p[0] == 0x2002) return true;                        // 2002::/16: 6to4
  if (p[0] == 0x2001 && p[1] == 0) return true;           // 2001::/32: Teredo
  if (p[0] == 0x2001 && p[1] == 0x0DB8) return true;      // 2001:db8::/32: documentation
  // The mask keeps the top three bits: 0xFE80 gives 0xE000 and is refused, 0x2606 gives 0x2000 and
  // is public.
  return (p[0] & 0xE000) != 0x2000;                       // outside 2000::/3: no global unicast
}

bool private_v6(const std::array<std::uint8_t, 16>& bytes) {
  std::array<std::uint16_t, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i) pieces[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  return private_v6(pieces);
}

bool spells_private_v4(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Running one step past the end stores the last part too; the size test comes first, so
  // `host[i]` is not read there.
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.' || host[i] == '-') {
      parts.push_back(host.substr(start, i - start));
      start = i + 1;
    }
  }
  std::uint32_t value = 0;
  for (const std::string_view part : parts) {
    if (hex_address(part, value) && private_v4(value)) return true;
  }
  for (std::size_t i = 0; i + 4 <= parts.size(); ++i) {
    std::array<std::uint32_t, 4> octets{};
    bool run = true;
    for (std::size_t k = 0; k < 4 && run; ++k) run = decimal_octet(parts[i + k], octets[k]);
    if (run && private_v4(v4(octets[0], octets[1], octets[2], octets[3]))) return true;
  }
  return false;
}

}  // namespace tessaline_ui_contract::ops::browser
