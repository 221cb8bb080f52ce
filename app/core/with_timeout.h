#pragma once

#include "core/async_state.h"
#include "core/cancel_token.h"
#include "core/clock.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace kvio {

namespace detail {
template <typename T> QCoro::Task<> forwardResult(QCoro::Task<T> task, AsyncStatePtr<T> state) {
    // Once the caller has timed out, the operation's late result is dropped.
    Settled<T> outcome = co_await settle<T>([&task] { return std::move(task); });
    outcome.applyTo(state);
}
} // namespace detail

// Fails the caller with makeError() when the limit passes first. The operation
// itself is not cancelled: it runs to its end and its result is dropped.
template <typename T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, Millis limit, std::function<std::exception_ptr()> makeError,
                           Clock& clock = appClock()) {
    auto state = makeAsyncState<T>();
    auto timer = clock.after(limit, [state, makeError] { state->setError(makeError()); });
    detail::forwardResult<T>(std::move(task), state);
    co_return co_await awaitState(state);
}

// The same, for an operation that stops on a token: when the limit passes
// first, the token is cancelled too, so the operation ends instead of holding
// what it uses until its own limits.
template <typename T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, Millis limit, std::function<std::exception_ptr()> makeError,
                           CancelToken cancelOnTimeout, Clock& clock = appClock()) {
    auto state = makeAsyncState<T>();
    auto timer = clock.after(limit, [state, makeError, cancelOnTimeout]() mutable {
        if (state->setError(makeError())) {
            cancelOnTimeout.cancel();
        }
    });
    detail::forwardResult<T>(std::move(task), state);
    co_return co_await awaitState(state);
}

} // namespace kvio
