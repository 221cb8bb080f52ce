#pragma once

// The app's media proxy resolving IP literals on loopback only, listening on
// the calling thread or on a thread of its own: for tests and benchmarks (header-only, so benchmarks
// built without the tests can use it).

#include "net/connection_task.h"
#include "net/media_proxy.h"
#include "net/resolve_types.h"

#include <QHostAddress>
#include <QString>
#include <QThread>

#include <memory>

namespace kvio::test {

// Not yet listening.
inline std::unique_ptr<MediaProxy> makeLoopbackMediaProxy() {
    ProxyResolve resolve = [](QString host) -> QCoro::Task<ResolveResult> {
        QHostAddress address;
        if (!address.setAddress(host) || !address.isLoopback()) {
            throw HostLookupError(host, QStringLiteral("no_such_name"));
        }
        co_return ResolveResult{host, {address}, QStringLiteral("literal")};
    };
    Dialer dialer = [](const QHostAddress& address, quint16 port) { return connectTcp(address, port); };
    return std::make_unique<MediaProxy>(resolve, dialer);
}

inline std::unique_ptr<MediaProxy> startLoopbackMediaProxy() {
    auto proxy = makeLoopbackMediaProxy();
    proxy->startListening();
    return proxy;
}

// The loopback proxy on a loop of its own, as the app's network worker runs
// it: work on the caller's thread does not hold up its relaying.
class ThreadedLoopbackMediaProxy {
public:
    ThreadedLoopbackMediaProxy() : m_proxy(makeLoopbackMediaProxy().release()) {
        m_thread.start();
        m_proxy->moveToThread(&m_thread);
        MediaProxy* proxy = m_proxy;
        QMetaObject::invokeMethod(proxy, [proxy] { proxy->startListening(); }, Qt::BlockingQueuedConnection);
    }
    ~ThreadedLoopbackMediaProxy() {
        MediaProxy* proxy = m_proxy;
        QMetaObject::invokeMethod(proxy, [proxy] { delete proxy; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    ThreadedLoopbackMediaProxy(const ThreadedLoopbackMediaProxy&) = delete;
    ThreadedLoopbackMediaProxy& operator=(const ThreadedLoopbackMediaProxy&) = delete;

    // Read once it listens; fixed from then on.
    std::optional<QString> proxyUrl() const { return m_proxy->proxyUrl(); }

private:
    QThread m_thread;
    MediaProxy* m_proxy;
};

} // namespace kvio::test
