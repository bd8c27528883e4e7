// Skipping a container a block at a time (see scan::skipped_container_end):
// each 64-byte chunk is classified at once into bit masks (quotes,
// backslashes, structural characters, white space, control bytes), which
// give where strings begin and end; the structural characters, string
// openings and numbers or literals outside strings are then walked in order
// against the grammar. Anything this walk does not accept is left to the
// reader's own walk, which reports the exact failure.

#include <array>
#include <cstdint>
#include <cstring>

#include "json/scan.hpp"
#include "web_text/hex.hpp"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace json::scan {

namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// The length of the JSON number at `p`, or 0 when none stands there.
std::size_t number_length(const char* p, const char* end) {
  const char* q = p;
  if (q < end && *q == '-') ++q;
  if (q == end) return 0;
  if (*q == '0') {
    ++q;
  } else if (is_digit(static_cast<unsigned char>(*q))) {
    while (q < end && is_digit(static_cast<unsigned char>(*q))) ++q;
  } else {
    return 0;
  }
  if (q < end && *q == '.') {
    ++q;
    if (q == end || !is_digit(static_cast<unsigned char>(*q))) return 0;
    while (q < end && is_digit(static_cast<unsigned char>(*q))) ++q;
  }
  if (q < end && (*q == 'e' || *q == 'E')) {
    ++q;
    if (q < end && (*q == '+' || *q == '-')) ++q;
    if (q == end || !is_digit(static_cast<unsigned char>(*q))) return 0;
    while (q < end && is_digit(static_cast<unsigned char>(*q))) ++q;
  }
  return static_cast<std::size_t>(q - p);
}

// The length of the number or literal at `p`, or 0 when neither stands there.
std::size_t scalar_length(const char* p, const char* end) {
  auto literal = [&](const char* word, std::size_t n) -> std::size_t {
    return static_cast<std::size_t>(end - p) >= n && std::memcmp(p, word, n) == 0 ? n : 0;
  };
  switch (*p) {
    case 't': return literal("true", 4);
    case 'f': return literal("false", 5);
    case 'n': return literal("null", 4);
    default: return number_length(p, end);
  }
}

bool ends_scalar(unsigned char c) {
  return is_space(c) || c == ',' || c == ':' || c == '{' || c == '}' || c == '[' || c == ']' || c == '"';
}

// Whether the escape whose letter is at `p` (just after the backslash) is
// one JSON knows: a one-letter escape or \u and four hex digits.
bool valid_escape(const char* p, const char* end) {
  switch (*p) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't': return true;
    case 'u':
      if (end - p < 5) return false;
      for (int i = 1; i <= 4; ++i) {
        if (web_text::hex_value(p[i]) < 0) return false;
      }
      return true;
    default: return false;
  }
}

// Each bit i set when bits 0..i of `x` hold an odd number of ones.
std::uint64_t prefix_xor(std::uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

struct Masks {
  std::uint64_t quote = 0;
  std::uint64_t backslash = 0;
  std::uint64_t structural = 0;  // { } [ ] : ,
  std::uint64_t space = 0;
  std::uint64_t control = 0;  // below 0x20, white space included
};

#if defined(__SSE2__)
Masks classify(const char* chunk) {
  Masks m;
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i open = _mm_set1_epi8('{');   // '[' with the case bit
  const __m128i close = _mm_set1_epi8('}');  // ']' with the case bit
  const __m128i case_bit = _mm_set1_epi8(0x20);
  const __m128i colon = _mm_set1_epi8(':');
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i carriage_return = _mm_set1_epi8('\r');
  const __m128i control_max = _mm_set1_epi8(0x1f);
  for (int block = 0; block < 4; ++block) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk + 16 * block));
    const __m128i folded = _mm_or_si128(x, case_bit);
    const __m128i structural = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(folded, open), _mm_cmpeq_epi8(folded, close)),
                                            _mm_or_si128(_mm_cmpeq_epi8(x, colon), _mm_cmpeq_epi8(x, comma)));
    const __m128i blank = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, space), _mm_cmpeq_epi8(x, tab)),
                                       _mm_or_si128(_mm_cmpeq_epi8(x, line_feed), _mm_cmpeq_epi8(x, carriage_return)));
    const int shift = 16 * block;
    auto bits = [&](__m128i v) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v))) << shift;
    };
    m.quote |= bits(_mm_cmpeq_epi8(x, quote));
    m.backslash |= bits(_mm_cmpeq_epi8(x, backslash));
    m.structural |= bits(structural);
    m.space |= bits(blank);
    m.control |= bits(_mm_cmpeq_epi8(_mm_min_epu8(x, control_max), x));
  }
  return m;
}
// The same masks from two 32-byte halves, where the processor has AVX2.
__attribute__((target("avx2"))) Masks classify_avx2(const char* chunk) {
  Masks m;
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i open = _mm256_set1_epi8('{');
  const __m256i close = _mm256_set1_epi8('}');
  const __m256i case_bit = _mm256_set1_epi8(0x20);
  const __m256i colon = _mm256_set1_epi8(':');
  const __m256i comma = _mm256_set1_epi8(',');
  const __m256i space = _mm256_set1_epi8(' ');
  const __m256i tab = _mm256_set1_epi8('\t');
  const __m256i line_feed = _mm256_set1_epi8('\n');
  const __m256i carriage_return = _mm256_set1_epi8('\r');
  const __m256i control_max = _mm256_set1_epi8(0x1f);
  for (int half = 0; half < 2; ++half) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chunk + 32 * half));
    const __m256i folded = _mm256_or_si256(x, case_bit);
    const __m256i structural =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(folded, open), _mm256_cmpeq_epi8(folded, close)),
                        _mm256_or_si256(_mm256_cmpeq_epi8(x, colon), _mm256_cmpeq_epi8(x, comma)));
    const __m256i blank =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(x, space), _mm256_cmpeq_epi8(x, tab)),
                        _mm256_or_si256(_mm256_cmpeq_epi8(x, line_feed), _mm256_cmpeq_epi8(x, carriage_return)));
    // Spelt out: a lambda here would not take this function's target.
    const int shift = 32 * half;
    const auto quotes = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, quote)));
    const auto backslashes = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, backslash)));
    const auto structurals = static_cast<std::uint32_t>(_mm256_movemask_epi8(structural));
    const auto blanks = static_cast<std::uint32_t>(_mm256_movemask_epi8(blank));
    const auto controls =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(x, control_max), x)));
    m.quote |= std::uint64_t{quotes} << shift;
    m.backslash |= std::uint64_t{backslashes} << shift;
    m.structural |= std::uint64_t{structurals} << shift;
    m.space |= std::uint64_t{blanks} << shift;
    m.control |= std::uint64_t{controls} << shift;
  }
  return m;
}
#else
Masks classify(const char* chunk) {
  Masks m;
  for (int i = 0; i < 64; ++i) {
    const auto c = static_cast<unsigned char>(chunk[i]);
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (c == '"') m.quote |= bit;
    if (c == '\\') m.backslash |= bit;
    if (c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ',') m.structural |= bit;
    if (is_space(c)) m.space |= bit;
    if (c < 0x20) m.control |= bit;
  }
  return m;
}
#endif

// What the grammar allows next, and the kinds of token the walk meets (the
// byte a token begins with tells its kind).
enum class Want : std::uint8_t { value, value_or_close, key, key_or_close, colon, comma_or_close, bad };
enum class Token : std::uint8_t { open_object, open_array, close_object, close_array, colon, comma, string, scalar };

constexpr auto token_of = [] {
  std::array<Token, 256> table{};
  table.fill(Token::scalar);
  table['{'] = Token::open_object;
  table['['] = Token::open_array;
  table['}'] = Token::close_object;
  table[']'] = Token::close_array;
  table[':'] = Token::colon;
  table[','] = Token::comma;
  table['"'] = Token::string;
  return table;
}();

// The grammar: what may follow, by what was wanted and the token met. A
// comma leads to a key or a value by the container it stands in, and a
// closing token must close the container of its own kind; the walk checks
// both.
constexpr auto after = [] {
  std::array<std::array<Want, 8>, 7> table{};
  for (auto& row : table) row.fill(Want::bad);
  auto allow = [&](Want from, Token token, Want to) { table[static_cast<int>(from)][static_cast<int>(token)] = to; };
  for (Want from : {Want::value, Want::value_or_close}) {
    allow(from, Token::open_object, Want::key_or_close);
    allow(from, Token::open_array, Want::value_or_close);
    allow(from, Token::string, Want::comma_or_close);
    allow(from, Token::scalar, Want::comma_or_close);
  }
  allow(Want::value_or_close, Token::close_array, Want::comma_or_close);
  allow(Want::key, Token::string, Want::colon);
  allow(Want::key_or_close, Token::string, Want::colon);
  allow(Want::key_or_close, Token::close_object, Want::comma_or_close);
  allow(Want::colon, Token::colon, Want::value);
  allow(Want::comma_or_close, Token::comma, Want::value);
  allow(Want::comma_or_close, Token::close_object, Want::comma_or_close);
  allow(Want::comma_or_close, Token::close_array, Want::comma_or_close);
  return table;
}();

}  // namespace

const char* skipped_container_end(const char* p, const char* end) {
  if (p == end || (*p != '{' && *p != '[')) return nullptr;
  // An empty one, common enough to answer before a chunk is classified.
  if (end - p >= 2 && p[1] == (*p == '{' ? '}' : ']')) return p + 2;
  constexpr int max_depth = 64;
  std::uint64_t kinds = 0;  // bit d set: the container at depth d is an object
  int depth = 0;
  Want want = Want::value;
  bool carried_escape = false;       // the last chunk ended in a backslash that escapes this chunk's first byte
  std::uint64_t carried_string = 0;  // all ones when the last chunk ended inside a string
  std::uint64_t carried_scalar = 0;  // 1 when the last chunk ended inside a number or literal
  [[maybe_unused]] const bool wide = blocks() == Blocks::avx2;

  for (const char* base = p; base < end; base += 64) {
    const char* chunk = base;
    char padded[64];
    if (end - base < 64) {
      // The last bytes, followed by white space to a whole chunk.
      std::memset(padded, ' ', sizeof padded);
      std::memcpy(padded, base, static_cast<std::size_t>(end - base));
      chunk = padded;
    }
#if defined(__SSE2__)
    const Masks m = wide ? classify_avx2(chunk) : classify(chunk);
#else
    const Masks m = classify(chunk);
#endif

    // Which bytes a backslash escapes: taken in order, a backslash that is
    // itself escaped escapes nothing. Backslashes are rare outside prose.
    std::uint64_t escaped = carried_escape ? 1 : 0;
    carried_escape = false;
    for (std::uint64_t b = m.backslash; b != 0; b &= b - 1) {
      const int i = __builtin_ctzll(b);
      if ((escaped >> i) & 1) continue;
      if (i == 63) {
        carried_escape = true;
      } else {
        escaped |= std::uint64_t{1} << (i + 1);
      }
    }
    const std::uint64_t quotes = m.quote & ~escaped;
    // Set from each opening quote up to (not with) its closing quote.
    const std::uint64_t in_string = prefix_xor(quotes) ^ carried_string;
    carried_string = static_cast<std::uint64_t>(static_cast<std::int64_t>(in_string) >> 63);
    const std::uint64_t openings = quotes & in_string;
    const std::uint64_t outside = ~(in_string | quotes);

    // Inside strings: no control byte, and only escapes JSON knows; outside
    // them no backslash.
    if ((m.control & in_string) != 0 || (m.backslash & outside) != 0) return nullptr;
    for (std::uint64_t e = escaped & in_string; e != 0; e &= e - 1) {
      const char* letter = base + __builtin_ctzll(e);
      if (letter >= end || !valid_escape(letter, end)) return nullptr;
    }

    // Outside strings: structural characters, white space and the bytes of
    // numbers and literals, each run of those checked where it begins.
    const std::uint64_t scalar = outside & ~(m.structural | m.space);
    const std::uint64_t scalar_starts = scalar & ~((scalar << 1) | carried_scalar);
    carried_scalar = scalar >> 63;

    for (std::uint64_t t = (m.structural & outside) | openings | scalar_starts; t != 0; t &= t - 1) {
      const char* at = base + __builtin_ctzll(t);
      const Token token = token_of[static_cast<unsigned char>(*at)];
      const Want next = after[static_cast<int>(want)][static_cast<int>(token)];
      if (next == Want::bad) return nullptr;
      want = next;
      if (token <= Token::close_array) {
        if (token <= Token::open_array) {
          if (depth == max_depth) return nullptr;
          kinds = (kinds & ~(std::uint64_t{1} << depth)) |
                  (static_cast<std::uint64_t>(token == Token::open_object) << depth);
          ++depth;
        } else {
          if (depth == 0 || ((kinds >> (depth - 1)) & 1) != static_cast<std::uint64_t>(token == Token::close_object)) {
            return nullptr;
          }
          if (--depth == 0) return at + 1;
        }
      } else if (token == Token::comma) {
        want = ((kinds >> (depth - 1)) & 1) != 0 ? Want::key : Want::value;
      } else if (token == Token::scalar) {
        const std::size_t n = scalar_length(at, end);
        if (n == 0) return nullptr;
        if (at + n < end && !ends_scalar(static_cast<unsigned char>(at[n]))) return nullptr;
      }
    }
  }
  return nullptr;  // the text ends inside the container
}

}  // namespace json::scan
