#pragma once

// The reader's byte scans, a block at a time: the end of a plain run inside a
// string (a quote, a backslash or a control character), the same run copied
// to the decoded text as it is scanned, and the end of a run of white space
// before a structural character or a value. Each scan has a byte form and a
// block form so that tests hold them to the same answers.
//
// The block form runs on 16-byte SSE2 blocks (every x86-64 processor has
// them), and a long plain run goes on in 32-byte AVX2 blocks where the
// processor has AVX2 (checked once at start-up). Which form the reader uses
// is `blocks()`; tests set it with `use_blocks()` to run the same inputs
// through every form, the byte form included.

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "json/skip_carry.hpp"
#include "web_text/hex.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace json::scan {

// Whether the build can use vector instructions at all.
inline constexpr bool vector_blocks =
#if defined(__SSE2__)
    true;
#else
    false;
#endif

// The forms of the scans, from plainest to widest.
enum class Blocks : std::uint8_t { bytes, sse2, avx2 };

// The widest form this build and processor can run.
Blocks best_blocks();
// The form the reader uses now.
inline Blocks blocks();
// Sets the form the reader uses, no wider than best_blocks() (for tests and
// measurements; the reader starts at the best form).
void use_blocks(Blocks form);

namespace detail {
// Starts at SSE2 where the build has it; scan.cpp moves it to the best form
// during static initialisation.
inline constinit std::atomic<Blocks> active{vector_blocks ? Blocks::sse2 : Blocks::bytes};

// The rest of a plain run from `p` in 32-byte AVX2 blocks (see
// string_run_end_blocks); `*high` is set when a byte of 0x80 or above comes
// before the end of the run.
const char* string_run_end_avx2(const char* p, const char* end, bool* high);
}  // namespace detail

inline Blocks blocks() { return detail::active.load(std::memory_order_relaxed); }

inline bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline bool ends_run(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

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
    if (ends_run(c)) break;
    seen_high |= c & 0x80u;
  }
  if constexpr (NoteHigh) *high = seen_high != 0;
  return p;
}

#if defined(__SSE2__)
// The bytes of a block that end a plain run, one bit each.
inline unsigned run_enders(__m128i x) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control_max = _mm_set1_epi8(0x1f);
  __m128i special = _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash));
  special = _mm_or_si128(special, _mm_cmpeq_epi8(_mm_min_epu8(x, control_max), x));
  return static_cast<unsigned>(_mm_movemask_epi8(special));
}
#endif

template <bool NoteHigh>
inline const char* string_run_end_blocks(const char* p, const char* end, bool* high) {
#if defined(__SSE2__)
  const Blocks form = blocks();
  if (form == Blocks::bytes) return string_run_end_scalar<NoteHigh>(p, end, high);
  unsigned seen_high = 0;  // high bits of the bytes passed
  for (; end - p >= 16; p += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned mask = run_enders(x);
    const auto high_bits = NoteHigh ? static_cast<unsigned>(_mm_movemask_epi8(x)) : 0u;
    if (mask != 0) {
      const int at = __builtin_ctz(mask);
      if constexpr (NoteHigh) *high = (seen_high | (high_bits & ((1u << at) - 1))) != 0;
      return p + at;
    }
    seen_high |= high_bits;
    // A run longer than a block goes on in wider blocks where there are.
    if (form == Blocks::avx2 && end - p >= 16 + 32) {
      bool rest_high = false;
      const char* stop = detail::string_run_end_avx2(p + 16, end, &rest_high);
      if constexpr (NoteHigh) *high = seen_high != 0 || rest_high;
      return stop;
    }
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

// The closing quote of a string whose body at `p` is shorter than a block
// and holds neither an escape nor a byte of 0x80 or above (most keys and
// many values), judged from one block; nullptr when the string needs the
// full scan (or in the byte form).
inline const char* short_plain_string_end(const char* p, const char* end) {
#if defined(__SSE2__)
  if (end - p < 16 || blocks() == Blocks::bytes) return nullptr;
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const unsigned mask = run_enders(x);
  if (mask == 0) return nullptr;
  const int at = __builtin_ctz(mask);
  if (p[at] != '"' || (static_cast<unsigned>(_mm_movemask_epi8(x)) & ((1u << at) - 1)) != 0) return nullptr;
  return p + at;
#else
  (void)p;
  (void)end;
  return nullptr;
#endif
}

// A plain run copied as it is scanned: from `p` to the first byte that ends
// it (or `end`) into `to`, stopping early when fewer than a block's bytes of
// room are left before `to_end` (the caller makes more and goes on).
struct Copied {
  const char* from;  // where the scan stopped
  char* to;          // the end of what was written
  bool ended;        // the run ended at `from` (a quote, a backslash, a control byte or `end`)
};

// A byte at a time; `to_end - to` must be at least `end - p` or the run
// must end within the room.
template <bool NoteHigh>
inline Copied string_run_copy_scalar(const char* p, const char* end, char* to, char* to_end, bool* high) {
  unsigned seen_high = 0;
  for (; p < end && to < to_end; ++p, ++to) {
    const auto c = static_cast<unsigned char>(*p);
    if (ends_run(c)) break;
    seen_high |= c & 0x80u;
    *to = static_cast<char>(c);
  }
  if constexpr (NoteHigh) *high = seen_high != 0;
  return {p, to, p == end || to < to_end};
}

// A block at a time: each 16-byte block is stored whole to `to` before its
// bytes are judged, so that a run costs no separate copy; only the bytes up
// to the end of the run count as written.
template <bool NoteHigh>
inline Copied string_run_copy_blocks(const char* p, const char* end, char* to, char* to_end, bool* high) {
#if defined(__SSE2__)
  if (blocks() == Blocks::bytes) return string_run_copy_scalar<NoteHigh>(p, end, to, to_end, high);
  unsigned seen_high = 0;
  for (; end - p >= 16; p += 16, to += 16) {
    if (to_end - to < 16) {
      if constexpr (NoteHigh) *high = seen_high != 0;
      return {p, to, false};
    }
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), x);
    const unsigned mask = run_enders(x);
    const auto high_bits = NoteHigh ? static_cast<unsigned>(_mm_movemask_epi8(x)) : 0u;
    if (mask != 0) {
      const int at = __builtin_ctz(mask);
      if constexpr (NoteHigh) *high = (seen_high | (high_bits & ((1u << at) - 1))) != 0;
      return {p + at, to + at, true};
    }
    seen_high |= high_bits;
  }
  bool tail_high = false;
  const Copied tail = string_run_copy_scalar<NoteHigh>(p, end, to, to_end, &tail_high);
  if constexpr (NoteHigh) *high = seen_high != 0 || tail_high;
  return tail;
#else
  return string_run_copy_scalar<NoteHigh>(p, end, to, to_end, high);
#endif
}

// Whether [p, end) is well-formed UTF-8 by a check of 16 bytes at a time
// (SSSE3) or 32 (AVX2); false when it is not, and also in the byte form or
// without SSSE3, when the reader walks the sequences itself to find the
// first ill-formed one. Bytes past `end` count as ASCII, so a sequence cut
// short at `end` is ill-formed; the text may be read up to `limit`.
bool utf8_well_formed_blocks(const char* p, const char* end, const char* limit);

// The end of the plain run at `p` (as string_run_end_blocks finds it) with
// its bytes checked as UTF-8 in the same pass: `*ill` tells whether they are
// ill-formed (a sequence cut short by the run's end included). Only in the
// AVX2 form, 32 bytes at a time; nullptr when the run does not end within
// whole blocks before `end` or in another form, when the caller scans and
// checks apart.
const char* string_run_end_checked(const char* p, const char* end, bool* ill);

// What each one-letter escape stands for (after the backslash); 0 where the
// letter makes no escape (\u is read apart).
inline constexpr auto escaped_char = [] {
  std::array<char, 256> table{};
  table['"'] = '"';
  table['\\'] = '\\';
  table['/'] = '/';
  table['b'] = '\b';
  table['f'] = '\f';
  table['n'] = '\n';
  table['r'] = '\r';
  table['t'] = '\t';
  return table;
}();

// The value of each byte as a hex digit, or -1: the four digits of a \u
// escape are looked up at once and judged together.
inline constexpr auto hex_digit = [] {
  std::array<std::int8_t, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(web_text::hex_value(static_cast<char>(c)));
  return table;
}();

// Where string_decode_blocks stopped.
struct Decoded {
  const char* from;  // the first byte not taken
  char* to;          // the end of what was written
  bool high;         // a byte of 0x80 or above was taken
};

// A string's body decoded from `p` into `to` while it holds only plain runs,
// one-letter escapes and \u escapes of characters outside the surrogates
// (each written as the bytes it stands for): in the
// AVX2 form 32 bytes at a time, while 32 bytes of text and of room are left
// before `end` and `to_end`. It stops at anything else, which the caller
// reads on from `from`: the closing quote, a \u escape of a surrogate, one
// cut short or with a digit that is none, an unknown escape (at its
// backslash), a control byte, or the place where the text or the room
// came short. In another form it takes nothing. The multi-byte characters
// taken are not checked (`high` says whether there were any).
Decoded string_decode_blocks(const char* p, const char* end, char* to, char* to_end);

// Just past the object or array that begins at `p`, when it is well-formed
// as a skipped value must be (the grammar, strings without control bytes
// and with known escapes, numbers and literals; neither UTF-8 nor
// surrogates are checked) and nests no deeper than 64; nullptr otherwise,
// when the reader walks it itself to find and report the failure (or to
// skip a deeper one). 64 bytes at a time (scan.cpp).
const char* skipped_container_end(const char* p, const char* end);

// skipped_container_end, starting from the chunk `carry` kept where it
// applies, and keeping the chunk this skip ends in there.
const char* skipped_container_end(const char* p, const char* end, SkipCarry& carry);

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
  if (blocks() == Blocks::bytes) return space_end_scalar(p, end);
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
