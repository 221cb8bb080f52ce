#pragma once

#include "core/async_state.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace kvio {

// Operations that must not interleave: each job starts when the one before it
// has finished, whatever its outcome. A failed job fails only its own caller.
class SerialQueue {
public:
    SerialQueue() { m_tail->setValue(); }

    template <typename T> QCoro::Task<T> enqueue(std::function<QCoro::Task<T>()> job) {
        auto previous = m_tail;
        auto next = makeAsyncState<void>();
        m_tail = next;
        auto result = makeAsyncState<T>();
        step<T>(previous, next, std::move(job), result);
        co_return co_await awaitState(result);
    }

    // True while a job is queued or running.
    bool isBusy() const { return !m_tail->isDone(); }

private:
    template <typename T>
    static QCoro::Task<> step(AsyncStatePtr<void> previous, AsyncStatePtr<void> next,
                              std::function<QCoro::Task<T>()> job, AsyncStatePtr<T> result) {
        co_await awaitState(previous);
        Settled<T> outcome = co_await settle<T>(job);
        outcome.applyTo(result);
        next->setValue();
    }

    AsyncStatePtr<void> m_tail = makeAsyncState<void>();
};

} // namespace kvio
