#include "json/scan.hpp"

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

}  // namespace json::scan
