#include "core/async_state.h"

#include <QAbstractEventDispatcher>
#include <QThread>

#include <memory>

namespace kvio {

namespace {

// Resumptions run on the loop of the thread that settled the state, so a
// coroutine of the network worker stays on the worker's thread.
QObject* resumeContext(QCoreApplication* app) {
    if (QThread::currentThread() == app->thread() || !QAbstractEventDispatcher::instance()) {
        return app;
    }
    thread_local std::unique_ptr<QObject> context(new QObject);
    return context.get();
}

} // namespace

void resumeLater(std::coroutine_handle<> handle) {
    auto* app = QCoreApplication::instance();
    if (!app) {
        handle.resume();
        return;
    }
    QMetaObject::invokeMethod(
        resumeContext(app), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

void postToOwnLoop(std::function<void()> work) {
    auto* app = QCoreApplication::instance();
    if (!app) {
        work();
        return;
    }
    QMetaObject::invokeMethod(resumeContext(app), std::move(work), Qt::QueuedConnection);
}

} // namespace kvio
