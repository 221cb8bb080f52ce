#pragma once

#include "core/async_state.h"

#include <QCoro/QCoroTask>

namespace kvio {

// Runs a task to its end in a nested event loop, for the few places that
// cannot await (the program is ending). Its failure is thrown here: a bare
// QCoro::waitFor never returns when its task throws.
template <typename T> T waitForTask(QCoro::Task<T> task) {
    Settled<T> outcome = QCoro::waitFor(settle<T>([&task] { return std::move(task); }));
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*outcome.value);
    }
}

} // namespace kvio
