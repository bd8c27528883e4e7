#pragma once

// How the process's allocator treats large blocks. A machine may send one
// line of many megabytes (a 50 MB event, refused past the stream's line
// limit); the buffer that read it grows by doubling, and when it is freed
// the C library's allocator, by default, raises its threshold for blocks it
// maps from the system to that size and keeps every such block afterwards
// in its heaps, so the resident set stays at the peak for the life of the
// process. With the threshold fixed at 1 MiB every block that large is
// mapped on its own and given back when it is freed.

#include <cstddef>

namespace tessaline_desktop {

// The size from which a block is mapped on its own and given back when freed.
inline constexpr std::size_t LARGE_BLOCK = 1024 * 1024;

// Fixes the threshold at `LARGE_BLOCK`; called once at start-up, before
// any thread. Answers whether the allocator took it.
bool return_large_blocks();

}  // namespace tessaline_desktop
