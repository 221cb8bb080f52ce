#pragma once

#include "core/async_state.h"

#include <QCoro/QCoroTask>

#include <deque>
#include <functional>
#include <memory>

namespace kvio {

// Lets at most a fixed number of tasks run at once; the others wait in
// arrival order. A task's failure frees its place like a success.
class RequestLimiter {
public:
    explicit RequestLimiter(int limit = 3) : m_state(std::make_shared<State>()) { m_state->limit = limit; }

    int activeCount() const { return m_state->active; }
    int waitingCount() const { return int(m_state->waiting.size()); }

    template <typename T> QCoro::Task<T> run(std::function<QCoro::Task<T>()> task) {
        auto state = m_state;
        if (state->active < state->limit) {
            ++state->active;
        } else {
            auto gate = makeAsyncState<void>();
            state->waiting.push_back(gate);
            // The place is handed over by the task that ends (startNext).
            co_await awaitState(gate);
        }
        Settled<T> outcome = co_await settle<T>(task);
        --state->active;
        startNext(*state);
        if (outcome.error) {
            std::rethrow_exception(outcome.error);
        }
        if constexpr (!std::is_void_v<T>) {
            co_return std::move(*outcome.value);
        }
    }

private:
    struct State {
        int limit = 3;
        int active = 0;
        std::deque<AsyncStatePtr<void>> waiting;
    };
    static void startNext(State& state) {
        if (!state.waiting.empty() && state.active < state.limit) {
            auto gate = state.waiting.front();
            state.waiting.pop_front();
            ++state.active;
            gate->setValue();
        }
    }
    std::shared_ptr<State> m_state;
};

} // namespace kvio
