// Coverage for libFuzzer from g++'s instrumentation. g++ marks each basic
// block with a call of `__sanitizer_cov_trace_pc` (-fsanitize-coverage=
// trace-pc), which libFuzzer no longer takes; this file counts those calls
// as edges, the way libFuzzer's own counters do: the block's address and the
// previous block's are hashed into one of 2^18 8-bit counters, registered
// with libFuzzer as one module with a table of made-up addresses (libFuzzer
// reports covered counters as "cov" and their hit-count buckets as "ft").
// The integer comparisons g++ traces (trace-cmp) go to libFuzzer's own
// hooks.
//
// The fuzz scripts link it with libFuzzer's archive in which their own
// definition of the hook is made weak (scripts/fuzz-parsers).

#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* begin, std::uint8_t* end);
extern "C" void __sanitizer_cov_pcs_init(const std::uintptr_t* begin, const std::uintptr_t* end);

namespace {

constexpr std::size_t COUNTERS = std::size_t{1} << 18;

std::uint8_t counters[COUNTERS];
// Pairs of (address, flags); the addresses only need to be distinct and
// non-zero. No entry is flagged as a function's entry, so libFuzzer never
// tries to name one.
std::uintptr_t table[2 * COUNTERS];
thread_local std::uintptr_t previous = 0;

__attribute__((constructor)) void register_counters() {
  for (std::size_t i = 0; i < COUNTERS; ++i) table[2 * i] = i + 1;
  __sanitizer_cov_8bit_counters_init(counters, counters + COUNTERS);
  __sanitizer_cov_pcs_init(table, table + 2 * COUNTERS);
}

}  // namespace

extern "C" __attribute__((no_sanitize("address", "undefined"))) void __sanitizer_cov_trace_pc() {
  std::uintptr_t here = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  here = (here ^ (here >> 15)) * 0x9E3779B97F4A7C15ull;
  here >>= 64 - 18;
  counters[(here ^ previous) & (COUNTERS - 1)]++;
  previous = here >> 1;
}

// g++ also traces floating-point comparisons, which libFuzzer has no hook
// for; they guide nothing here.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
