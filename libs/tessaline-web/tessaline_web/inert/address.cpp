/*
 * Finds addresses in a text, judges each against one chat page's address, and hides those that
 * lead to another origin. `RowAddress::make` checks the base and builds the chat address;
 * `resolve_text` parses a candidate and `classify` sorts it by scheme and origin.
 * `replace_addresses` scans code points, swaps each outside candidate for a marker and gathers its
 * host. `scrub` runs that scan, then repeats it on a decoded copy, and withholds the whole text if
 * the copy still shows an outside address.
 */
#include "tessaline_web/inert/address.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include <boost/uuid/uuid_io.hpp>

#include "web_text/ascii.hpp"
#include "web_text/hex.hpp"
#include "web_text/integer.hpp"
#include "web_text/unicode_text.hpp"
#include "web_text/url_host.hpp"
#include "web_text/utf8.hpp"

namespace tessaline_web::inert {

namespace web_url = web_text::web_url;

namespace {

// One path segment as an address writer pushes it: percent-encoded with the
// path set, and "/" and "%" encoded too so a piece never splits or decodes.
std::string path_segment(std::string_view piece) {
  // The path is built as a list of segments, so a piece of dots has to be spelled out here to stay
  // a name: ".." becomes "%2E%2E".
  if (piece == "." || piece == "..") {
    std::string dots;
    for (std::size_t i = 0; i < piece.size(); ++i) dots += "%2E";
    return dots;
  }
  std::string out;
  for (const char c : piece) {
    if (c == '/') {
      out += "%2F";
    } else if (c == '%') {
      out += "%25";
    } else {
      web_text::url_host::percent_encode_append(out, std::string_view(&c, 1), web_text::url_host::EncodeSet::path);
    }
  }
  return out;
}

bool same_origin(const web_url::Url& a, const web_url::Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

bool scheme_char(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool slash(char32_t c) { return c == '/' || c == '\\'; }

bool stop_char(char32_t c) {
  switch (c) {
    case '"':
    case '\'':
    case '(':
    case ')':
    case '<':
    case '>':
    case '[':
    case ']':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}': return true;
    default: return web_text::is_unicode_space(c);
  }
}

// A text as code points with the byte offset of each (and one past the end).
struct Points {
  std::vector<char32_t> c;
  std::vector<std::size_t> at;
};

// A byte that does not decode counts as U+FFFD, and its offset is still recorded, so callers can
// cut slices from the original bytes unchanged. The closing offset makes `at[c.size()]` valid,
// which lets an end index equal to the length be used like any other.
Points points_of(std::string_view text) {
  Points p;
  p.c.reserve(text.size());
  p.at.reserve(text.size() + 1);
  std::size_t i = 0;
  while (i < text.size()) {
    p.at.push_back(i);
    const auto c = web_text::decode_utf8(text, i);
    p.c.push_back(c.value_or(U'\uFFFD'));
    if (!c) ++i;
  }
  p.at.push_back(text.size());
  return p;
}

struct ShortName {
  std::string_view name;
  char32_t c;
};

// The named references the decoded view knows; names are case-sensitive.
constexpr std::array<ShortName, 25> SHORT_NAMES{{
    {"lt", '<'},     {"LT", '<'},     {"gt", '>'},    {"GT", '>'},     {"amp", '&'},
    {"AMP", '&'},    {"quot", '"'},   {"QUOT", '"'},  {"apos", '\''},  {"nbsp", 0xA0},
    {"sol", '/'},    {"bsol", '\\'},  {"lpar", '('},  {"rpar", ')'},   {"semi", ';'},
    {"excl", '!'},   {"colon", ':'},  {"quest", '?'}, {"period", '.'}, {"commat", '@'},
    {"percnt", '%'}, {"equals", '='}, {"num", '#'},   {"Tab", '\t'},   {"NewLine", '\n'},
}};

std::optional<char32_t> short_name(std::string_view name) {
  for (const auto& entry : SHORT_NAMES) {
    if (entry.name == name) return entry.c;
  }
  return std::nullopt;
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Surrogates, values above 0x10FFFF and overflowed numbers are written as U+FFFD, so a bad number
// still leaves a visible character instead of vanishing.
void append_code(std::string& out, std::uint64_t code, bool overflow) {
  const bool scalar = !overflow && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
  web_text::append_utf8(out, scalar ? static_cast<std::uint32_t>(code) : 0xFFFDu);
}

// Reads digits of base 10 or 16 from `i`; the value saturates past 32 bits.
std::size_t read_number(std::string_view text, std::size_t i, int base, std::uint64_t& code, bool& overflow) {
  code = 0;
  overflow = false;
  while (i < text.size() && (base == 16 ? web_text::is_hex_digit(text[i]) : web_text::is_decimal_digit(text[i]))) {
    code = code * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(web_text::hex_value(text[i]));
    if (code > 0xFFFFFFFFull) {
      // Once set, the flag stays set: the value is held at 2^32, and the next digit pushes it over
      // the limit again. The largest step, 2^32 * 16 + 15, fits in 64 bits, so digits of any
      // length cannot wrap round to a small code.
      overflow = true;
      code = 0xFFFFFFFFull + 1;
    }
    ++i;
  }
  return i;
}

// One left-to-right pass of the decoded view.
std::string decode_pass(std::string_view text, bool& unknown) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '&' && c != '#') {
      out.push_back(c);
      ++i;
      continue;
    }
    const std::size_t rest = text.size() - i;
    if (c == '&' && rest >= 2 && text[i + 1] == '#') {
      std::uint64_t code = 0;
      bool overflow = false;
      // The length test guards the look at `text[i + 3]`. With no hex digit there, as in "&#x;",
      // nothing is decoded: "&#" is copied and the scan goes on at the "x".
      if (rest >= 4 && (text[i + 2] == 'x' || text[i + 2] == 'X') && web_text::is_hex_digit(text[i + 3])) {
        std::size_t j = read_number(text, i + 3, 16, code, overflow);
        // After "&#" the semicolon is optional, so "&#x3C" and "&#x3C;" both give "<".
        if (j < text.size() && text[j] == ';') ++j;
        append_code(out, code, overflow);
        i = j;
        continue;
      }
      if (rest >= 3 && web_text::is_decimal_digit(text[i + 2])) {
        std::size_t j = read_number(text, i + 2, 10, code, overflow);
        if (j < text.size() && text[j] == ';') ++j;
        append_code(out, code, overflow);
        i = j;
        continue;
      }
      out.append("&#");
      i += 2;
      continue;
    }
    // Without the ampersand the semicolon is required: "#60;" gives "<", while "#60" keeps its "#"
    // and the digits follow as plain text.
    if (c == '#' && rest >= 2 && web_text::is_decimal_digit(text[i + 1])) {
      std::uint64_t code = 0;
      bool overflow = false;
      const std::size_t j = read_number(text, i + 1, 10, code, overflow);
      if (j < text.size() && text[j] == ';') {
        append_code(out, code, overflow);
        i = j + 1;
        continue;
      }
      out.push_back('#');
      ++i;
      continue;
    }
    // A "#" reaches this test as well as an "&", so "#lt;" decodes to "<" just as "&lt;" does. A
    // name with no closing semicolon is left as it stands.
    if (rest >= 2 && ascii_letter(text[i + 1])) {
      std::size_t j = i + 2;
      while (j < text.size() && (ascii_letter(text[j]) || web_text::is_decimal_digit(text[j]))) ++j;
      if (j < text.size() && text[j] == ';') {
        const auto name = text.substr(i + 1, j - i - 1);
        if (const auto known = short_name(name)) {
          web_text::append_utf8(out, static_cast<std::uint32_t>(*known));
        } else {
          // An unknown name is copied whole, and the flag is only ever raised, so it survives
          // later passes that change nothing.
          unknown = true;
          out.append(text.substr(i, j + 1 - i));
        }
        i = j + 1;
        continue;
      }
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

// The fallback words take the place of a host name, so they appear in markers and in the gathered
// hosts like any other entry.
std::string host_text(const web_url::Url& url) {
  if (!url.host) return "an unreadable address";
  return web_text::url_host::serialize(*url.host);
}

}  // namespace

std::optional<RowAddress> RowAddress::make(std::string_view base_text, std::string_view mount,
                                           const boost::uuids::uuid& machine, std::string_view channel) {
  auto base = web_url::parse(base_text);
  if (!base || (base->scheme != "http" && base->scheme != "https") || !base->host) return std::nullopt;
  const auto* segments = std::get_if<std::vector<std::string>>(&base->path);
  if (segments == nullptr || segments->size() != 1 || !(*segments)[0].empty()) return std::nullopt;
  if (base->query || base->fragment || !base->username.empty() || !base->password.empty() || base->password_given) {
    return std::nullopt;
  }
  web_url::Url chat = *base;
  std::vector<std::string> path;
  std::size_t start = 0;
  while (start <= mount.size()) {
    const auto end = std::min(mount.find('/', start), mount.size());
    // Empty pieces are skipped, so "/a//b/" and "a/b" both give the segments "a" and "b". An empty
    // mount adds none, and the machine comes first in the path.
    if (end > start) path.push_back(path_segment(mount.substr(start, end - start)));
    start = end + 1;
  }
  path.push_back(boost::uuids::to_string(machine));
  path.emplace_back("sessions");
  path.push_back(path_segment(channel));
  path.emplace_back("chat");
  chat.path = std::move(path);
  return RowAddress(std::move(*base), std::move(chat));
}

// Scheme, host and port must all match for the same origin. As `make` accepts only http and https
// bases, a ws, wss or ftp address is `Outside` even on the base's own host. Schemes not named here
// are `Barred`.
Address RowAddress::classify(const web_url::Url& url) const {
  const auto& s = url.scheme;
  if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") {
    if (same_origin(url, base_)) return SameOrigin{url};
    return Outside{host_text(url)};
  }
  if (s == "data") return DataAddress{};
  if (s == "mailto" || s == "tel") return ContactAddress{};
  return Barred{};
}

Address RowAddress::resolve_text(std::string_view text) const {
  // The text is read alone first because the two readings can differ: "https:other/x" names the
  // host "other" by itself, but is a relative path against an https chat page. If either reading
  // leads outside, the answer is `Outside`.
  if (const auto absolute = web_url::parse(text)) {
    auto address = classify(*absolute);
    if (std::holds_alternative<Outside>(address)) return address;
  }
  const auto relative = web_url::parse(text, chat_);
  if (!relative) return Barred{};
  return classify(*relative);
}

bool looks_absolute(std::string_view text) {
  std::string kept;
  // Tabs and line ends are dropped first because URL parsers ignore them, so a scheme broken by a
  // tab still counts.
  for (const char c : web_text::unicode_trimmed(text)) {
    if (c != '\t' && c != '\n' && c != '\r') kept.push_back(c);
  }
  if (kept.size() >= 2 && (kept[0] == '/' || kept[0] == '\\') && (kept[1] == '/' || kept[1] == '\\')) return true;
  const auto colon = kept.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  // Only the characters before the first colon are tested, not that a letter comes first: "12:30"
  // counts as absolute, while "a/b:c" does not because of its slash.
  return std::all_of(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
    return scheme_char(static_cast<unsigned char>(c));
  });
}

std::string replace_addresses(std::string_view text, const RowAddress& address, Hosts& hosts) {
  const Points p = points_of(text);
  const std::size_t n = p.c.size();
  if (n < 2) return std::string(text);
  static constexpr std::array<std::u32string_view, 5> PREFIXES{U"https:", U"http:", U"wss:", U"ws:", U"ftp:"};
  const auto starts_with = [&](std::size_t pos, std::u32string_view prefix) {
    if (n - pos < prefix.size()) return false;
    for (std::size_t k = 0; k < prefix.size(); ++k) {
      if (web_text::ascii_lower(p.c[pos + k]) != prefix[k]) return false;
    }
    return true;
  };
  std::string out;
  std::size_t copied = 0;  // code point index up to which the input is written
  std::size_t pos = 0;
  while (n - pos >= 2) {
    std::size_t begin = pos;
    std::size_t search = 0;
    bool found = false;
    if (pos == 0 || !scheme_char(p.c[pos - 1])) {
      for (const auto prefix : PREFIXES) {
        if (starts_with(pos, prefix)) {
          search = pos + prefix.size();
          found = true;
          break;
        }
      }
    }
    if (!found && slash(p.c[pos]) && slash(p.c[pos + 1])) {
      found = true;
      search = pos + 2;
      if (pos > 0 && p.c[pos - 1] == ':') {
        std::size_t run = pos - 1;
        while (run > copied && scheme_char(p.c[run - 1])) --run;
        begin = run < pos - 1 ? run : pos;
      }
    }
    if (!found) {
      ++pos;
      continue;
    }
    std::size_t end = search;
    while (end < n && !stop_char(p.c[end])) ++end;
    const auto candidate = text.substr(p.at[begin], p.at[end] - p.at[begin]);
    const auto judged = address.resolve_text(candidate);
    if (const auto* outside = std::get_if<Outside>(&judged)) {
      out.append(text.substr(p.at[copied], p.at[begin] - p.at[copied]));
      out += "[outside address: " + outside->host + "]";
      gather(hosts, outside->host);
      copied = end;
    }
    pos = end;
  }
  out.append(text.substr(p.at[copied]));
  return out;
}

// Keeps hosts in the order first seen, without duplicates; names are compared exactly.
void gather(Hosts& hosts, const std::string& host) {
  if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.push_back(host);
}

// Each pass undoes one layer, and the loop stops early when a pass changes nothing: "&amp;amp;lt;"
// becomes "&amp;lt;", then "&lt;", then "<" on the third and last pass.
Decoded decoded_view(std::string_view text) {
  Decoded decoded{std::string(text), false};
  for (int pass = 0; pass < 3; ++pass) {
    std::string next = decode_pass(decoded.text, decoded.unknown_name);
    if (next == decoded.text) break;
    decoded.text = std::move(next);
  }
  return decoded;
}

Scrubbed scrub(std::string_view text, const RowAddress& address) {
  Scrubbed first;
  first.text = replace_addresses(text, address, first.hosts);
  std::string flat;
  // Joins what tabs and line ends split: in "/", a tab, "/h.example" the first scan sees no pair
  // of slashes, but here it reads "//h.example" and is found.
  for (const char c : decoded_view(first.text).text) {
    if (c != '\t' && c != '\n' && c != '\r') flat.push_back(c);
  }
  Hosts second;
  (void)replace_addresses(flat, address, second);
  // The usual result is the first scan's text, not the decoded copy. When the copy does show an
  // outside address, its position does not map back to the source, so the whole text gives way to
  // a notice naming the hosts of both scans.
  if (second.empty()) return first;
  for (const auto& host : second) gather(first.hosts, host);
  std::string joined;
  for (const auto& host : first.hosts) {
    if (!joined.empty()) joined += ", ";
    joined += host;
  }
  return Scrubbed{"[source withheld: it holds an address on " + joined + "]", std::move(first.hosts)};
}

}  // namespace tessaline_web::inert
