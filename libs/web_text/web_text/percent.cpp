#include "web_text/percent.hpp"

#include "web_text/hex.hpp"

namespace web_text {

namespace {

// The decoding loop. `plus`: "+" is a space. `strict`: a "%" that starts
// no escape fails the text. `nul`: an escape of the NUL byte fails it.
std::optional<std::string> decode(std::string_view text, bool plus, bool strict, bool nul) {
  std::string out;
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
    const int byte = i + 2 < text.size() ? hex_byte(text[i + 1], text[i + 2]) : -1;
    if (byte < 0) {
      if (strict) return std::nullopt;
      out.push_back(c);
      continue;
    }
    if (byte == 0 && nul) return std::nullopt;
    out.push_back(static_cast<char>(byte));
    i += 2;
  }
  return out;
}

}  // namespace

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
  return decode(segment, false, true, true);
}

std::string form_encode(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
                      c == '-' || c == '.' || c == '_';
    if (kept) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0x0F]);
    }
  }
  return out;
}

}  // namespace web_text
