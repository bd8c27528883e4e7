#pragma once

// Hosts of web addresses, parsed the way a browser engine parses them (the
// host parser of the WHATWG URL Standard): a host that reads as a number in
// any of its spellings (127.1, 0x7f.1, 2130706433, 017700000001, a trailing
// dot, full-width digits, percent escapes) becomes an IPv4 address, a
// bracketed host an IPv6 address, and any other host of a special scheme a
// domain mapped to ASCII by UTS #46 (ICU). Address policies must judge what
// the engine will connect to, and RFC 3986 parsers leave those spellings as
// names.
//
// Everything here is pure and total: any bytes may come in, and a host that
// the Standard refuses is std::nullopt. Ill-formed UTF-8 reads as U+FFFD.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace web_text::url_host {

// A domain, in ASCII: lower case, international labels as "xn--" labels.
struct Domain {
  std::string name;
  bool operator==(const Domain&) const = default;
};

// An IPv4 address as a number, most significant octet first: 127.0.0.1 is
// 0x7f000001.
struct Ipv4 {
  std::uint32_t address = 0;
  bool operator==(const Ipv4&) const = default;
};

// An IPv6 address as its eight 16-bit pieces, first piece first.
struct Ipv6 {
  std::array<std::uint16_t, 8> pieces{};
  bool operator==(const Ipv6&) const = default;
};

// The host of a non-special scheme, kept as written but percent-encoded.
struct OpaqueHost {
  std::string text;
  bool operator==(const OpaqueHost&) const = default;
};

// The empty host (as in "file:///x").
struct EmptyHost {
  bool operator==(const EmptyHost&) const = default;
};

using Host = std::variant<Domain, Ipv4, Ipv6, OpaqueHost, EmptyHost>;

// The host parser: `input` is the host part of an address as the URL parser
// cut it out (UTF-8, still percent-encoded); `opaque` is true for the hosts of
// non-special schemes. For a special scheme the input must not be empty.
std::optional<Host> parse_host(std::string_view input, bool opaque);

// The host's written form: a domain or opaque host as it is, IPv4 dotted
// decimal, IPv6 compressed in lower-case hexadecimal inside brackets, and
// the empty host as "".
std::string serialize(const Host& host);
std::string serialize_ipv4(std::uint32_t address);
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& pieces);  // without brackets

// The IPv4 parser: one to four parts separated by ".", each decimal, octal
// (a leading 0) or hexadecimal (a leading 0x or 0X), the last part filling
// the octets that are left; one trailing "." is allowed.
std::optional<std::uint32_t> parse_ipv4(std::string_view input);

// Whether a domain's last label (after one trailing ".") is a number, which
// makes the whole host an IPv4 address or a failure.
bool ends_in_number(std::string_view domain);

// The IPv6 parser, for the text between the brackets: up to eight pieces,
// one "::" compression, an IPv4 form in the last two pieces.
std::optional<Ipv6> parse_ipv6(std::string_view input);

// Domain to ASCII: UTS #46 processing (non-transitional, CheckBidi and
// CheckJoiners on; hyphen placement, STD3 rules and DNS lengths unchecked
// unless `strict`), refusing an empty result and any forbidden domain code
// point. `domain` is UTF-8, already percent-decoded.
std::optional<std::string> domain_to_ascii(std::string_view domain, bool strict = false);

// Which code points percent-encoding replaces depends on where the text
// stands in an address. Every set holds the C0 controls and everything above
// "~"; the others add:
enum class EncodeSet : std::uint8_t {
  c0_control,     // nothing more (opaque hosts and paths)
  fragment,       // space " < > `
  query,          // space " # < >
  special_query,  // the query set and '
  path,           // the query set and ? ` { }
  userinfo,       // the path set and / : ; = @ [ \ ] ^ |
};

// Appends the UTF-8 bytes of `text` to `out`, each byte that `set` covers as
// "%" and two upper-case hexadecimal digits.
void percent_encode_append(std::string& out, std::string_view text, EncodeSet set);

}  // namespace web_text::url_host
