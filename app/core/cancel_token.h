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

} // namespace kvio
