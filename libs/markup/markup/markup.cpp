#include "markup/markup.hpp"

namespace markup {

namespace {

using namespace std::string_view_literals;

// What a byte is written as: its replacement, or a view without data for a
// byte written as itself.
constexpr std::string_view AS_ITSELF{};

// Copies `text` into `out`, replacing each byte that `replacement` maps to a
// text with data. Runs of plain bytes are appended whole; room for the text
// as it is is made once.
template <class Replace>
void append_replacing(std::string& out, std::string_view text, Replace replacement) {
  out.reserve(out.size() + text.size());
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view with = replacement(text[i]);
    if (with.data() == nullptr) continue;
    out.append(text.data() + plain_from, i - plain_from);
    out.append(with);
    plain_from = i + 1;
  }
  out.append(text.data() + plain_from, text.size() - plain_from);
}

constexpr std::string_view four(char c) {
  switch (c) {
    case '&': return "&amp;"sv;
    case '<': return "&lt;"sv;
    case '>': return "&gt;"sv;
    case '"': return "&quot;"sv;
    default: return AS_ITSELF;
  }
}

constexpr std::string_view four_and_line_feed(char c) { return c == '\n' ? "&#10;"sv : four(c); }

constexpr std::string_view five(char c) { return c == '\'' ? "&#39;"sv : four(c); }

constexpr std::string_view with_breaks(char c) {
  switch (c) {
    case '\n': return "<br>"sv;
    case '\r': return ""sv;
    default: return five(c);
  }
}

}  // namespace

void append_escaped(std::string& out, std::string_view text) { append_replacing(out, text, four); }

void append_escaped_with_apostrophe(std::string& out, std::string_view text) { append_replacing(out, text, five); }

void append_text_with_breaks(std::string& out, std::string_view text) { append_replacing(out, text, with_breaks); }

void append_escaped_on_one_line(std::string& out, std::string_view text) {
  append_replacing(out, text, four_and_line_feed);
}

Markup escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text);
  return Markup::assume_safe(std::move(out));
}

Markup escape_with_apostrophe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped_with_apostrophe(out, text);
  return Markup::assume_safe(std::move(out));
}

Markup text_with_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  append_text_with_breaks(out, text);
  return Markup::assume_safe(std::move(out));
}

}  // namespace markup
