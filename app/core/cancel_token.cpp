/*
 * Keeps callbacks by id in shared state until cancel() runs them in registration order or
 * removeCallback() drops them.
 */
#include "core/cancel_token.h"

namespace kvio {

CancelToken::CancelToken() : m_state(std::make_shared<State>()) {}

bool CancelToken::isCancelled() const {
    return m_state->cancelled;
}

void CancelToken::cancel() {
    if (m_state->cancelled) {
        return;
    }
    m_state->cancelled = true;
    // Moved out first, so callbacks may register or remove others without disturbing this loop.
    auto callbacks = std::move(m_state->callbacks);
    m_state->callbacks.clear();
    for (auto& [id, callback] : callbacks) {
        callback();
    }
}

int CancelToken::onCancel(std::function<void()> callback) {
    if (m_state->cancelled) {
        callback();
        // Ids start at 1, so 0 tells CancelRegistration there is nothing to remove.
        return 0;
    }
    const int id = m_state->nextId++;
    m_state->callbacks.emplace(id, std::move(callback));
    return id;
}

void CancelToken::removeCallback(int id) {
    m_state->callbacks.erase(id);
}

} // namespace kvio
