#pragma once

namespace kvio {

// Freed large blocks (decoded posters, a list's buffers) go back to the
// system instead of staying with the allocator: without this, glibc raises
// its threshold for mapping a block on its own after the first such block is
// freed, and every later picture of that size lands on a heap that keeps it.
// Called once, before the program's first large allocation.
void keepLargeBlocksMapped();

} // namespace kvio
