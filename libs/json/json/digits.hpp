#pragma once

// Runs of decimal digits read eight bytes at a time: most numbers in these
// texts are short integers (times, counts, sizes) or prices with a few
// decimals, and a digit-by-digit loop costs a branch per digit. The reader's
// number fast paths and the block skip's number check share these.

#include <cstdint>
#include <cstring>

namespace json::digits {

inline std::uint64_t load8(const char* p) {
  std::uint64_t chunk;
  std::memcpy(&chunk, p, sizeof chunk);
  return chunk;
}

// The high bit of each byte of `chunk` (the first byte in the low byte) that
// is not an ASCII digit. A byte at or above the first such byte may be
// flagged wrongly by a carry, but never a byte below it, so the lowest flag
// is exact.
inline std::uint64_t non_digit_bits(std::uint64_t chunk) {
  const std::uint64_t d = chunk ^ 0x3030303030303030u;  // a digit becomes 0..9
  return ((d + 0x7676767676767676u) | d) & 0x8080808080808080u;
}

// The value of eight ASCII digits, the first in the low byte: pairs, then
// groups of four, then all eight combined in place. Low bytes of 0 count as
// leading zeros.
inline std::uint64_t eight_digit_value(std::uint64_t chunk) {
  chunk &= 0x0f0f0f0f0f0f0f0fu;
  chunk = (chunk * 10 + (chunk >> 8)) & 0x00ff00ff00ff00ffu;
  chunk = (chunk * 100 + (chunk >> 16)) & 0x0000ffff0000ffffu;
  return (chunk * 10000 + (chunk >> 32)) & 0xffffffffu;
}

inline constexpr std::uint64_t powers_of_ten[] = {1u,
                                                  10u,
                                                  100u,
                                                  1000u,
                                                  10000u,
                                                  100000u,
                                                  1000000u,
                                                  10000000u,
                                                  100000000u,
                                                  1000000000u,
                                                  10000000000u,
                                                  100000000000u,
                                                  1000000000000u,
                                                  10000000000000u,
                                                  100000000000000u,
                                                  1000000000000000u};

// A run of digits at `p` and its value, when it is at most 15 digits long.
struct Run {
  int count;            // 0 to 15, or 16 for a longer run (then `value` is 0)
  std::uint64_t value;  // the run's value when count <= 15
};

// The length of the run of digits at `p`: 0 to 15, or 16 for a longer run;
// 16 bytes from `p` must be readable.
[[gnu::always_inline]] inline int short_run_length(const char* p) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (const std::uint64_t stop = non_digit_bits(load8(p)); stop != 0) return __builtin_ctzll(stop) / 8;
  if (const std::uint64_t stop = non_digit_bits(load8(p + 8)); stop != 0) return 8 + __builtin_ctzll(stop) / 8;
  return 16;
#else
  int n = 0;
  while (n < 16 && p[n] >= '0' && p[n] <= '9') ++n;
  return n;
#endif
}

// The run of digits at `p`; 16 bytes from `p` must be readable.
[[gnu::always_inline]] inline Run short_run(const char* p) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const std::uint64_t first = load8(p);
  if (const std::uint64_t stop = non_digit_bits(first); stop != 0) {
    const int n = __builtin_ctzll(stop) / 8;
    return {n, n == 0 ? 0 : eight_digit_value(first << (64 - 8 * n))};
  }
  const std::uint64_t second = load8(p + 8);
  const std::uint64_t stop = non_digit_bits(second);
  if (stop == 0) return {16, 0};
  const int n = __builtin_ctzll(stop) / 8;
  const std::uint64_t high = eight_digit_value(first);
  return {8 + n, n == 0 ? high : high * powers_of_ten[n] + eight_digit_value(second << (64 - 8 * n))};
#else
  Run run{0, 0};
  while (run.count < 16 && p[run.count] >= '0' && p[run.count] <= '9') {
    run.value = run.value * 10 + static_cast<std::uint64_t>(p[run.count] - '0');
    ++run.count;
  }
  if (run.count == 16) run.value = 0;
  return run;
#endif
}

}  // namespace json::digits
