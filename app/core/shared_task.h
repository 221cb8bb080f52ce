#pragma once

#include "core/async_state.h"
#include "core/detached.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace kvio {

// Joins the running operation: the first caller starts it, callers that come
// while it runs await the same result (or the same error). Once it has ended,
// the next caller starts a new run.
template <typename T> class SharedTask {
public:
    using Starter = std::function<QCoro::Task<T>()>;

    bool isRunning() const { return *m_slot != nullptr; }

    QCoro::Task<T> join(Starter start) {
        AsyncStatePtr<T> state = *m_slot;
        if (!state) {
            state = makeAsyncState<T>();
            *m_slot = state;
            run(m_slot, state, std::move(start));
        }
        co_return co_await awaitState(state);
    }

    // Starts a run that takes the place of the running one: it waits for that
    // one to end (its outcome ignored) before it starts, and callers that join
    // from now on await the new run.
    QCoro::Task<T> takeOver(Starter start) {
        AsyncStatePtr<T> earlier = *m_slot;
        AsyncStatePtr<T> state = makeAsyncState<T>();
        *m_slot = state;
        run(m_slot, state, [earlier, start = std::move(start)]() { return afterEarlier(earlier, start); });
        co_return co_await awaitState(state);
    }

private:
    static QCoro::Task<T> afterEarlier(AsyncStatePtr<T> earlier, Starter start) {
        if (earlier) {
            co_await settle<T>([earlier]() -> QCoro::Task<T> { return awaitEarlier(earlier); });
        }
        co_return co_await start();
    }
    static QCoro::Task<T> awaitEarlier(AsyncStatePtr<T> earlier) {
        co_return co_await awaitState(earlier);
    }

    using Slot = std::shared_ptr<AsyncStatePtr<T>>;

    static QCoro::Task<> run(Slot slot, AsyncStatePtr<T> state, Starter start) {
        Settled<T> outcome = co_await settle<T>(start);
        // Cleared first, so an awaiter that calls join again starts a new run.
        if (*slot == state) {
            slot->reset();
        }
        outcome.applyTo(state);
    }

    Slot m_slot = std::make_shared<AsyncStatePtr<T>>();
};

} // namespace kvio
