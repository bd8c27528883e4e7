// Linked into every benchmark program of a build that only checks that they
// compile (see bench/CMakeLists.txt): such a program is compiled at -O0, so
// its timings mean nothing, and it says so before it runs.

#include <cstdio>

namespace {

[[maybe_unused]] const bool noticed = [] {
  std::fputs(
      "note: this benchmark was compiled without optimisation (a check build); "
      "to measure, configure with -DTESSALINE_BENCH_OPTIMIZE=ON or -DCMAKE_BUILD_TYPE=Release\n",
      stderr);
  return true;
}();

}  // namespace
