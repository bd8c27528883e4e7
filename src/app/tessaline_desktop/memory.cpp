#include "tessaline_desktop/memory.hpp"

#include <malloc.h>

namespace tessaline_desktop {

bool return_large_blocks() {
  // A threshold set by hand also ends the allocator's raising of it (and of
  // the trim threshold that follows it).
  return mallopt(M_MMAP_THRESHOLD, static_cast<int>(LARGE_BLOCK)) == 1;
}

}  // namespace tessaline_desktop
