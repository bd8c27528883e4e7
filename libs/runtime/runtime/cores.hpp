#pragma once

// How many threads "one per core" means: the cores the calling thread may
// run on (its CPU affinity, which a `taskset` or a container's CPU set
// narrows), at least one; every core of the machine when the affinity
// cannot be read. `Runtime` and `Loops` asked for 0 threads start this
// many: more would only take turns on the same cores.

#include <cstddef>

namespace runtime {

std::size_t usable_cores();

}  // namespace runtime
