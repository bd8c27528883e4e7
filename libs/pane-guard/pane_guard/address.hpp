#pragma once

// Socket addresses as the guard and its rule speak of them: an IPv4 or IPv6
// address with a port, in the byte forms the address policy judges
// (`private_v4` and `private_v6` take exactly these arrays).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace pane_guard {

using Ipv4Bytes = std::array<std::uint8_t, 4>;
using Ipv6Bytes = std::array<std::uint8_t, 16>;

struct SocketAddress {
  std::variant<Ipv4Bytes, Ipv6Bytes> ip;
  std::uint16_t port = 0;

  bool operator==(const SocketAddress&) const = default;

  bool is_v4() const { return std::holds_alternative<Ipv4Bytes>(ip); }
  // The address in its standard text form: dotted decimal, or IPv6
  // compressed in lower case without brackets.
  std::string ip_text() const;
};

using Addresses = std::vector<SocketAddress>;
using LookupResult = std::expected<Addresses, std::error_code>;

// Reads an IP address in its standard text form: dotted decimal with exactly
// four decimal parts, or the IPv6 text form (an IPv4 tail allowed). Nothing
// else: "127.1" and "0x7f.0.0.1" are names here, judged as names.
std::optional<SocketAddress> parse_ip(std::string_view text, std::uint16_t port);

// Looks a name up with the operating system's resolver (getaddrinfo, any
// family, stream sockets), in the order it answers. Blocks: run it on a
// blocking pool.
LookupResult system_lookup(std::string_view host, std::uint16_t port);

}  // namespace pane_guard
