#include "core/heap_policy.h"

#include <cstdlib> // defines __GLIBC__ where it is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kvio {

void keepLargeBlocksMapped() {
#if defined(__GLIBC__)
    // glibc's own starting threshold, fixed: setting it stops the raising.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

} // namespace kvio
