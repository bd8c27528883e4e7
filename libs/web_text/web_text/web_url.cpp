/*
 * Turns the text of a web address into a Url, optionally against a base address, and writes a Url
 * back as text. The input is first decoded to code points and trimmed, then a one-pass state
 * machine reads it by a moving pointer, each state filling its piece of the Url and naming the
 * next one. States hand a code point on by stepping the pointer back, so the same character, or
 * the end marker, is read again by the next state. Hosts and percent-encoding are left to
 * url_host. A failure in any state gives no address at all, not a partial one.
 */
#include "web_text/web_url.hpp"
#include "web_text/web_url_relative.hpp"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <utility>

#include <fmt/format.h>
#include <unicode/utf8.h>

#include "web_text/ascii.hpp"
#include "web_text/utf8.hpp"

namespace web_text::web_url {

namespace {

using url_host::EncodeSet;

// The code point past the end of the input.
constexpr char32_t END = 0x110000;

bool ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool ascii_alphanumeric(char32_t c) { return ascii_alpha(c) || ascii_digit(c); }

// The qualified call matters: inside this namespace the plain name finds this function first,
// which would then call itself without end.
void append_utf8(std::string& out, char32_t c) { web_text::append_utf8(out, static_cast<std::uint32_t>(c)); }

std::string to_utf8(std::u32string_view text) {
  std::string out;
  // At least one byte per code point, so this is a lower bound; text beyond ASCII may still grow
  // the string.
  out.reserve(text.size());
  for (const char32_t c : text) append_utf8(out, c);
  return out;
}

// One code point, percent-encoded by `set`.
void encode_append(std::string& out, char32_t c, EncodeSet set) {
  // The encoder works on UTF-8 bytes, so the code point is written out first: U+00E9 becomes the
  // bytes C3 A9 and is appended as "%C3%A9".
  std::string bytes;
  append_utf8(bytes, c);
  url_host::percent_encode_append(out, bytes, set);
}

// The input as code points, without leading and trailing C0 controls and
// spaces and without any tab, line feed or carriage return.
std::optional<std::u32string> code_points(std::string_view input) {
  // ICU's U8_NEXT indexes with int32_t, so a longer input is refused before the cast below could
  // cut its length.
  if (input.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
  const auto length = static_cast<int32_t>(input.size());
  std::u32string points;
  points.reserve(input.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT gives a negative value for an ill-formed sequence, which becomes one U+FFFD, so bad
    // bytes do not fail the address here.
    points.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  const auto c0_or_space = [](char32_t c) { return c <= 0x20; };
  const auto first = std::find_if_not(points.begin(), points.end(), c0_or_space);
  // base() turns the reverse iterator into the position just past the last kept code point. When
  // everything is trimmed, `first` is the end and `last` the beginning, so the check below fails
  // and the result is empty.
  const auto last = std::find_if_not(points.rbegin(), points.rend(), c0_or_space).base();
  std::u32string kept;
  if (first < last) {
    kept.reserve(static_cast<std::size_t>(last - first));
    // Tabs and line breaks go from the middle as well, so "ht", a line feed and "tp:" read as the
    // scheme "http".
    std::copy_if(first, last, std::back_inserter(kept), [](char32_t c) { return c != '\t' && c != '\n' && c != '\r'; });
  }
  return kept;
}

bool windows_drive_letter(std::u32string_view s) {
  return s.size() == 2 && ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool windows_drive_letter(std::string_view s) {
  return s.size() == 2 && ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

// Takes "C:" but not "C|". The path state rewrites "|" to ":" in a first file segment, so stored
// drive letters have this form.
bool normalized_windows_drive_letter(std::string_view s) { return windows_drive_letter(s) && s[1] == ':'; }

// Escaped dots count as dots. The segment is compared after encoding, which leaves "%" alone, so
// an escape in the input is still there to match.
bool single_dot_segment(std::string_view s) { return s == "." || web_text::ascii_iequals(s, "%2e"); }

bool double_dot_segment(std::string_view s) {
  return s == ".." || web_text::ascii_iequals(s, ".%2e") || web_text::ascii_iequals(s, "%2e.") ||
         web_text::ascii_iequals(s, "%2e%2e");
}

// What the current code point is read as. The file states are separate because a file address may
// have an empty host and may begin with a drive letter.
enum class State : std::uint8_t {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  path_or_authority,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// One parse of one input: run() moves the result out, so an object serves once. The base is held
// by pointer and must outlive the run.
class Parser {
 public:
  explicit Parser(std::u32string input, const Url* base = nullptr) : input_(std::move(input)), base_(base) {}

  std::optional<Url> run() {
    // The end is handed to step() as END before the loop stops, which lets a state finish what it
    // has gathered. A state that steps back on END keeps the pointer below the size, so the next
    // state sees END too.
    for (;; ++pointer_) {
      if (!step()) return std::nullopt;
      if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) return std::move(url_);
    }
  }

 private:
  char32_t at(std::ptrdiff_t i) const {
    // Any index outside the input, negative ones included, reads as END, so look-ahead needs no
    // bounds checks. END lies above U+10FFFF and equals no real code point.
    return i >= 0 && i < static_cast<std::ptrdiff_t>(input_.size()) ? input_[static_cast<std::size_t>(i)] : END;
  }
  char32_t c() const { return at(pointer_); }
  // Whether the code points after the current one begin with `text`.
  bool remaining_starts_with(std::u32string_view text) const {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (at(pointer_ + 1 + static_cast<std::ptrdiff_t>(i)) != text[i]) return false;
    }
    return true;
  }
  // std::get throws if the path is an opaque string, so call this only in states where the path is
  // a list.
  std::vector<std::string>& segments() { return std::get<std::vector<std::string>>(url_.path); }

  void shorten_path() {
    auto& path = segments();
    if (url_.scheme == "file" && path.size() == 1 && normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }

  // Handles the current code point; false means the address fails.
  bool step() {
    const char32_t ch = c();
    switch (state_) {
      case State::scheme_start:
        if (ascii_alpha(ch)) {
          buffer_.push_back(web_text::ascii_lower(ch));
          state_ = State::scheme;
          return true;
        }
        state_ = State::no_scheme;
        --pointer_;
        return true;

      case State::scheme:
        if (ascii_alphanumeric(ch) || ch == '+' || ch == '-' || ch == '.') {
          buffer_.push_back(web_text::ascii_lower(ch));
          return true;
        }
        if (ch != ':') {
          // Not a scheme after all: read the whole input again as an address
          // relative to the base.
          buffer_.clear();
          state_ = State::no_scheme;
          // The loop's increment brings this to 0, the first code point.
          pointer_ = -1;
          return true;
        }
        url_.scheme = to_utf8(buffer_);
        buffer_.clear();
        if (url_.scheme == "file") {
          state_ = State::file;
        } else if (url_.special() && base_ != nullptr && base_->scheme == url_.scheme) {
          state_ = State::special_relative_or_authority;
        } else if (url_.special()) {
          state_ = State::special_authority_slashes;
        } else if (remaining_starts_with(U"/")) {
          state_ = State::path_or_authority;
          // Skips the "/" just seen ahead, so the next state reads what follows it: a second "/"
          // starts an authority, anything else a path.
          ++pointer_;
        } else {
          // Storing a string in the variant is what marks the path as opaque; no_scheme and href()
          // test for it.
          url_.path = std::string();
          state_ = State::opaque_path;
        }
        return true;

      case State::no_scheme:
        // Without a base there is nothing to be relative to, so "a/b" fails.
        if (base_ == nullptr) return false;
        if (std::holds_alternative<std::string>(base_->path)) {
          // An opaque path has no segments to resolve against, so just a fragment may be added:
          // "#x" on "mailto:a" gives "mailto:a#x", and even an empty input fails.
          if (ch != '#') return false;
          url_.scheme = base_->scheme;
          url_.path = base_->path;
          url_.query = base_->query;
          url_.fragment = std::string();
          state_ = State::fragment;
          return true;
        }
        state_ = base_->scheme == "file" ? State::file : State::relative;
        --pointer_;
        return true;

      case State::special_relative_or_authority:
        if (ch == '/' && remaining_starts_with(U"/")) {
          state_ = State::special_authority_ignore_slashes;
          ++pointer_;
        } else {
          state_ = State::relative;
          --pointer_;
        }
        return true;

      case State::relative:
        // Set before special() is asked below, since the answer decides whether "\" counts as a
        // slash.
        url_.scheme = base_->scheme;
        if (ch == '/' || (url_.special() && ch == '\\')) {
          state_ = State::relative_slash;
          return true;
        }
        take_base_authority();
        // Path and query are taken over first and then cut back by what the input holds. An empty
        // input keeps both but not the base's fragment, which is not copied.
        url_.path = base_->path;
        url_.query = base_->query;
        if (ch == '?') {
          url_.query = std::string();
          state_ = State::query;
        } else if (ch == '#') {
          url_.fragment = std::string();
          state_ = State::fragment;
        } else if (ch != END) {
          url_.query.reset();
          // Drops the base's last segment: "c" on "/a/b" leaves "/a", and the path state then adds
          // "c".
          shorten_path();
          state_ = State::path;
          --pointer_;
        }
        return true;

      case State::relative_slash:
        if (url_.special() && (ch == '/' || ch == '\\')) {
          state_ = State::special_authority_ignore_slashes;
        } else if (ch == '/') {
          state_ = State::authority;
        } else {
          // A single slash keeps the base's host but not its path, so "/c" starts from an empty
          // list.
          take_base_authority();
          state_ = State::path;
          --pointer_;
        }
        return true;

      case State::special_authority_slashes:
        state_ = State::special_authority_ignore_slashes;
        if (ch == '/' && remaining_starts_with(U"/")) {
          ++pointer_;
        } else {
          --pointer_;
        }
        return true;

      case State::special_authority_ignore_slashes:
        if (ch != '/' && ch != '\\') {
          state_ = State::authority;
          --pointer_;
        }
        return true;

      case State::path_or_authority:
        if (ch == '/') {
          state_ = State::authority;
        } else {
          state_ = State::path;
          --pointer_;
        }
        return true;

      case State::authority:
        if (ch == '@') {
          // An earlier "@" turned out to belong to the credentials, so it is put back in encoded
          // form. In "a:b@c@h" the first "@" gives user "a" and password "b", the second appends
          // "%40c" to the password, and the host is "h".
          if (at_sign_seen_) buffer_.insert(0, U"%40");
          at_sign_seen_ = true;
          for (const char32_t point : buffer_) {
            if (point == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              // Records that a ":" was there even when nothing follows it, which an empty password
              // alone could not tell.
              url_.password_given = true;
              continue;
            }
            encode_append(password_token_seen_ ? url_.password : url_.username, point, EncodeSet::userinfo);
          }
          buffer_.clear();
          return true;
        }
        if (ch == END || ch == '/' || ch == '?' || ch == '#' || (url_.special() && ch == '\\')) {
          if (at_sign_seen_ && buffer_.empty()) return false;
          // Goes back to the first code point after the last "@", or to the start of the
          // authority. The buffer holds exactly the code points since then; the extra 1 offsets
          // the loop's increment.
          pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::host;
          return true;
        }
        buffer_.push_back(ch);
        return true;

      case State::host:
        // A colon inside brackets belongs to an IPv6 address: in "[::1]:80" just the last one
        // starts the port.
        if (ch == ':' && !inside_brackets_) {
          if (buffer_.empty()) return false;
          if (!take_host()) return false;
          state_ = State::port;
          return true;
        }
        if (ch == END || ch == '/' || ch == '?' || ch == '#' || (url_.special() && ch == '\\')) {
          // Leaves the delimiter for path_start, which must see whether a path, query or fragment
          // follows.
          --pointer_;
          if (url_.special() && buffer_.empty()) return false;
          if (!take_host()) return false;
          state_ = State::path_start;
          return true;
        }
        if (ch == '[') inside_brackets_ = true;
        if (ch == ']') inside_brackets_ = false;
        buffer_.push_back(ch);
        return true;

      case State::port:
        if (ascii_digit(ch)) {
          buffer_.push_back(ch);
          return true;
        }
        if (ch == END || ch == '/' || ch == '?' || ch == '#' || (url_.special() && ch == '\\')) {
          if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (const char32_t digit : buffer_) {
              port = port * 10 + (digit - '0');
              // Checked after each digit, so the number stays far below the limit of 32 bits
              // however many digits come, and leading zeros do no harm: "00080" is 80.
              if (port > 65535) return false;
            }
            if (default_port(url_.scheme) == port) {
              url_.port.reset();
            } else {
              url_.port = static_cast<std::uint16_t>(port);
            }
            buffer_.clear();
          }
          state_ = State::path_start;
          --pointer_;
          return true;
        }
        return false;

      case State::file:
        url_.scheme = "file";
        url_.host = url_host::Host{url_host::EmptyHost{}};
        if (ch == '/' || ch == '\\') {
          state_ = State::file_slash;
        } else if (base_ != nullptr && base_->scheme == "file") {
          url_.host = base_->host;
          url_.path = base_->path;
          url_.query = base_->query;
          if (ch == '?') {
            url_.query = std::string();
            state_ = State::query;
          } else if (ch == '#') {
            url_.fragment = std::string();
            state_ = State::fragment;
          } else if (ch != END) {
            url_.query.reset();
            if (!starts_with_windows_drive_letter(pointer_)) {
              shorten_path();
            } else {
              // An input with its own drive letter replaces the base's path entirely: "D:/x" must
              // not be joined to a path on "C:".
              segments().clear();
            }
            state_ = State::path;
            --pointer_;
          }
        } else {
          state_ = State::path;
          --pointer_;
        }
        return true;

      case State::file_slash:
        if (ch == '/' || ch == '\\') {
          state_ = State::file_host;
        } else {
          if (base_ != nullptr && base_->scheme == "file") {
            url_.host = base_->host;
            const auto* base_path = std::get_if<std::vector<std::string>>(&base_->path);
            if (!starts_with_windows_drive_letter(pointer_) && base_path != nullptr && !base_path->empty() &&
                normalized_windows_drive_letter((*base_path)[0])) {
              segments().push_back((*base_path)[0]);
            }
          }
          state_ = State::path;
          --pointer_;
        }
        return true;

      case State::file_host:
        if (ch == END || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
          --pointer_;
          if (windows_drive_letter(buffer_)) {
            // "file://C:/x": the drive letter is the first path segment, not
            // a host.
            segment_ = to_utf8(buffer_);
            buffer_.clear();
            state_ = State::path;
          } else if (buffer_.empty()) {
            url_.host = url_host::Host{url_host::EmptyHost{}};
            state_ = State::path_start;
          } else {
            auto host = url_host::parse_host(to_utf8(buffer_), false);
            if (!host) return false;
            if (const auto* domain = std::get_if<url_host::Domain>(&*host); domain && domain->name == "localhost") {
              host = url_host::Host{url_host::EmptyHost{}};
            }
            url_.host = std::move(*host);
            buffer_.clear();
            state_ = State::path_start;
          }
          return true;
        }
        buffer_.push_back(ch);
        return true;

      case State::path_start:
        if (url_.special()) {
          state_ = State::path;
          if (ch != '/' && ch != '\\') --pointer_;
        } else if (ch == '?') {
          url_.query = std::string();
          state_ = State::query;
        } else if (ch == '#') {
          url_.fragment = std::string();
          state_ = State::fragment;
        } else if (ch != END) {
          state_ = State::path;
          if (ch != '/') --pointer_;
        }
        return true;

      case State::path: {
        // A backslash separates segments in special schemes; elsewhere it is an ordinary
        // character.
        const bool slash = ch == '/' || (url_.special() && ch == '\\');
        if (ch == END || slash || ch == '?' || ch == '#') {
          auto& path = segments();
          if (double_dot_segment(segment_)) {
            shorten_path();
            // With no slash after it, a closing ".." names a directory, and the empty segment
            // keeps its final slash: "/a/b/.." gives "/a/". When a slash follows, the next segment
            // supplies the rest.
            if (!slash) path.emplace_back();
          } else if (single_dot_segment(segment_) && !slash) {
            path.emplace_back();
          } else if (!single_dot_segment(segment_)) {
            // Must run before the push, while the path is still empty: a drive letter counts just
            // as the first segment.
            if (url_.scheme == "file" && path.empty() && windows_drive_letter(segment_)) segment_[1] = ':';
            path.push_back(std::move(segment_));
          }
          // A moved-from string has no promised content, and the dot segments were not moved at
          // all, so the segment is emptied here for both.
          segment_.clear();
          if (ch == '?') {
            url_.query = std::string();
            state_ = State::query;
          } else if (ch == '#') {
            url_.fragment = std::string();
            state_ = State::fragment;
          }
          return true;
        }
        encode_append(segment_, ch, EncodeSet::path);
        return true;
      }

      case State::opaque_path:
        if (ch == '?') {
          url_.query = std::string();
          state_ = State::query;
        } else if (ch == '#') {
          url_.fragment = std::string();
          state_ = State::fragment;
        } else if (ch != END) {
          encode_append(std::get<std::string>(url_.path), ch, EncodeSet::c0_control);
        }
        return true;

      case State::query:
        if (ch == '#') {
          url_.fragment = std::string();
          state_ = State::fragment;
        } else if (ch != END) {
          // Special schemes also encode the apostrophe in a query; others keep it.
          encode_append(*url_.query, ch, url_.special() ? EncodeSet::special_query : EncodeSet::query);
        }
        return true;

      case State::fragment:
        if (ch != END) encode_append(*url_.fragment, ch, EncodeSet::fragment);
        return true;
    }
    // Each state above returns by itself; this covers a value outside the enumeration and fails
    // the parse.
    return false;
  }

  // Whether the input from `i` begins with a drive letter ("C:" or "C|")
  // followed by the end or a separator.
  bool starts_with_windows_drive_letter(std::ptrdiff_t i) const {
    if (!ascii_alpha(at(i)) || (at(i + 1) != ':' && at(i + 1) != '|')) return false;
    const char32_t next = at(i + 2);
    // The separator matters: "C:/x" and "C|" match, but "C:x" does not and is taken as an ordinary
    // segment.
    return next == END || next == '/' || next == '\\' || next == '?' || next == '#';
  }

  // Copies everything between the scheme and the path; path and query are left to the caller,
  // since they depend on what follows.
  void take_base_authority() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.password_given = base_->password_given;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  bool take_host() {
    // Hosts of non-special schemes are passed as opaque. On failure the buffer and the Url stay as
    // they were and the caller ends the parse.
    auto host = url_host::parse_host(to_utf8(buffer_), !url_.special());
    if (!host) return false;
    url_.host = std::move(*host);
    buffer_.clear();
    return true;
  }

  std::u32string input_;
  const Url* base_ = nullptr;
  std::ptrdiff_t pointer_ = 0;
  State state_ = State::scheme_start;
  // Holds raw code points of the scheme, authority, host or port in turn, so each state must empty
  // it before the next one uses it.
  std::u32string buffer_;
  std::string segment_;  // the path segment being read, already encoded
  bool at_sign_seen_ = false;
  // True between "[" and "]" of a host, where ":" does not end it.
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  Url url_;
};

}  // namespace

bool special_scheme(std::string_view scheme) {
  // The comparison is exact, so the scheme must be in lower case, as the parser stores it.
  return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" || scheme == "ws" ||
         scheme == "wss";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  // "file" is special but has no default port, so it ends here along with unknown schemes.
  return std::nullopt;
}

bool Url::special() const { return special_scheme(scheme); }

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += url_host::serialize(*host);
    if (port) fmt::format_to(std::back_inserter(out), ":{}", *port);
  }
  if (const auto* opaque = std::get_if<std::string>(&path)) {
    out += *opaque;
  } else {
    const auto& list = std::get<std::vector<std::string>>(path);
    // Without a host, a path that starts with an empty segment would print as "//" and be read
    // back as a host. The list "", "y" under scheme "x" is written "x:/.//y", and the parser drops
    // the dot again.
    if (!host && list.size() > 1 && list[0].empty()) out += "/.";
    for (const auto& segment : list) out += "/" + segment;
  }
  // Tests presence, not content, so an empty query keeps its "?", and an empty fragment its "#".
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Url> parse(std::string_view input) {
  auto points = code_points(input);
  if (!points) return std::nullopt;
  return Parser(std::move(*points)).run();
}

std::optional<Url> parse(std::string_view input, const Url& base) {
  auto points = code_points(input);
  if (!points) return std::nullopt;
  // The base is passed by address and read during run(), so it needs to live just until this call
  // returns.
  return Parser(std::move(*points), &base).run();
}

}  // namespace web_text::web_url
