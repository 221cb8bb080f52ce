#pragma once

#include "support/fake_clock.h"

#include "core/worker_task.h"

#include <QThreadPool>

namespace kvio::test {

// Lets queued work and the workers (the program's pool and Qt's) run to their end,
// with the results those hand back to the loop; false when a worker is still
// busy after the limit.
inline bool flushWorkers(int limitMs = 30000) {
    flushEvents();
    const bool idle = workerPool().waitForDone(limitMs) && QThreadPool::globalInstance()->waitForDone(limitMs);
    flushEvents();
    return idle;
}

} // namespace kvio::test
