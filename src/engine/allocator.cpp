#include "engine/allocator.hpp"

#include <cstdlib>  // defines __GLIBC__ on the GNU C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace torvane::engine {

void keep_freed_memory() {
#if defined(__GLIBC__)
  constexpr int kMiB = 1 << 20;
  mallopt(M_MMAP_THRESHOLD, 32 * kMiB);   // blocks below this come from the heap, not from fresh mappings
  mallopt(M_TRIM_THRESHOLD, 128 * kMiB);  // free memory kept at the top of a heap before it is returned
  mallopt(M_TOP_PAD, 16 * kMiB);          // headroom taken whenever a heap grows
#endif
}

}  // namespace torvane::engine
