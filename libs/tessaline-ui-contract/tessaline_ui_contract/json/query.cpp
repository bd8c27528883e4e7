/*
 * Encodes and decodes the URL form text that the record templates of the header build on.
 * `parse_form` cuts a query into pairs and sends each name and value through `form_decode`, which
 * undoes '+' and percent escapes as bytes and only then repairs the UTF-8. `append_form_encoded`
 * goes the other way, byte by byte. Malformed input raises no error here: it is kept literally or
 * replaced.
 */
#include "tessaline_ui_contract/json/query.hpp"

namespace tessaline_ui_contract::json {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// UTF-8 decoding as the URL Standard does it: each maximal invalid
// subsequence becomes one U+FFFD.
std::string utf8_with_replacement(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    int need = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xbf;
    // Bytes 80 to c1 and f5 to ff start no valid sequence; they leave `need` at 0 and give one
    // U+FFFD each. The narrowed bounds shut out overlong forms (e0, f0), surrogates (ed) and
    // values above U+10FFFF (f4).
    if (c >= 0xc2 && c <= 0xdf) {
      need = 1;
    } else if (c >= 0xe0 && c <= 0xef) {
      need = 2;
      if (c == 0xe0) lower = 0xa0;
      if (c == 0xed) upper = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      need = 3;
      if (c == 0xf0) lower = 0x90;
      if (c == 0xf4) upper = 0x8f;
    }
    std::size_t j = i + 1;
    int seen = 0;
    while (seen < need && j < n) {
      auto b = static_cast<unsigned char>(bytes[j]);
      if (b < lower || b > upper) break;
      ++j;
      ++seen;
      // Only the first continuation byte has narrowed bounds; later ones may be anything from 80
      // to bf.
      lower = 0x80;
      upper = 0xbf;
    }
    if (need > 0 && seen == need) {
      out.append(bytes.substr(i, j - i));
    } else {
      out.append("\xef\xbf\xbd");
    }
    // A byte that broke the sequence is not consumed and starts the next round: e2 82 41 gives one
    // U+FFFD, then 'A'.
    i = j;
  }
  return out;
}

}  // namespace

void append_form_encoded(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '*' || c == '-' || c == '.' || c == '_';
    if (plain) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xf]);
    }
  }
}

std::string form_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      // Both hex digits must be there: "%41" becomes 'A', while "%4" and "%zz" stay as written.
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  // Repair waits until the escapes are joined, because one character may span several: "%E2%82%AC"
  // is a single €.
  return utf8_with_replacement(bytes);
}

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    // Cutting comes before decoding, so %26 and %3D inside a value do not split it. Only the first
    // '=' counts: "a=b=c" gives "a" and "b=c", and a bare "a" gives an empty value.
    std::size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    pairs.emplace_back(form_decode(name), form_decode(value));
  }
  return pairs;
}

}  // namespace tessaline_ui_contract::json
