#pragma once

// Where pages are mounted and how page addresses are built.
//
// `LinkBase` is the one validated path prefix; `href` joins a page path to
// it. Identifiers that come from outside (a session's channel, an id) enter
// an address only as one encoded path segment, through one of two encoders:
//   - `segment`: percent-encodes every byte but letters, digits and "-_~";
//   - `form_segment`: the form encoding (letters, digits and "*-._" kept,
//     a space as "%20"), the spelling of session addresses.
// A router's decoding of one segment (`web_text::percent_decode_segment`:
// "+" left as "+", an invalid escape or an escape of NUL refused) gives the
// identifier back from either.
// Both keep "/", "?", "#", "%" and white space out of the segment, so an
// identifier can never add a path step, a query or a fragment. A segment a
// browser would take as a dot step ("." or "..", however its dots are
// spelt) has no address at all: both encoders write such an identifier as
// its escaped dots followed by "%00", which stays one segment in the browser
// and which every strict router refuses, so its link leads nowhere rather
// than one level up.

#include <expected>
#include <string>
#include <string_view>

namespace tessaline_ui::base {

class LinkBase {
 public:
  // The one sentence of every refusal.
  static constexpr std::string_view REFUSAL =
      "UI base must be an absolute same-origin path without query, fragments or dot segments";

  // The root mount (the empty base).
  LinkBase() = default;

  // An absolute path of visible ASCII without "?", "#", "\\", dot segments
  // or "%", not starting with "//"; trailing "/" removed ("/" gives the
  // empty base).
  static std::expected<LinkBase, std::string_view> make(std::string_view text);
  // A base from a constant of the program. A refused constant is a
  // programming error and stops the render ("constant path").
  static LinkBase constant(std::string_view text);

  const std::string& str() const { return text_; }
  std::string_view view() const { return text_; }

  // The base, "/", and `path` without its leading "/" characters; "?", "#"
  // and "%" in the path are left as they are.
  std::string href(std::string_view path) const;

  bool operator==(const LinkBase&) const = default;

 private:
  explicit LinkBase(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// The current request's base (needs a rendering scope). The readers of
// the current request are defined in current.cpp, beside the context.
LinkBase current();
// `current()`, "/", and `path` without its leading "/" characters (needs a
// rendering scope).
std::string href(std::string_view path);
// The address of a session's page: `href("sessions/" + segment(id))`.
std::string session_href(std::string_view id);
// The current request's base, "sessions/" and the channel in the form
// encoding (letters, digits and "*-._" kept, every other byte as "%XX"),
// with a space written "%20": one path segment whatever the name holds.
// Needs a rendering scope.
std::string session_path(std::string_view channel);

// `text` as one path segment: ASCII letters, digits, "-", "_" and "~" kept,
// every other byte as "%" and two upper-case hex digits ("." included).
std::string segment(std::string_view text);
// `text` as one path segment in the form encoding: ASCII letters, digits and
// "*", "-", ".", "_" kept, a space as "%20", every other byte as "%" and two
// upper-case hex digits ("+" as "%2B").
std::string form_segment(std::string_view text);

}  // namespace tessaline_ui::base
