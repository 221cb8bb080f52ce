#pragma once

#include "support/fake_clock.h"

#include <QThreadPool>

namespace kvio::test {

// Lets queued work and the global thread pool's workers run to their end,
// with the results those hand back to the loop; false when a worker is still
// busy after the limit.
inline bool flushWorkers(int limitMs = 30000) {
    flushEvents();
    const bool idle = QThreadPool::globalInstance()->waitForDone(limitMs);
    flushEvents();
    return idle;
}

} // namespace kvio::test
