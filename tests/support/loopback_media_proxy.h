#pragma once

// The app's media proxy resolving IP literals on loopback only, listening on
// the calling thread: for tests and benchmarks (header-only, so benchmarks
// built without the tests can use it).

#include "net/connection_task.h"
#include "net/media_proxy.h"
#include "net/resolve_types.h"

#include <QHostAddress>
#include <QString>

#include <memory>

namespace kvio::test {

inline std::unique_ptr<MediaProxy> startLoopbackMediaProxy() {
    ProxyResolve resolve = [](QString host) -> QCoro::Task<ResolveResult> {
        QHostAddress address;
        if (!address.setAddress(host) || !address.isLoopback()) {
            throw HostLookupError(host, QStringLiteral("no_such_name"));
        }
        co_return ResolveResult{host, {address}, QStringLiteral("literal")};
    };
    Dialer dialer = [](const QHostAddress& address, quint16 port) { return connectTcp(address, port); };
    auto proxy = std::make_unique<MediaProxy>(resolve, dialer);
    proxy->startListening();
    return proxy;
}

} // namespace kvio::test
