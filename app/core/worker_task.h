#pragma once

#include "core/async_state.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace kvio {

// The pool of the program's own work (decoding, sorting, indexing, image
// decodes, frees of large lists). It is not Qt's global pool: Qt's painter
// splits large fills and image conversions over that one and waits for them
// on the UI thread, so a paint must never queue behind a list's decode.
QThreadPool& workerPool();

// Runs fn on a thread of workerPool() and resumes the caller on its own
// thread with the value, or with fn's error as it was thrown (a bare
// QtConcurrent future would hand back any error as QUnhandledException,
// losing its type).
template <typename F> auto runInWorker(F fn) -> QCoro::Task<std::invoke_result_t<F>> {
    using T = std::invoke_result_t<F>;
    struct Outcome {
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
        std::exception_ptr error;
    };
    Outcome outcome = co_await QtConcurrent::run(&workerPool(), [fn = std::move(fn)]() mutable {
        Outcome out;
        try {
            if constexpr (std::is_void_v<T>) {
                fn();
                out.value.emplace(true);
            } else {
                out.value.emplace(fn());
            }
        } catch (...) {
            out.error = std::current_exception();
        }
        return out;
    });
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    if constexpr (!std::is_void_v<T>) {
        co_return std::move(*outcome.value);
    }
}

// co_await LaterTurn{}: goes on in a later turn of this thread's event loop,
// so that a long pass done in pieces lets keys and paints through.
struct LaterTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { resumeLater(handle); }
    void await_resume() const noexcept {}
};

// Calls each(i) for every i below size, slice at a time, with a later turn of
// the loop between the pieces. Before each later piece stillWanted (when
// given) is asked; false once it says no, true when all ran.
template <typename Each>
QCoro::Task<bool> forEachInPieces(qsizetype size, qsizetype slice, Each each, std::function<bool()> stillWanted = {}) {
    for (qsizetype start = 0; start < size; start += slice) {
        if (start > 0) {
            co_await LaterTurn{};
            if (stillWanted && !stillWanted()) {
                co_return false;
            }
        }
        const qsizetype end = std::min(size, start + slice);
        for (qsizetype i = start; i < end; ++i) {
            each(i);
        }
    }
    co_return true;
}

// Drops a reference on a thread of workerPool(): when it is the last one, a
// large list's rows are freed there instead of holding up the event loop
// (100,000 rows take tens of milliseconds).
template <typename T> void releaseInWorker(std::shared_ptr<T> held) {
    if (!held || held.use_count() > 1) {
        return;
    }
    workerPool().start([held = std::move(held)]() mutable { held.reset(); });
}

// The same for bytes: a list's whole answer (100 MB) is unmapped there.
inline void releaseInWorker(QByteArray held) {
    if (!held.isDetached() || held.capacity() < (qsizetype(1) << 20)) {
        return;
    }
    workerPool().start([held = std::move(held)]() mutable { held = QByteArray(); });
}

} // namespace kvio
