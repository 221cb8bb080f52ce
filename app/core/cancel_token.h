#pragma once

#include <functional>
#include <map>
#include <memory>

namespace kvio {

// A cancelled flag shared by copies. Callbacks run once, when cancel() is
// first called (or at once when registered after that).
class CancelToken {
public:
    CancelToken();

    bool isCancelled() const;
    void cancel();

    // Returns an id for removeCallback.
    int onCancel(std::function<void()> callback);
    void removeCallback(int id);

private:
    struct State {
        bool cancelled = false;
        int nextId = 1;
        std::map<int, std::function<void()>> callbacks;
    };
    std::shared_ptr<State> m_state;
};

// A callback registered on a token for as long as this lives.
class CancelRegistration {
public:
    CancelRegistration(CancelToken token, std::function<void()> callback)
        : m_token(std::move(token)), m_id(m_token.onCancel(std::move(callback))) {}
    ~CancelRegistration() {
        if (m_id) {
            m_token.removeCallback(m_id);
        }
    }
    CancelRegistration(const CancelRegistration&) = delete;
    CancelRegistration& operator=(const CancelRegistration&) = delete;

private:
    CancelToken m_token;
    int m_id;
};

} // namespace kvio
