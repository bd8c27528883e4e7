/*
 * Tries the affinity mask first, then the hardware thread count, then 1.
 */
#include "runtime/cores.hpp"

#include <sched.h>

#include <thread>

namespace runtime {

std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  const unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency() may answer 0 when it cannot tell.
  return cores > 0 ? cores : 1;
}

}  // namespace runtime
