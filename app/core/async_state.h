#pragma once

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QMetaObject>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace kvio {

// Resumes a suspended coroutine on the next turn of the event loop, so that
// completing a result never runs its awaiters inside the completer's stack.
void resumeLater(std::coroutine_handle<> handle);
// Runs work on a later turn of the calling thread's own loop.
void postToOwnLoop(std::function<void()> work);

// One-shot result shared by any number of awaiters: a value or an error,
// delivered to each of them. The building block of SharedTask, SerialQueue
// and withTimeout.
template <typename T> class AsyncState {
    using Slot = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

public:
    bool isDone() const { return m_result.index() != 0; }

    template <typename... Args> bool setValue(Args&&... args) {
        if (isDone()) {
            return false;
        }
        m_result.template emplace<1>(std::forward<Args>(args)...);
        wakeAll();
        return true;
    }

    bool setError(std::exception_ptr error) {
        if (isDone()) {
            return false;
        }
        m_result.template emplace<2>(std::move(error));
        wakeAll();
        return true;
    }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<AsyncState> state) : m_state(std::move(state)) {}
        bool await_ready() const noexcept { return m_state->isDone(); }
        void await_suspend(std::coroutine_handle<> h) { m_state->m_waiters.push_back(h); }
        T await_resume() const {
            if (m_state->m_result.index() == 2) {
                std::rethrow_exception(std::get<2>(m_state->m_result));
            }
            if constexpr (!std::is_void_v<T>) {
                return std::get<1>(m_state->m_result);
            }
        }

    private:
        std::shared_ptr<AsyncState> m_state;
    };

private:
    void wakeAll() {
        auto waiters = std::move(m_waiters);
        m_waiters.clear();
        for (auto h : waiters) {
            resumeLater(h);
        }
    }

    // index 0: pending, 1: value, 2: error
    std::variant<std::monostate, Slot, std::exception_ptr> m_result;
    std::vector<std::coroutine_handle<>> m_waiters;
};

template <typename T> using AsyncStatePtr = std::shared_ptr<AsyncState<T>>;

template <typename T> auto awaitState(const AsyncStatePtr<T>& state) {
    return typename AsyncState<T>::Awaiter(state);
}

template <typename T> AsyncStatePtr<T> makeAsyncState() {
    return std::make_shared<AsyncState<T>>();
}

// How a task ended: its value or its error, kept to be handed on later.
template <typename T> struct Settled {
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    std::exception_ptr error;

    // Completes state with this outcome; false when state was already done.
    bool applyTo(const AsyncStatePtr<T>& state) {
        if (error) {
            return state->setError(error);
        }
        if constexpr (std::is_void_v<T>) {
            return state->setValue();
        } else {
            return state->setValue(std::move(*value));
        }
    }
};

// Starts the task that makeTask gives, awaits it and gives how it ended;
// never throws, also when makeTask itself throws.
template <typename T, typename MakeTask> QCoro::Task<Settled<T>> settle(MakeTask makeTask) {
    Settled<T> out;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await makeTask();
            out.value.emplace();
        } else {
            out.value.emplace(co_await makeTask());
        }
    } catch (...) {
        out.error = std::current_exception();
    }
    co_return out;
}

} // namespace kvio
