#include "core/worker_task.h"

#include <QCoreApplication>

namespace kvio {

QThreadPool& workerPool() {
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        // Its work ends before the application object goes, as Qt does for
        // its own pool, so no worker hands a result to a loop that is gone.
        qAddPostRoutine([] { workerPool().waitForDone(); });
        return made;
    }();
    return *pool;
}

} // namespace kvio
