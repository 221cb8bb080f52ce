#pragma once

#include "core/async_state.h"
#include "net/network_core_api.h"

#include <QHash>
#include <QHostAddress>
#include <QStringList>

#include <optional>
#include <utility>

namespace kvio::test {

// Answers every name with 127.0.0.1 through the resolver named by via, or
// fails with the kind given, or never answers.
class ScriptedResolver final : public NetworkCoreApi {
public:
    QString via = QStringLiteral("cloudflare");
    // A resolver of its own for some names.
    QHash<QString, QString> viaByHost;
    bool fallback = false;
    std::optional<QString> failKind;
    bool silent = false;
    QStringList asked;
    QList<bool> fresh;

    QCoro::Task<ResolveResult> resolveHost(QString host, bool isFresh) override {
        asked << host;
        fresh << isFresh;
        if (silent) {
            auto never = makeAsyncState<ResolveResult>();
            m_waiting << never;
            co_return co_await awaitState(never);
        }
        if (failKind) {
            throw HostLookupError(host, *failKind, QStringLiteral("google"));
        }
        ResolveResult result;
        result.host = host;
        result.addresses = {QHostAddress::LocalHost};
        result.via = viaByHost.value(host, via);
        result.fallback = fallback;
        co_return result;
    }
    DnsMode currentMode() const override { return DnsMode::automatic; }

    // Ends every lookup still waiting, and fails all later ones at once, so a
    // run that waits on this resolver can finish while what it uses still lives.
    void release() {
        silent = false;
        failKind = QStringLiteral("timeout");
        const QList<AsyncStatePtr<ResolveResult>> waiting = std::exchange(m_waiting, {});
        for (const AsyncStatePtr<ResolveResult>& state : waiting) {
            state->setError(std::make_exception_ptr(HostLookupError(QString(), QStringLiteral("timeout"), via)));
        }
    }
    // A lookup that never answered ends with the resolver, so nothing waits on it past the test.
    ~ScriptedResolver() override { release(); }

private:
    QList<AsyncStatePtr<ResolveResult>> m_waiting;
};

} // namespace kvio::test
