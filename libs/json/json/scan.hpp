#pragma once

// The reader's byte scans, a block of 16 bytes at a time where the build has
// SSE2 and a byte at a time otherwise: the end of a plain run inside a string
// (a quote, a backslash or a control character) and the end of a run of
// white space before a structural character or a value. Both forms of each
// scan are here so that tests hold them to the same answers; the reader uses
// the block form (`*_blocks`), which is the byte form in a build without
// SSE2.

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace json::scan {

// Whether the block forms use vector instructions in this build.
inline constexpr bool vector_blocks =
#if defined(__SSE2__)
    true;
#else
    false;
#endif

inline bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The first byte at or after `p` that ends a plain run inside a string: a
// quote, a backslash or a control character (or `end`). With NoteHigh,
// `*high` tells whether a byte of 0x80 or above comes before it (a
// multi-byte UTF-8 character, which the reader validates over the whole run
// at once rather than stopping at every such byte).
template <bool NoteHigh>
inline const char* string_run_end_scalar(const char* p, const char* end, bool* high) {
  unsigned seen_high = 0;
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) break;
    seen_high |= c & 0x80u;
  }
  if constexpr (NoteHigh) *high = seen_high != 0;
  return p;
}

template <bool NoteHigh>
inline const char* string_run_end_blocks(const char* p, const char* end, bool* high) {
#if defined(__SSE2__)
  unsigned seen_high = 0;  // high bits of the bytes passed
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control_max = _mm_set1_epi8(0x1f);
  for (; end - p >= 16; p += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i special = _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(_mm_min_epu8(x, control_max), x));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
    const auto high_bits = NoteHigh ? static_cast<unsigned>(_mm_movemask_epi8(x)) : 0u;
    if (mask != 0) {
      const int at = __builtin_ctz(mask);
      if constexpr (NoteHigh) *high = (seen_high | (high_bits & ((1u << at) - 1))) != 0;
      return p + at;
    }
    seen_high |= high_bits;
  }
  // The last bytes, fewer than a block.
  bool tail_high = false;
  const char* stop = string_run_end_scalar<NoteHigh>(p, end, &tail_high);
  if constexpr (NoteHigh) *high = seen_high != 0 || tail_high;
  return stop;
#else
  return string_run_end_scalar<NoteHigh>(p, end, high);
#endif
}

// The first byte at or after `p` that is not JSON white space (or `end`).
inline const char* space_end_scalar(const char* p, const char* end) {
  while (p < end && is_space(static_cast<unsigned char>(*p))) ++p;
  return p;
}

inline const char* space_end_blocks(const char* p, const char* end) {
#if defined(__SSE2__)
  // Most runs are empty or one byte (compact text, a space after a colon):
  // those end before a block is loaded.
  if (p == end || !is_space(static_cast<unsigned char>(*p))) return p;
  ++p;
  if (p == end || !is_space(static_cast<unsigned char>(*p))) return p;
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i carriage_return = _mm_set1_epi8('\r');
  for (; end - p >= 16; p += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i blank = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, space), _mm_cmpeq_epi8(x, tab)),
                                       _mm_or_si128(_mm_cmpeq_epi8(x, line_feed), _mm_cmpeq_epi8(x, carriage_return)));
    const auto other = ~static_cast<unsigned>(_mm_movemask_epi8(blank)) & 0xffffu;
    if (other != 0) return p + __builtin_ctz(other);
  }
#endif
  return space_end_scalar(p, end);
}

}  // namespace json::scan
