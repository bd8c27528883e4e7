/*
 * Turns text into percent-escapes and back, in plain and form flavours, through two shared loops.
 * The public encoders differ in the bytes they keep and in what a space becomes; the public
 * decoders are flag settings of `decode`. `form_pairs` cuts the raw text first and decodes each
 * side afterwards, so an escaped "&" or "=" stays inside its name or value. Nothing is shared
 * between calls.
 */
#include "web_text/percent.hpp"

#include "web_text/ascii.hpp"

#include "web_text/hex.hpp"
#include "web_text/utf8.hpp"

namespace web_text {

namespace {

// The decoding loop. `plus`: "+" is a space. `strict`: a "%" that starts
// no escape fails the text. `nul`: an escape of the NUL byte fails it.
std::optional<std::string> decode(std::string_view text, bool plus, bool strict, bool nul) {
  std::string out;
  // Decoding never lengthens the text: an escape turns three bytes into one and every other byte
  // yields one, so this reserve is enough.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plus) {
      out.push_back(' ');
      continue;
    }
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // The bound makes sure both digits exist: in "%4" the index i + 2 is 2, not below the size 2,
    // so the "%" counts as no escape.
    const int byte = i + 2 < text.size() ? hex_byte(text[i + 1], text[i + 2]) : -1;
    if (byte < 0) {
      if (strict) return std::nullopt;
      // Only the "%" is copied here. The bytes after it go through the loop again, so "%%41" gives
      // "%A".
      out.push_back(c);
      continue;
    }
    if (byte == 0 && nul) return std::nullopt;
    out.push_back(static_cast<char>(byte));
    // Skips the two digits; the loop's own step passes the "%". The decoded byte is not looked at
    // again, so "%2541" gives "%41", not "A".
    i += 2;
  }
  return out;
}

bool is_ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool form_kept(unsigned char c) { return is_ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_'; }

// The encoding loop: `kept` bytes stay, a space is `space`, every other
// byte an escape.
template <typename Kept>
void encode(std::string& out, std::string_view text, Kept kept, std::string_view space) {
  for (const char ch : text) {
    // Made unsigned so that bytes from 0x80 up shift to a digit index of 8 to 15 in
    // `append_percent_escape`, not to a negative one.
    const auto c = static_cast<unsigned char>(ch);
    if (kept(c)) {
      out.push_back(ch);
    } else if (c == ' ') {
      out += space;
    } else {
      append_percent_escape(out, c);
    }
  }
}

}  // namespace

void append_percent_escape(std::string& out, unsigned char byte) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(DIGITS[byte >> 4]);
  out.push_back(DIGITS[byte & 0xF]);
}

void append_form_encoded(std::string& out, std::string_view text) { encode(out, text, form_kept, "+"); }

std::string form_encoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_form_encoded(out, text);
  return out;
}

std::string component_encoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Keeps the form's set, so "*" stays and "~" becomes "%7E", the reverse of `unreserved_encoded`.
  encode(out, text, form_kept, "%20");
  return out;
}

std::string unreserved_encoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  encode(
      out,
      text,
      [](unsigned char c) { return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; },
      "%20");
  return out;
}

// The dereference holds because `decode` gives nothing only under `strict` or `nul`, both off here
// and in `form_decode`.
std::string percent_decode(std::string_view text) { return *decode(text, false, false, false); }

std::string form_decode(std::string_view text) { return *decode(text, true, false, false); }

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view form) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!form.empty()) {
    const std::size_t amp = form.find('&');
    const std::string_view piece = form.substr(0, amp);
    form = amp == std::string_view::npos ? std::string_view{} : form.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    const std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    pairs.emplace_back(form_decode(piece.substr(0, eq)), form_decode(value));
  }
  return pairs;
}

std::optional<std::string> percent_decode_strict(std::string_view text) { return decode(text, false, true, false); }

std::optional<std::string> percent_decode_segment(std::string_view segment) {
  auto decoded = decode(segment, false, true, true);
  // Checked after decoding, since escapes that are fine one by one can join into ill-formed UTF-8,
  // as "%C3%28" does.
  if (decoded && !valid_utf8(*decoded)) return std::nullopt;
  return decoded;
}

bool declares_form(std::string_view content_type) {
  constexpr std::string_view FORM = "application/x-www-form-urlencoded";
  return content_type.size() >= FORM.size() && ascii_iequals(content_type.substr(0, FORM.size()), FORM);
}

}  // namespace web_text
