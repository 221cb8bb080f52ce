#pragma once

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent>

#include <exception>
#include <optional>
#include <type_traits>

namespace kvio {

// Runs fn on a pool thread and resumes the caller on its own thread with the
// value, or with fn's error as it was thrown (a bare QtConcurrent future
// would hand back any error as QUnhandledException, losing its type).
template <typename F> auto runInWorker(F fn) -> QCoro::Task<std::invoke_result_t<F>> {
    using T = std::invoke_result_t<F>;
    struct Outcome {
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
        std::exception_ptr error;
    };
    Outcome outcome = co_await QtConcurrent::run([fn = std::move(fn)]() mutable {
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

} // namespace kvio
