// The out-of-line parts of the reader's block scans (scan.hpp), in one unit
// so that the vector headers are compiled once: the choice of form, the
// AVX2 run scan, the UTF-8 block checks and the block skip of containers.

#include "json/scan.hpp"

#include <array>
#include <cstring>

#include "json/digits.hpp"
#include "web_text/hex.hpp"
#include "web_text/utf8.hpp"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace json::scan {

Blocks best_blocks() {
#if defined(__SSE2__)
  static const Blocks best = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? Blocks::avx2 : Blocks::sse2;
  }();
  return best;
#else
  return Blocks::bytes;
#endif
}

void use_blocks(Blocks form) {
  const Blocks best = best_blocks();
  detail::active.store(static_cast<std::uint8_t>(form) > static_cast<std::uint8_t>(best) ? best : form,
                       std::memory_order_relaxed);
}

namespace {
// The reader starts at the widest form there is.
[[maybe_unused]] const bool chosen = [] {
  use_blocks(Blocks::avx2);
  return true;
}();
}  // namespace

namespace detail {

#if defined(__SSE2__)
__attribute__((target("avx2"))) const char* string_run_end_avx2(const char* p, const char* end, bool* high) {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i control_max = _mm256_set1_epi8(0x1f);
  unsigned seen_high = 0;
  for (; end - p >= 32; p += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i special = _mm256_or_si256(_mm256_cmpeq_epi8(x, quote), _mm256_cmpeq_epi8(x, backslash));
    special = _mm256_or_si256(special, _mm256_cmpeq_epi8(_mm256_min_epu8(x, control_max), x));
    const auto mask = static_cast<unsigned>(_mm256_movemask_epi8(special));
    const auto high_bits = static_cast<unsigned>(_mm256_movemask_epi8(x));
    if (mask != 0) {
      const int at = __builtin_ctz(mask);
      *high = (seen_high | (high_bits & ((1ull << at) - 1))) != 0;
      return p + at;
    }
    seen_high |= high_bits;
  }
  if (end - p >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned mask = run_enders(x);
    const auto high_bits = static_cast<unsigned>(_mm_movemask_epi8(x));
    if (mask != 0) {
      const int at = __builtin_ctz(mask);
      *high = (seen_high | (high_bits & ((1u << at) - 1))) != 0;
      return p + at;
    }
    seen_high |= high_bits;
    p += 16;
  }
  bool tail_high = false;
  const char* stop = string_run_end_scalar<true>(p, end, &tail_high);
  *high = seen_high != 0 || tail_high;
  return stop;
}
#else
const char* string_run_end_avx2(const char* p, const char* end, bool* high) {
  return string_run_end_scalar<true>(p, end, high);
}
#endif

}  // namespace detail

#if defined(__SSE2__)
namespace {
// The three nibble tables of the UTF-8 check (see utf8_errors).
struct Utf8Tables {
  static constexpr char too_short = 1 << 0;                     // a lead byte not followed by a continuation byte
  static constexpr char too_long = 1 << 1;                      // a continuation byte after an ASCII byte
  static constexpr char overlong_3 = 1 << 2;                    // E0 80..9F
  static constexpr char too_large = 1 << 3;                     // F4 90..BF, F5..FF 90..BF
  static constexpr char surrogate = 1 << 4;                     // ED A0..BF
  static constexpr char overlong_2 = 1 << 5;                    // C0, C1
  static constexpr char too_large_1000 = 1 << 6;                // F5..FF 80..8F
  static constexpr char overlong_4 = 1 << 6;                    // F0 80..8F
  static constexpr char two_conts = static_cast<char>(1 << 7);  // a continuation byte after another
  static constexpr char carry = too_short | too_long | two_conts;
  // By the high nibble of the earlier byte.
  alignas(16) static constexpr char first_high[16] = {too_long,
                                                      too_long,
                                                      too_long,
                                                      too_long,
                                                      too_long,
                                                      too_long,
                                                      too_long,
                                                      too_long,  // 0_______
                                                      two_conts,
                                                      two_conts,
                                                      two_conts,
                                                      two_conts,                           // 10______
                                                      too_short | overlong_2,              // 1100____
                                                      too_short,                           // 1101____
                                                      too_short | overlong_3 | surrogate,  // 1110____
                                                      too_short | too_large | too_large_1000 | overlong_4};
  // By the low nibble of the earlier byte.
  alignas(16) static constexpr char first_low[16] = {carry | overlong_3 | overlong_2 | overlong_4,  // ____0000
                                                     carry | overlong_2,                            // ____0001
                                                     carry,
                                                     carry,                                           // ____001_
                                                     carry | too_large,                               // ____0100
                                                     carry | too_large | too_large_1000,              // ____0101
                                                     carry | too_large | too_large_1000,              // ____0110
                                                     carry | too_large | too_large_1000,              // ____0111
                                                     carry | too_large | too_large_1000,              // ____1000
                                                     carry | too_large | too_large_1000,              // ____1001
                                                     carry | too_large | too_large_1000,              // ____1010
                                                     carry | too_large | too_large_1000,              // ____1011
                                                     carry | too_large | too_large_1000,              // ____1100
                                                     carry | too_large | too_large_1000 | surrogate,  // ____1101
                                                     carry | too_large | too_large_1000,              // ____1110
                                                     carry | too_large | too_large_1000};
  // By the high nibble of the later byte.
  alignas(16) static constexpr char second_high[16] = {
      too_short,
      too_short,
      too_short,
      too_short,
      too_short,
      too_short,
      too_short,
      too_short,                                                                     // 0_______
      too_long | overlong_2 | two_conts | overlong_3 | too_large_1000 | overlong_4,  // 1000____
      too_long | overlong_2 | two_conts | overlong_3 | too_large,                    // 1001____
      too_long | overlong_2 | two_conts | surrogate | too_large,                     // 1010____
      too_long | overlong_2 | two_conts | surrogate | too_large,                     // 1011____
      too_short,
      too_short,
      too_short,
      too_short};
};

// The UTF-8 errors of the 16 bytes `input`, each byte judged with the three
// before it (from `previous` at the start), using SSSE3 nibble lookups. Each
// byte is classified with the one before it by three tables (the high and
// low nibbles of the earlier byte, the high nibble of the later one) whose
// entries share a bit only for a wrong pair: an overlong form, an encoded
// surrogate, a code point above U+10FFFF, a continuation byte missing or out
// of place. Whether a byte must be the third or fourth of a sequence comes
// from the bytes two and three before it. Nonzero bytes mark errors.
__attribute__((target("ssse3"))) inline __m128i utf8_errors(__m128i input, __m128i previous) {
  using T = Utf8Tables;
  const __m128i first_high = _mm_load_si128(reinterpret_cast<const __m128i*>(T::first_high));
  const __m128i first_low = _mm_load_si128(reinterpret_cast<const __m128i*>(T::first_low));
  const __m128i second_high = _mm_load_si128(reinterpret_cast<const __m128i*>(T::second_high));
  const __m128i low_nibble = _mm_set1_epi8(0x0f);

  __m128i prev1 = _mm_alignr_epi8(input, previous, 15);
  __m128i pairs =
      _mm_and_si128(_mm_and_si128(_mm_shuffle_epi8(first_high, _mm_and_si128(_mm_srli_epi16(prev1, 4), low_nibble)),
                                  _mm_shuffle_epi8(first_low, _mm_and_si128(prev1, low_nibble))),
                    _mm_shuffle_epi8(second_high, _mm_and_si128(_mm_srli_epi16(input, 4), low_nibble)));
  // 111_____ two bytes back or 1111____ three bytes back: this byte must be
  // a continuation byte after another, which the tables flag as two_conts;
  // the XOR clears those and flags the ones missing.
  __m128i prev2 = _mm_alignr_epi8(input, previous, 14);
  __m128i prev3 = _mm_alignr_epi8(input, previous, 13);
  __m128i must_continue = _mm_and_si128(
      _mm_or_si128(_mm_subs_epu8(prev2, _mm_set1_epi8(0xe0 - 0x80)), _mm_subs_epu8(prev3, _mm_set1_epi8(0xf0 - 0x80))),
      _mm_set1_epi8(static_cast<char>(0x80)));
  return _mm_xor_si128(must_continue, pairs);
}

// Whether [p, end) is well-formed UTF-8, 16 bytes at a time. Bytes past
// `end` count as ASCII, so a sequence cut short at `end` is ill-formed. The
// text may be read up to `limit`.
__attribute__((target("ssse3"))) bool utf8_well_formed_ssse3(const char* p, const char* end, const char* limit) {
  __m128i previous = _mm_setzero_si128();
  __m128i error = _mm_setzero_si128();
  for (; end - p >= 16; p += 16) {
    __m128i input = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    error = _mm_or_si128(error, utf8_errors(input, previous));
    previous = input;
  }
  if (p < end) {
    // The last bytes, the rest of the block zeroed: masked off a full load
    // where the text goes on long enough, else copied.
    const auto n = static_cast<std::size_t>(end - p);
    __m128i input;
    if (limit - p >= 16) {
      static constexpr char keep[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
      input = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(keep + 16 - n)));
    } else {
      alignas(16) char tail[16] = {};
      std::memcpy(tail, p, n);
      input = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
    }
    error = _mm_or_si128(error, utf8_errors(input, previous));
    previous = input;
  }
  error = _mm_or_si128(error, utf8_errors(_mm_setzero_si128(), previous));  // cut short at the end
  return _mm_movemask_epi8(_mm_cmpeq_epi8(error, _mm_setzero_si128())) == 0xffff;
}

// The same check 32 bytes at a time, where the processor has AVX2: each
// 128-bit lane is looked up in the same tables, and the bytes before a block
// come across the lanes.
__attribute__((target("avx2"))) inline __m256i utf8_errors_avx2(__m256i input, __m256i previous) {
  using T = Utf8Tables;
  const __m256i first_high =
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(T::first_high)));
  const __m256i first_low = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(T::first_low)));
  const __m256i second_high =
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(T::second_high)));
  const __m256i low_nibble = _mm256_set1_epi8(0x0f);
  // The previous block's high lane, then this block's low lane.
  const __m256i across = _mm256_permute2x128_si256(previous, input, 0x21);
  const __m256i prev1 = _mm256_alignr_epi8(input, across, 15);
  const __m256i pairs = _mm256_and_si256(
      _mm256_and_si256(_mm256_shuffle_epi8(first_high, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), low_nibble)),
                       _mm256_shuffle_epi8(first_low, _mm256_and_si256(prev1, low_nibble))),
      _mm256_shuffle_epi8(second_high, _mm256_and_si256(_mm256_srli_epi16(input, 4), low_nibble)));
  const __m256i prev2 = _mm256_alignr_epi8(input, across, 14);
  const __m256i prev3 = _mm256_alignr_epi8(input, across, 13);
  const __m256i must_continue =
      _mm256_and_si256(_mm256_or_si256(_mm256_subs_epu8(prev2, _mm256_set1_epi8(0xe0 - 0x80)),
                                       _mm256_subs_epu8(prev3, _mm256_set1_epi8(0xf0 - 0x80))),
                       _mm256_set1_epi8(static_cast<char>(0x80)));
  return _mm256_xor_si256(must_continue, pairs);
}

__attribute__((target("avx2"))) bool utf8_well_formed_avx2(const char* p, const char* end, const char* limit) {
  __m256i previous = _mm256_setzero_si256();
  __m256i error = _mm256_setzero_si256();
  for (; end - p >= 32; p += 32) {
    const __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    error = _mm256_or_si256(error, utf8_errors_avx2(input, previous));
    previous = input;
  }
  if (p < end) {
    const auto n = static_cast<std::size_t>(end - p);
    __m256i input;
    if (limit - p >= 32) {
      static constexpr char keep[64] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
      input = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                               _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keep + 32 - n)));
    } else {
      alignas(32) char tail[32] = {};
      std::memcpy(tail, p, n);
      input = _mm256_load_si256(reinterpret_cast<const __m256i*>(tail));
    }
    error = _mm256_or_si256(error, utf8_errors_avx2(input, previous));
    previous = input;
  }
  error = _mm256_or_si256(error, utf8_errors_avx2(_mm256_setzero_si256(), previous));  // cut short at the end
  return _mm256_testz_si256(error, error) != 0;
}

// Chosen once; before this file's static initialisation it reads false and
// the scalar walk serves.
const bool have_ssse3 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") != 0;
}();
}  // namespace
#endif

bool utf8_well_formed_blocks(const char* p, const char* end, const char* limit) {
#if defined(__SSE2__)
  const Blocks form = blocks();
  if (form == Blocks::avx2) return utf8_well_formed_avx2(p, end, limit);
  if (form == Blocks::sse2 && have_ssse3) return utf8_well_formed_ssse3(p, end, limit);
#else
  (void)p;
  (void)end;
  (void)limit;
#endif
  return false;
}

#if defined(__SSE2__)
namespace {
// The end of a plain run and the UTF-8 check of its bytes in one pass, 32
// bytes at a time (see string_run_end_checked). A block of ASCII after one
// that ends no sequence needs no check; in the block where the run ends,
// the bytes from its end on count as ASCII, so that a sequence cut short
// there is ill-formed.
__attribute__((target("avx2"))) const char* string_run_end_utf8_avx2(const char* p, const char* end, bool* ill) {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i control_max = _mm256_set1_epi8(0x1f);
  // 32 bytes from `keep + 32 - n` keep the first n bytes of a block.
  static constexpr char keep[64] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  __m256i previous = _mm256_setzero_si256();
  __m256i error = _mm256_setzero_si256();
  unsigned previous_tail = 0;  // high bits among the last three bytes of `previous`
  for (; end - p >= 32; p += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i special = _mm256_or_si256(_mm256_cmpeq_epi8(x, quote), _mm256_cmpeq_epi8(x, backslash));
    special = _mm256_or_si256(special, _mm256_cmpeq_epi8(_mm256_min_epu8(x, control_max), x));
    const auto mask = static_cast<unsigned>(_mm256_movemask_epi8(special));
    if (mask != 0) {
      const int at = __builtin_ctz(mask);
      const __m256i run = _mm256_and_si256(x, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keep + 32 - at)));
      if ((static_cast<unsigned>(_mm256_movemask_epi8(run)) | previous_tail) != 0) {
        error = _mm256_or_si256(error, utf8_errors_avx2(run, previous));
      }
      *ill = _mm256_testz_si256(error, error) == 0;
      return p + at;
    }
    const auto high_bits = static_cast<unsigned>(_mm256_movemask_epi8(x));
    if ((high_bits | previous_tail) != 0) error = _mm256_or_si256(error, utf8_errors_avx2(x, previous));
    previous = x;
    previous_tail = high_bits >> 29;
  }
  return nullptr;
}
}  // namespace
#endif

const char* string_run_end_checked(const char* p, const char* end, bool* ill) {
#if defined(__SSE2__)
  if (blocks() == Blocks::avx2) return string_run_end_utf8_avx2(p, end, ill);
#else
  (void)p;
  (void)end;
  (void)ill;
#endif
  return nullptr;
}

#if defined(__SSE2__)
namespace {
__attribute__((target("avx2"))) Decoded string_decode_avx2(const char* p, const char* end, char* to, char* to_end) {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i control_max = _mm256_set1_epi8(0x1f);
  unsigned high = 0;
  while (end - p >= 32 && to_end - to >= 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), x);
    __m256i special = _mm256_or_si256(_mm256_cmpeq_epi8(x, quote), _mm256_cmpeq_epi8(x, backslash));
    special = _mm256_or_si256(special, _mm256_cmpeq_epi8(_mm256_min_epu8(x, control_max), x));
    const auto mask = static_cast<unsigned>(_mm256_movemask_epi8(special));
    const auto high_bits = static_cast<unsigned>(_mm256_movemask_epi8(x));
    if (mask == 0) {
      high |= high_bits;
      p += 32;
      to += 32;
      continue;
    }
    const int at = __builtin_ctz(mask);
    high |= high_bits & ((1u << at) - 1);
    p += at;
    to += at;
    // The store above wrote at least one byte of room past `to`.
    if (*p != '\\' || end - p < 2) break;
    const char simple = escaped_char[static_cast<unsigned char>(p[1])];
    if (simple != 0) {
      *to++ = simple;
      p += 2;
      continue;
    }
    if (p[1] != 'u' || end - p < 6 || to_end - to < 3) break;
    const int d0 = hex_digit[static_cast<unsigned char>(p[2])];
    const int d1 = hex_digit[static_cast<unsigned char>(p[3])];
    const int d2 = hex_digit[static_cast<unsigned char>(p[4])];
    const int d3 = hex_digit[static_cast<unsigned char>(p[5])];
    if ((d0 | d1 | d2 | d3) < 0) break;
    const auto code_point = static_cast<std::uint32_t>((d0 << 12) | (d1 << 8) | (d2 << 4) | d3);
    if (code_point >= 0xd800 && code_point <= 0xdfff) break;
    to += web_text::encode_utf8(to, code_point);
    p += 6;
  }
  return {p, to, high != 0};
}
}  // namespace
#endif

Decoded string_decode_blocks(const char* p, const char* end, char* to, char* to_end) {
#if defined(__SSE2__)
  if (blocks() == Blocks::avx2) return string_decode_avx2(p, end, to, to_end);
#else
  (void)end;
  (void)to_end;
#endif
  return {p, to, false};
}

// ---------------------------------------------------------------------------
// Skipping a container a block at a time (see scan::skipped_container_end):
// each 64-byte chunk is classified at once into bit masks (quotes,
// backslashes, structural characters, white space, control bytes), which
// give where strings begin and end; the structural characters, string
// openings and numbers or literals outside strings are then walked in order
// against the grammar. Anything this walk does not accept is left to the
// reader's own walk, which reports the exact failure.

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

// The bytes that may follow a number or literal: white space, structural
// characters and a quote (which the walk then refuses where it stands).
constexpr auto scalar_enders = [] {
  std::array<bool, 256> table{};
  for (const unsigned char c : {' ', '\t', '\n', '\r', ',', ':', '{', '}', '[', ']', '"'}) table[c] = true;
  return table;
}();

bool ends_scalar(unsigned char c) { return scalar_enders[c]; }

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
  std::uint64_t open = 0;        // { [
  std::uint64_t colon = 0;
  std::uint64_t comma = 0;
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
    const __m128i opens = _mm_cmpeq_epi8(folded, open);
    const __m128i colons = _mm_cmpeq_epi8(x, colon);
    const __m128i commas = _mm_cmpeq_epi8(x, comma);
    const __m128i structural =
        _mm_or_si128(_mm_or_si128(opens, _mm_cmpeq_epi8(folded, close)), _mm_or_si128(colons, commas));
    const __m128i blank = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, space), _mm_cmpeq_epi8(x, tab)),
                                       _mm_or_si128(_mm_cmpeq_epi8(x, line_feed), _mm_cmpeq_epi8(x, carriage_return)));
    const int shift = 16 * block;
    auto bits = [&](__m128i v) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v))) << shift;
    };
    m.quote |= bits(_mm_cmpeq_epi8(x, quote));
    m.backslash |= bits(_mm_cmpeq_epi8(x, backslash));
    m.structural |= bits(structural);
    m.open |= bits(opens);
    m.colon |= bits(colons);
    m.comma |= bits(commas);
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
    const __m256i opens = _mm256_cmpeq_epi8(folded, open);
    const __m256i colons = _mm256_cmpeq_epi8(x, colon);
    const __m256i commas = _mm256_cmpeq_epi8(x, comma);
    const __m256i structural =
        _mm256_or_si256(_mm256_or_si256(opens, _mm256_cmpeq_epi8(folded, close)), _mm256_or_si256(colons, commas));
    const __m256i blank =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(x, space), _mm256_cmpeq_epi8(x, tab)),
                        _mm256_or_si256(_mm256_cmpeq_epi8(x, line_feed), _mm256_cmpeq_epi8(x, carriage_return)));
    // Spelt out: a lambda here would not take this function's target.
    const int shift = 32 * half;
    const auto quotes = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, quote)));
    const auto backslashes = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, backslash)));
    const auto structurals = static_cast<std::uint32_t>(_mm256_movemask_epi8(structural));
    const auto open_bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(opens));
    const auto colon_bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(colons));
    const auto comma_bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(commas));
    const auto blanks = static_cast<std::uint32_t>(_mm256_movemask_epi8(blank));
    const auto controls =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(x, control_max), x)));
    m.quote |= std::uint64_t{quotes} << shift;
    m.backslash |= std::uint64_t{backslashes} << shift;
    m.structural |= std::uint64_t{structurals} << shift;
    m.open |= std::uint64_t{open_bits} << shift;
    m.colon |= std::uint64_t{colon_bits} << shift;
    m.comma |= std::uint64_t{comma_bits} << shift;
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
    if (c == '{' || c == '[') m.open |= bit;
    if (c == ':') m.colon |= bit;
    if (c == ',') m.comma |= bit;
    if (is_space(c)) m.space |= bit;
    if (c < 0x20) m.control |= bit;
  }
  return m;
}
#endif

// The tokens of a container being skipped, in order: its structural
// characters, the opening quote of each string and the first byte of each
// number or literal, found a chunk at a time. A chunk whose strings hold a
// control byte or an unknown escape, or with a backslash outside a string,
// ends the tokens there (the reader's walk reports it).
class Tokens {
 public:
  Tokens(const char* p, const char* end) : base_(p - 64), end_(end) {}

  // From a chunk kept by an earlier skip that ended before `p` in it.
  Tokens(const char* p, const char* end, const SkipCarry& carry)
      : base_(carry.base),
        end_(end),
        bits_(carry.tokens & (~std::uint64_t{0} << (p - carry.base))),
        after_colon_(carry.after_colon),
        after_comma_(carry.after_comma),
        carried_escape_(carry.carried_escape),
        carried_string_(carry.carried_string),
        carried_scalar_(carry.carried_scalar) {}

  // Keeps the chunk of the token `at` just taken (which ends the skip) for
  // a later skip further on in it.
  void keep(const char* at, SkipCarry& carry) const {
    carry.base = base_;
    carry.resume = at + 1;
    carry.end = end_;
    carry.tokens = bits_;
    carry.after_colon = after_colon_;
    carry.after_comma = after_comma_;
    carry.carried_string = carried_string_;
    carry.carried_scalar = carried_scalar_;
    carry.carried_escape = carried_escape_;
  }

  // The next token, or nullptr when the text ends first or a chunk is refused.
  [[gnu::always_inline]] const char* next() {
    while (bits_ == 0) {
      if (!refill()) [[unlikely]]
        return nullptr;
    }
    const char* at = base_ + __builtin_ctzll(bits_);
    bits_ &= bits_ - 1;
    return at;
  }

  // Whether the token `at` (just taken) comes straight after a colon that
  // comes straight after a string's closing quote, or straight after a comma
  // that comes straight after the end of a value: such colons and commas are
  // no tokens of their own (see refill).
  bool after_colon(const char* at) const { return ((after_colon_ >> (at - base_)) & 1) != 0; }
  bool after_comma(const char* at) const { return ((after_comma_ >> (at - base_)) & 1) != 0; }

  // Whether a number or literal stands whole at the token `at`.
  bool scalar_at(const char* at) const {
    // Most are short numbers, an integer or one with a fraction: their
    // digits are taken eight at a time. Anything else (literals, exponents,
    // long runs, leading zeros, the last bytes of the text) is judged byte
    // by byte below.
    if (end_ - at >= 34) {
      const char* const digits = at + (*at == '-' ? 1 : 0);
      const int whole = digits::short_run_length(digits);
      if (whole >= 1 && whole <= 15 && (digits[0] != '0' || whole == 1)) {
        const char* after = digits + whole;
        if (*after == '.') {
          const int fraction = digits::short_run_length(after + 1);
          after = fraction >= 1 && fraction <= 15 ? after + 1 + fraction : nullptr;
        }
        if (after != nullptr && ends_scalar(static_cast<unsigned char>(*after))) return true;
      }
    }
    const std::size_t n = scalar_length(at, end_);
    return n != 0 && (at + n == end_ || ends_scalar(static_cast<unsigned char>(at[n])));
  }

 private:
  [[gnu::noinline]] bool refill();

  const char* base_;  // where the chunk of `bits_` begins
  const char* const end_;
  std::uint64_t bits_ = 0;            // the chunk's tokens not yet taken
  std::uint64_t after_colon_ = 0;     // the chunk's tokens that follow a colon which is no token
  std::uint64_t after_comma_ = 0;     // the same for commas
  bool carried_escape_ = false;       // the last chunk ended in a backslash that escapes this chunk's first byte
  std::uint64_t carried_string_ = 0;  // all ones when the last chunk ended inside a string
  std::uint64_t carried_scalar_ = 0;  // 1 when the last chunk ended inside a number or literal
#if defined(__SSE2__)
  const bool wide_ = blocks() == Blocks::avx2;
#endif
};

bool Tokens::refill() {
  base_ += 64;
  if (base_ >= end_) return false;
  const char* chunk = base_;
  char padded[64];
  if (end_ - base_ < 64) {
    // The last bytes, followed by white space to a whole chunk.
    std::memset(padded, ' ', sizeof padded);
    std::memcpy(padded, base_, static_cast<std::size_t>(end_ - base_));
    chunk = padded;
  }
#if defined(__SSE2__)
  const Masks m = wide_ ? classify_avx2(chunk) : classify(chunk);
#else
  const Masks m = classify(chunk);
#endif

  // Which bytes a backslash escapes: taken in order, a backslash that is
  // itself escaped escapes nothing. Backslashes are rare outside prose.
  std::uint64_t escaped = carried_escape_ ? 1 : 0;
  carried_escape_ = false;
  for (std::uint64_t b = m.backslash; b != 0; b &= b - 1) {
    const int i = __builtin_ctzll(b);
    if ((escaped >> i) & 1) continue;
    if (i == 63) {
      carried_escape_ = true;
    } else {
      escaped |= std::uint64_t{1} << (i + 1);
    }
  }
  const std::uint64_t quotes = m.quote & ~escaped;
  // Set from each opening quote up to (not with) its closing quote.
  const std::uint64_t in_string = prefix_xor(quotes) ^ carried_string_;
  carried_string_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(in_string) >> 63);
  const std::uint64_t openings = quotes & in_string;
  const std::uint64_t outside = ~(in_string | quotes);

  // Inside strings: no control byte, and only escapes JSON knows; outside
  // them no backslash.
  if ((m.control & in_string) != 0 || (m.backslash & outside) != 0) return false;
  for (std::uint64_t e = escaped & in_string; e != 0; e &= e - 1) {
    const char* letter = base_ + __builtin_ctzll(e);
    if (letter >= end_ || !valid_escape(letter, end_)) return false;
  }

  // Outside strings: structural characters, white space and the bytes of
  // numbers and literals, each run of those a token where it begins.
  const std::uint64_t scalar = outside & ~(m.structural | m.space);
  const std::uint64_t scalar_starts = scalar & ~((scalar << 1) | carried_scalar_);
  carried_scalar_ = scalar >> 63;

  // In compact text most colons and commas stand between two tokens with no
  // white space: `"key":value` and `value,value`. Such a separator is no
  // token; the token after it says it came (after_colon, after_comma), so
  // that a member costs the walk one token fewer for each. A separator at
  // either edge of the chunk stays a token.
  const std::uint64_t closings = quotes & ~in_string;
  const std::uint64_t value_starts = openings | scalar_starts | (m.open & outside);
  const std::uint64_t closes = m.structural & outside & ~(m.open | m.colon | m.comma);
  const std::uint64_t value_ends = closings | scalar | closes;
  const std::uint64_t bare_colons = m.colon & outside & (closings << 1) & (value_starts >> 1);
  const std::uint64_t bare_commas = m.comma & outside & (value_ends << 1) & (value_starts >> 1);
  after_colon_ = bare_colons << 1;
  after_comma_ = bare_commas << 1;
  bits_ = (m.structural & outside & ~(bare_colons | bare_commas)) | openings | scalar_starts;
  return true;
}

}  // namespace

// The walk is a state machine whose states are places in the code (an
// object's key, its colon, its value, what follows a member; the same for an
// array), so that each place's test of the next token is its own branch,
// which the processor learns for the shapes the text repeats. What closes
// the innermost container says where the walk goes on from the kinds of the
// containers still open, one bit each.
namespace {

// The walk, from a fresh chunk at `p` or from the chunk `carry` kept, which
// it then keeps where it ends.
template <bool Carried>
[[gnu::always_inline]] inline const char* skip_container(const char* p, const char* end, SkipCarry* carry) {
  if (p == end || (*p != '{' && *p != '[')) return nullptr;
  // An empty one, common enough to answer before a chunk is classified.
  if (end - p >= 2 && p[1] == (*p == '{' ? '}' : ']')) return p + 2;
  constexpr int max_depth = 64;
  Tokens tokens = Carried ? Tokens(p, end, *carry) : Tokens(p, end);
  std::uint64_t kinds = 0;  // bit 0 the innermost open container, then the ones around it: 1 an object
  int depth = 0;
  const char* at = tokens.next();  // `p` itself
  if (at != p) return nullptr;     // a chunk refused at once
  if (*at == '[') goto array_begin;

object_begin:
  if (depth == max_depth) return nullptr;
  ++depth;
  kinds = (kinds << 1) | 1;
  if ((at = tokens.next()) == nullptr) return nullptr;
  if (*at == '}') goto close;
object_key:
  // A key, its colon and the member's first token.
  if (*at != '"') return nullptr;
  if ((at = tokens.next()) == nullptr) return nullptr;
  if (!tokens.after_colon(at)) {
    if (*at != ':' || (at = tokens.next()) == nullptr) return nullptr;
  }
  switch (*at) {
    case '{': goto object_begin;
    case '[': goto array_begin;
    case '"': break;
    default:
      if (!tokens.scalar_at(at)) return nullptr;
      break;
  }
object_next:
  if ((at = tokens.next()) == nullptr) return nullptr;
  if (tokens.after_comma(at)) goto object_key;
  if (*at == ',') {
    if ((at = tokens.next()) == nullptr) return nullptr;
    goto object_key;
  }
  if (*at == '}') goto close;
  return nullptr;

array_begin:
  if (depth == max_depth) return nullptr;
  ++depth;
  kinds <<= 1;
  if ((at = tokens.next()) == nullptr) return nullptr;
  if (*at == ']') goto close;
array_value:
  switch (*at) {
    case '{': goto object_begin;
    case '[': goto array_begin;
    case '"': break;
    default:
      if (!tokens.scalar_at(at)) return nullptr;
      break;
  }
array_next:
  if ((at = tokens.next()) == nullptr) return nullptr;
  if (tokens.after_comma(at)) goto array_value;
  if (*at == ',') {
    if ((at = tokens.next()) == nullptr) return nullptr;
    goto array_value;
  }
  if (*at == ']') goto close;
  return nullptr;

close:
  // `at` closes the innermost container, of the kind the place it came from reads.
  if (--depth == 0) {
    if (carry != nullptr) tokens.keep(at, *carry);
    return at + 1;
  }
  kinds >>= 1;
  if ((kinds & 1) != 0) goto object_next;
  goto array_next;
}

}  // namespace

const char* skipped_container_end(const char* p, const char* end) { return skip_container<false>(p, end, nullptr); }

const char* skipped_container_end(const char* p, const char* end, SkipCarry& carry) {
  if (carry.base != nullptr && carry.end == end && p >= carry.resume && p < carry.base + 64) {
    return skip_container<true>(p, end, &carry);
  }
  return skip_container<false>(p, end, &carry);
}

}  // namespace json::scan
