/*
 * Parses the host part of a URL into a domain, an IPv4 or IPv6 address, an opaque host or an empty
 * host, and writes it back as text. `parse_host` picks the path: brackets mean IPv6, opaque hosts
 * are only checked and escaped, and the rest is percent-decoded, mapped to ASCII and then tested
 * for being an IPv4 address. That order matters, because decoding and mapping can both produce
 * digits and dots that were not in the input. A parser answers nothing at the first broken rule
 * and never gives a partial host. The only state kept between calls is the pair of ICU processors.
 */
#include "web_text/url_host.hpp"

#include <algorithm>
#include <climits>
#include <iterator>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <unicode/uidna.h>

#include "web_text/hex.hpp"
#include "web_text/percent.hpp"

namespace web_text::url_host {

namespace {

constexpr int END = -1;  // past the last byte

// Takes an int so that END can be passed without a bounds check first; it is simply no digit.
bool ascii_digit(int c) { return c >= '0' && c <= '9'; }

// The value of a hex digit, or -1 (also for END and bytes past ASCII).
int hex_value(int c) { return c >= 0 && c < 0x80 ? web_text::hex_value(static_cast<char>(c)) : -1; }

bool ascii_hex_digit(int c) { return hex_value(c) >= 0; }

// Code points that no host may hold, whatever its scheme.
bool forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

// Code points that no domain may hold: the forbidden host code points, every
// C0 control, "%" and DELETE.
bool forbidden_domain_byte(unsigned char c) { return forbidden_host_byte(c) || c < 0x20 || c == '%' || c == 0x7F; }

// Splits on "." keeping empty parts.
std::vector<std::string_view> split_dots(std::string_view text) {
  // The result always has at least one part, an empty one for empty text, so callers may use
  // `back()` at once.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// Values above every limit the IPv4 parser checks stay at this, so that long
// digit runs cannot overflow.
constexpr std::uint64_t IPV4_NUMBER_CAP = std::uint64_t{1} << 40;

// One part of an IPv4 host: decimal, octal after a leading "0", hexadecimal
// after "0x" or "0X"; a bare "0x" and a bare "0" are zero.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // Hexadecimal is tested before octal, since "0x1f" starts with "0" too and "x" is no octal
  // digit. A lone "0" has size 1 and stays decimal.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char ch : input) {
    const int c = static_cast<unsigned char>(ch);
    int digit;
    if (radix == 16) {
      if (!ascii_hex_digit(c)) return std::nullopt;
      digit = hex_value(c);
    } else {
      // The radix bound refuses "08", while "010" is 8.
      if (!ascii_digit(c) || c - '0' >= static_cast<int>(radix)) return std::nullopt;
      digit = c - '0';
    }
    // The cap is above 2^32, the largest limit `parse_ipv4` checks, so a capped number is still
    // refused there. One more step from the cap stays below 2^45, far inside 64 bits.
    value = std::min(IPV4_NUMBER_CAP, value * radix + static_cast<std::uint64_t>(digit));
  }
  return value;
}

// The UTS #46 processors: lenient for URL parsing, strict on request. Both
// live as long as the program; ICU allows concurrent use of one instance.
const UIDNA* uts46(bool strict) {
  // Both processors are opened on the first call, whichever is asked for, and initialised once
  // even with several threads. A failed open is not tried again: the pointer stays null and
  // `domain_to_ascii` refuses every domain in that mode.
  static const UIDNA* const lenient = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* idna = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  static const UIDNA* const strict_one = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* idna = uidna_openUTS46(UIDNA_USE_STD3_RULES | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                            UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                        &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return strict ? strict_one : lenient;
}

// ICU always reports hyphen placement, and DNS lengths; the lenient mode
// checks neither.
constexpr std::uint32_t HYPHEN_ERRORS =
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
// Ignored only in lenient mode, so "a..b" with its empty label passes there and fails when strict.
constexpr std::uint32_t LENGTH_ERRORS =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

}  // namespace

void percent_encode_append(std::string& out, std::string_view text, EncodeSet set) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Controls, DELETE and every byte of a non-ASCII character are escaped under any set. "%" is
    // in none of the sets, so escapes already in the text are not escaped twice.
    bool encode = c < 0x20 || c > 0x7E;
    if (!encode) {
      // The sets build on each other: `userinfo` holds `path`, which holds `query`. `fragment` is
      // listed apart because it leaves "#" alone and escapes the backtick.
      const bool query_set = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
      const bool path_set = query_set || c == '?' || c == '`' || c == '{' || c == '}';
      switch (set) {
        case EncodeSet::c0_control: break;
        case EncodeSet::fragment: encode = c == ' ' || c == '"' || c == '<' || c == '>' || c == '`'; break;
        case EncodeSet::query: encode = query_set; break;
        case EncodeSet::special_query: encode = query_set || c == '\''; break;
        case EncodeSet::path: encode = path_set; break;
        case EncodeSet::userinfo:
          // The range from "[" to "^" also takes in the backslash and "]".
          encode = path_set || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
                   c == '|';
          break;
      }
    }
    if (encode) {
      append_percent_escape(out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

bool ends_in_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_dots(domain);
  // One trailing dot is allowed, so "1.2.3.4." still ends in a number. Empty text is a single
  // empty part and does not.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // Digits alone are enough even when they form no valid number: "09" fails as octal, yet counts
  // here, so `parse_host` refuses the host instead of taking it for a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return ascii_digit(c); })) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_dots(input);
  // Popped only when another part remains, so `numbers` is never empty below.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills the octets that the others leave.
  const std::uint64_t last_limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= last_limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  // "127.1" gives 1 + (127 << 24), which is 127.0.0.1.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::optional<Ipv6> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) {
    // The cast through unsigned char keeps a byte of 0xFF from reading as END, which is -1.
    return i < input.size() ? static_cast<int>(static_cast<unsigned char>(input[i])) : END;
  };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // The "::" uses up one piece, left at zero, and `compress` marks the piece after it. The
    // closing step moves what follows the mark to the end.
    ++piece;
    compress = piece;
  }
  while (at(p) != END) {
    // Keeps `piece` a valid index for the writes below; input left after eight pieces is an error.
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" would leave the length of both gaps open.
      if (compress) return std::nullopt;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // Stops at four digits; a fifth is neither ":" nor the end and is refused below.
    while (length < 4 && ascii_hex_digit(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address in the last two pieces: exactly four decimal parts,
      // no leading zeros.
      if (length == 0) return std::nullopt;
      // Goes back over the digits just read as hexadecimal, to read them again as decimal.
      p -= length;
      // The address takes two pieces, so at least two must be left.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != END) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          // A dot is allowed only between parts: a fifth part, or anything after the fourth,
          // fails.
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!ascii_digit(at(p))) return std::nullopt;
        while (ascii_digit(at(p))) {
          const auto number = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece) {
            // An unset value means no digit yet, which tells a first "0" from a leading one: "0"
            // passes, "01" fails on its second digit.
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          // Checked after each digit, so a long run of digits cannot overflow.
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two parts share a piece, the first in the high byte: 192 then 168 gives 0xC0A8. That is
        // why `piece` moves on after the second and fourth parts only.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single ":" must be followed by something, so "1:" fails. In "1::" the second colon is
      // still there and the next round takes it as the compression.
      if (at(p) == END) return std::nullopt;
    } else if (at(p) != END) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Counts the pieces written after the "::". They are swapped to the end, last one first, and
    // zeros come forward in their place. For "::1", `compress` is 1 and `piece` is 2, so one swap
    // moves the 1 from index 1 to index 7.
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return Ipv6{address};
}

std::optional<std::string> domain_to_ascii(std::string_view domain, bool strict) {
  const UIDNA* idna = uts46(strict);
  // The size bound keeps the buffer length computed below, four times the input plus 16, within
  // ICU's 32-bit lengths.
  if (idna == nullptr || domain.size() > static_cast<std::size_t>(INT32_MAX / 8)) return std::nullopt;
  std::string out(std::max<std::size_t>(64, domain.size() * 4 + 16), '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = uidna_nameToASCII_UTF8(idna,
                                          domain.data(),
                                          static_cast<int32_t>(domain.size()),
                                          out.data(),
                                          static_cast<int32_t>(out.size()),
                                          &info,
                                          &status);
  // ICU reports the length it needs, so one retry with that size is enough. Status and info must
  // be reset first, since ICU functions do nothing when handed a failure status.
  if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
    out.assign(static_cast<std::size_t>(length), '\0');
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    length = uidna_nameToASCII_UTF8(idna,
                                    domain.data(),
                                    static_cast<int32_t>(domain.size()),
                                    out.data(),
                                    static_cast<int32_t>(out.size()),
                                    &info,
                                    &status);
  }
  if (U_FAILURE(status) || length < 0) return std::nullopt;
  std::uint32_t ignored = HYPHEN_ERRORS;
  if (!strict) ignored |= LENGTH_ERRORS;
  // ICU reports broken name rules in `info.errors` and not in `status`, so both have to be
  // checked.
  if ((info.errors & ~ignored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  // Mapping can remove every character, as with a lone soft hyphen, and lenient mode ignores the
  // empty-label error that would have told.
  if (out.empty()) return std::nullopt;
  // Checked on the mapped text, because mapping can create forbidden bytes: a full-width percent
  // sign becomes "%".
  if (std::any_of(out.begin(), out.end(), [](char c) { return forbidden_domain_byte(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  return out;
}

std::optional<Host> parse_host(std::string_view input, bool opaque) {
  if (input.starts_with('[')) {
    if (input.size() < 2 || !input.ends_with(']')) return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return Host{*address};
  }
  if (opaque) {
    const auto forbidden = [](char c) { return forbidden_host_byte(static_cast<unsigned char>(c)); };
    // "%" is not forbidden here, so an opaque host keeps its escapes undecoded.
    if (std::any_of(input.begin(), input.end(), forbidden)) return std::nullopt;
    if (input.empty()) return Host{EmptyHost{}};
    OpaqueHost host;
    percent_encode_append(host.text, input, EncodeSet::c0_control);
    return Host{std::move(host)};
  }
  if (input.empty()) return std::nullopt;
  // A "%" that starts no escape survives the lenient decoding and is then refused as a forbidden
  // domain byte.
  auto ascii = domain_to_ascii(web_text::percent_decode(input));
  if (!ascii) return std::nullopt;
  if (ends_in_number(*ascii)) {
    const auto address = parse_ipv4(*ascii);
    if (!address) return std::nullopt;
    return Host{Ipv4{*address}};
  }
  return Host{Domain{std::move(*ascii)}};
}

std::string serialize_ipv4(std::uint32_t address) {
  return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF);
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& pieces) {
  // The first longest run of two or more zero pieces becomes "::".
  int compress = -1;
  // Starting at 1 leaves a single zero piece written as "0"; the strict comparison below keeps the
  // first of two equally long runs.
  int best = 1;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out;
  bool ignore_zero = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore_zero && pieces[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // After an earlier piece its own ":" is already written, so one more completes the "::".
      // 1:0:0:0:0:0:0:2 becomes "1:" + ":" + "2".
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    fmt::format_to(std::back_inserter(out), "{:x}", pieces[i]);
    if (i != 7) out.push_back(':');
  }
  return out;
}

std::string serialize(const Host& host) {
  struct Writer {
    std::string operator()(const Domain& h) const { return h.name; }
    std::string operator()(const Ipv4& h) const { return serialize_ipv4(h.address); }
    std::string operator()(const Ipv6& h) const {
      // Appended in place: g++ 12 at -O2 takes `"[" + text` for an
      // overlapping copy (a false -Wrestrict) and the build keeps -Werror.
      std::string out = "[";
      out += serialize_ipv6(h.pieces);
      out += ']';
      return out;
    }
    std::string operator()(const OpaqueHost& h) const { return h.text; }
    std::string operator()(const EmptyHost&) const { return {}; }
  };
  // `std::visit` needs an overload for every alternative, so a new kind of host does not compile
  // until the writer handles it.
  return std::visit(Writer{}, host);
}

}  // namespace web_text::url_host
