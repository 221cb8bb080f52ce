#include "core/async_state.h"

namespace kvio {

void resumeLater(std::coroutine_handle<> handle) {
    auto* app = QCoreApplication::instance();
    if (!app) {
        handle.resume();
        return;
    }
    QMetaObject::invokeMethod(
        app, [handle] { handle.resume(); }, Qt::QueuedConnection);
}

} // namespace kvio
