#pragma once

// HTML that is safe to put into a page as it stands, and the three escapers
// that turn plain text into it.
//
// Untrusted text has exactly one way into HTML: through an escaper (directly,
// or through `Builder`, which escapes every text it is given). A `Markup`
// value can only come from
//   - a string literal of this program's own code (`Literal`, whose
//     constructor runs at compile time, so no run-time text can become one),
//   - an escaper or a `Builder`,
//   - joining two `Markup` values,
//   - `Markup::assume_safe`, the one named door for HTML that a sanitiser or
//     serialiser of this program produced; grep for it when auditing.
// A `std::string` never converts to `Markup` on its own.

#include <compare>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace markup {

// A string literal of the program's code, taken as HTML. The constructor is
// consteval: `Literal(text.c_str())` with a run-time text does not compile.
class Literal {
 public:
  consteval Literal(const char* html) : html_(html) {}

  constexpr std::string_view view() const { return html_; }

 private:
  std::string_view html_;
};

namespace literals {
// `"<hr>"_html`: a literal as a `Literal` where a `Markup` is wanted.
consteval Literal operator""_html(const char* html, std::size_t) { return Literal(html); }
}  // namespace literals

class Markup {
 public:
  Markup() = default;
  // Not explicit: a literal can stand wherever markup is expected.
  Markup(Literal literal) : html_(literal.view()) {}

  // HTML made by a sanitiser or serialiser of this program, taken as it is.
  // Never call it with text that came from outside.
  static Markup assume_safe(std::string html) { return Markup(std::move(html)); }

  std::string_view view() const { return html_; }
  const std::string& str() const { return html_; }
  // The text, for an HTTP body.
  std::string into_string() && { return std::move(html_); }

  bool empty() const { return html_.empty(); }
  std::size_t size() const { return html_.size(); }

  Markup& operator+=(const Markup& more) {
    html_ += more.html_;
    return *this;
  }
  friend Markup operator+(Markup a, const Markup& b) {
    a += b;
    return a;
  }
  friend bool operator==(const Markup&, const Markup&) = default;

 private:
  friend class Builder;
  explicit Markup(std::string html) : html_(std::move(html)) {}

  std::string html_;
};

// Text that is to be escaped with the apostrophe too (the text area's form).
struct WithApostrophe {
  std::string_view text;
};
inline WithApostrophe with_apostrophe(std::string_view text) { return WithApostrophe{text}; }

// The default escaper, for element content and attribute values alike:
// "&" "<" ">" and the double quote become "&amp;" "&lt;" "&gt;" "&quot;";
// everything else, the apostrophe included, stays as it is.
Markup escape(std::string_view text);
// The text area's escaper: the four above and the apostrophe as "&#39;".
Markup escape_with_apostrophe(std::string_view text);
// Text for an element that shows line breaks: escaped like
// `escape_with_apostrophe`, each line feed written "<br>", each carriage
// return dropped (so "\r\n" gives one "<br>").
Markup text_with_breaks(std::string_view text);

// The same escapers appending to a text under construction; the builder and
// renderers that write into one buffer use them.
void append_escaped(std::string& out, std::string_view text);
void append_escaped_with_apostrophe(std::string& out, std::string_view text);
void append_text_with_breaks(std::string& out, std::string_view text);
// Escaped like `escape`, each line feed written "&#10;", so the text holds
// no raw line feed (the HTML cleaner's text and attribute values).
void append_escaped_on_one_line(std::string& out, std::string_view text);

}  // namespace markup
