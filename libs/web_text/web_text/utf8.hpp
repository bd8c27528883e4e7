#pragma once

// UTF-8 as the Unicode Standard defines it well-formed: no overlong form, no
// surrogate (U+D800..U+DFFF), nothing above U+10FFFF, no cut sequence. The
// checks, decoders and encoders every library shares; what each does with a
// malformed sequence (refuse the text, replace it, escape its bytes) stays
// with the caller.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace web_text {

// One step of UTF-8 decoding at `p`, whose first byte is 0x80 or above.
// `valid`: the bytes from `p` form one well-formed sequence of `length`
// bytes. Otherwise `length` covers the maximal invalid subpart, the bytes a
// decoder replaces with one U+FFFD (at least one byte).
struct Utf8Step {
  std::size_t length = 1;
  bool valid = false;
};

inline Utf8Step utf8_step(const char* p, const char* end) {
  const auto lead = static_cast<unsigned char>(*p);
  int need = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    need = 1;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    need = 2;
    if (lead == 0xe0) lower = 0xa0;  // shorter forms exist: overlong
    if (lead == 0xed) upper = 0x9f;  // U+D800..U+DFFF: surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    need = 3;
    if (lead == 0xf0) lower = 0x90;  // overlong
    if (lead == 0xf4) upper = 0x8f;  // beyond U+10FFFF
  } else {
    return {};
  }
  const char* q = p + 1;
  for (int seen = 0; seen < need; ++seen, ++q) {
    if (q == end) return {static_cast<std::size_t>(q - p), false};
    const auto b = static_cast<unsigned char>(*q);
    if (b < lower || b > upper) return {static_cast<std::size_t>(q - p), false};
    lower = 0x80;
    upper = 0xbf;
  }
  return {static_cast<std::size_t>(need + 1), true};
}

// The length a sequence claims by its first byte: 1 for ASCII, 2 to 4 for
// the lead bytes of the longer forms (C2..DF, E0..EF, F0..F4), 0 for a byte
// that starts no well-formed sequence (a continuation byte, C0, C1, F5..FF).
constexpr std::size_t utf8_sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  return 0;
}

// Whether `b` is a continuation byte (10xxxxxx).
constexpr bool is_utf8_continuation(unsigned char b) { return (b & 0xc0) == 0x80; }

// How many characters the text holds: its bytes that are no continuation
// bytes (a stray continuation byte is part of the character before it).
constexpr std::size_t utf8_count(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += is_utf8_continuation(static_cast<unsigned char>(c)) ? 0 : 1;
  return n;
}

// The longest start of the text of at most `max_bytes` bytes that does not
// end inside a character.
constexpr std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  while (end > 0 && is_utf8_continuation(static_cast<unsigned char>(text[end]))) --end;
  return text.substr(0, end);
}

// The first `count` characters of the text, never cut inside one: each
// well-formed character counts as one, and so does each byte that starts
// none (so ill-formed text is cut too, byte by byte).
inline std::string_view utf8_first_chars(std::string_view text, std::size_t count);

// The code point of the well-formed character that starts at `at`, moving
// `at` past it; nothing, with `at` unchanged, when the bytes there are not
// one (`at` must be inside the text).
inline std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  const Utf8Step step = utf8_step(text.data() + at, text.data() + text.size());
  if (!step.valid) return std::nullopt;
  char32_t cp = lead & (0x7f >> step.length);
  for (std::size_t k = 1; k < step.length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3f);
  at += step.length;
  return cp;
}

inline std::string_view utf8_first_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n) {
    std::size_t next = at;
    if (!decode_utf8(text, next)) next = at + 1;
    at = next;
  }
  return text.substr(0, at);
}

// Whether the bytes are well-formed UTF-8 throughout.
inline bool valid_utf8(std::string_view bytes) {
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p < end) {
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    const Utf8Step step = utf8_step(p, end);
    if (!step.valid) return false;
    p += step.length;
  }
  return true;
}

// Writes the UTF-8 form of a code point at `out` (room for four bytes);
// gives its length.
inline std::size_t encode_utf8(char* out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out[0] = static_cast<char>(code_point);
    return 1;
  }
  if (code_point < 0x800) {
    out[0] = static_cast<char>(0xc0 | (code_point >> 6));
    out[1] = static_cast<char>(0x80 | (code_point & 0x3f));
    return 2;
  }
  if (code_point < 0x10000) {
    out[0] = static_cast<char>(0xe0 | (code_point >> 12));
    out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3f));
    out[2] = static_cast<char>(0x80 | (code_point & 0x3f));
    return 3;
  }
  out[0] = static_cast<char>(0xf0 | (code_point >> 18));
  out[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3f));
  out[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3f));
  out[3] = static_cast<char>(0x80 | (code_point & 0x3f));
  return 4;
}

inline void append_utf8(std::string& out, std::uint32_t code_point) {
  char bytes[4];
  out.append(bytes, encode_utf8(bytes, code_point));
}

// The bytes as UTF-8, each maximal invalid subpart replaced by one U+FFFD,
// as the Encoding Standard's decoder does.
inline std::string utf8_with_replacement(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p < end) {
    if (static_cast<unsigned char>(*p) < 0x80) {
      out.push_back(*p++);
      continue;
    }
    const Utf8Step step = utf8_step(p, end);
    if (step.valid) {
      out.append(p, step.length);
    } else {
      out.append("\xef\xbf\xbd");
    }
    p += step.length;
  }
  return out;
}

}  // namespace web_text
