#pragma once

#include "net/network_core_api.h"

#include <QHash>
#include <QHostAddress>
#include <QSet>
#include <QStringList>

namespace kvio::test {

// Resolves names from a table (loopback or made-up addresses; nothing is
// dialled by the lookup) and counts the lookups.
class FakeNetworkCore final : public NetworkCoreApi {
public:
    QHash<QString, QList<QHostAddress>> table;
    DnsMode mode = DnsMode::automatic;
    QStringList lookups;

    QCoro::Task<ResolveResult> resolveHost(QString host, bool fresh = false) override;
    DnsMode currentMode() const override { return mode; }
};

// Guards the hosts it is told to; refuses an origin whose addresses are not
// public (and remembers the refusal), as the real guard does.
class FakeOriginGuard final : public OriginGuardApi {
public:
    QSet<QString> guardedHosts;
    QSet<QString> refused;
    OriginVerdict checkAnswer = OriginVerdict::allowed;
    // Lets a test dial a guarded origin on its loopback server.
    bool allowLoopback = false;
    QStringList checks; // "origin stage"

    bool isGuardedUrl(const QUrl& url) const override { return guardedHosts.contains(url.host()); }
    bool isOriginRefused(const QString& origin) const override { return refused.contains(origin); }
    QCoro::Task<OriginVerdict> checkOrigin(QString origin, QString stage, int index = 0) override;
    OriginVerdict verdictForConnect(const QString& origin, const QList<QHostAddress>& addresses) override;
};

} // namespace kvio::test
