#pragma once

// What the players' benchmarks share: the app's media proxy on loopback and
// a file read whole.

#include "net/connection_task.h"
#include "net/media_proxy.h"
#include "net/resolve_types.h"
#include "player/player_engine.h"

#include <QHostAddress>
#include <QString>

#include <cstdio>
#include <memory>
#include <string>

namespace kvio::bench {

// The media proxy resolving IP literals on loopback only, on this thread.
inline std::unique_ptr<MediaProxy> loopbackProxy() {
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

// The engine's position within tolerance of target.
inline bool isNear(const PlayerEngine& engine, Micros target, Micros tolerance) {
    const Micros position = engine.state().position;
    return (position > target ? position - target : target - position) <= tolerance;
}

inline std::string readWholeFile(const QString& path) {
    std::string body;
    if (FILE* f = std::fopen(path.toUtf8().constData(), "rb")) {
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
            body.append(buffer, n);
        }
        std::fclose(f);
    }
    return body;
}

} // namespace kvio::bench
