#pragma once

// Which addresses a session's agent may open in the browser pane, and which
// host names and IP addresses count as this Mac or a private network.
//
// `agent_may_open` judges an address text as the browser engine will read it
// (see `web_url` and `url_host`: 127.1, 0x7f.1, 2130706433, full-width
// digits and percent escapes all reach 127.0.0.1 before they are judged).
// The other four judge one host name or address. All five are pure: no state,
// no input or output, no name look-ups. A name's looked-up addresses are for
// the callers to judge, each with `private_v4` or `private_v6` by its family:
// an IPv6 address (::1, fc00::/7, fe80::/10, ::, an IPv4-mapped address)
// reaches this Mac or a private network as surely as an IPv4 one.

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include "web_text/web_url.hpp"

namespace tessaline_ui_contract::ops::browser {

// Why `agent_may_open` refused an address, in the order of its checks.
enum class AgentRefusal : std::uint8_t {
  not_full_address,  // not an absolute address
  not_web_scheme,    // a scheme other than http and https
  credentials,       // a user name or password
  no_host,           // nothing to connect to
  local_name,        // a name of this Mac or a private network
  spelled_address,   // a public-looking name with a private IPv4 address written into it
  private_address,   // an IP address of this Mac or a private network
};

// The refusal as a phrase that reads after "the address is", for the
// callers' own refusal texts: "not a full web address", "not an http or
// https address", "an address with a user name or password in it", "an
// address with no host", "a local name, not a public web address", "a name
// with an address on this Mac or a private network written into it", "an
// address on this Mac or a private network".
std::string_view refusal_reason(AgentRefusal refusal);

// Judges an address an agent asked to open. White space (Unicode) around it
// is ignored. An allowed address comes back parsed and normalised; callers
// open its `href()`, never the text they were given.
std::expected<web_text::web_url::Url, AgentRefusal> agent_may_open(std::string_view address);

// True when a host name is no public web name: empty, a single label,
// localhost and the private-use names (local, internal, lan, home.arpa and
// the like, and any name under them), and names under the public DNS
// services that answer with loopback, with an address written into the name
// or with changing addresses. Trailing dots and ASCII letter case do not
// matter.
bool local_name(std::string_view host);

// True when an IPv4 address is on this Mac, on a private or shared network,
// or in a special-purpose range (this network, loopback, link-local,
// protocol assignments, documentation, benchmarking, multicast, reserved and
// broadcast). The address is a number with the first octet on top
// (127.0.0.1 is 0x7f000001) or its four octets in order.
bool private_v4(std::uint32_t address);
bool private_v4(const std::array<std::uint8_t, 4>& octets);

// True when an IPv6 address is not a public unicast address: everything with
// its first 96 bits zero (::, ::1, IPv4-compatible), every IPv4-mapped
// address, NAT64 (64:ff9b::/32), 6to4 (2002::/16), Teredo (2001::/32),
// documentation (2001:db8::/32) and everything outside 2000::/3 (unique
// local, link-local, multicast among them). The address is its eight 16-bit
// pieces or its sixteen bytes, first first.
bool private_v6(const std::array<std::uint16_t, 8>& pieces);
bool private_v6(const std::array<std::uint8_t, 16>& bytes);

// True when a host name writes a private IPv4 address into its labels, as
// the DNS services that answer with the address in the name read it: a part
// (between "." and "-") of eight hexadecimal digits (7f000001), or four
// consecutive parts of decimal octets (10-0-0-1, 192.168.1.1.example.com).
bool spells_private_v4(std::string_view host);

}  // namespace tessaline_ui_contract::ops::browser
