#pragma once

#include "core/async_state.h"
#include "net/network_core_api.h"

#include <QHash>
#include <QHostAddress>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace kvio {

// unspecified, reserved, loopback, private, cgnat, link_local or multicast;
// none for a public unicast address.
std::optional<QString> classifyAddress(const QHostAddress& address);

// First 16 hex digits of SHA-256 over owner, NUL, extra.
QString ownerTagOf(const std::optional<QString>& owner, const std::optional<QString>& extra);

// An origin that is not one of the provider's declared servers.
struct GuardedOrigin {
    QString ownerTag;
    QHash<QString, QString> refusals; // owner tag -> address class
    int generation = 0;
    AsyncStatePtr<OriginVerdict> pendingCheck;
};

// What guardedOriginForStream needs of a line: its candidate origins (taking
// them registers the line's preferred origin) and where a stream lies in them.
class LineOriginSource {
public:
    virtual ~LineOriginSource() = default;
    virtual QStringList lineOriginCandidates() = 0;
    // Index of the candidate under which the address lies, or -1.
    virtual int originIndexOfUrl(const QString& address, const QStringList& origins) const = 0;
};

// Keeps origins outside a line's declared servers apart and refuses them while
// their names lead to non-public addresses. Lives on the UI thread.
class OriginGuard final : public OriginGuardApi {
public:
    // core resolves guarded hosts; it must outlive the guard.
    explicit OriginGuard(NetworkCoreApi* core);

    // Called whenever the set of guarded host:port entries changed.
    void setGuardHostsListener(std::function<void()> listener) { m_pushGuardHosts = std::move(listener); }

    std::optional<QString> registerGuardedOrigin(const std::optional<QString>& origin, const QStringList& declared,
                                                 const std::optional<QString>& owner,
                                                 const std::optional<QString>& extra);
    bool isOriginRefused(const QString& origin) const override;
    const GuardedOrigin* guardedEntryOf(const QString& origin) const;
    std::optional<QString> refusalForOwner(const GuardedOrigin& entry) const;
    QCoro::Task<OriginVerdict> checkOrigin(QString origin, QString stage, int index = 0) override;
    QCoro::Task<bool> isOriginAllowed(QString origin, QString stage, int index = 0);
    void resetOriginVerdict(const std::optional<QString>& origin);
    std::optional<QString> guardedOriginForStream(const QString& streamAddress, LineOriginSource& line);
    bool isGuardedUrl(const QUrl& url) const override;
    bool isGuardedOrigin(const QString& origin) const;
    OriginVerdict verdictForConnect(const QString& origin, const QList<QHostAddress>& addresses) override;
    QSet<QString> guardHostList() const;

private:
    QCoro::Task<> runOriginCheck(std::shared_ptr<GuardedOrigin> entry, QString origin, int index, QString stage,
                                 AsyncStatePtr<OriginVerdict> state);
    OriginVerdict recordOriginVerdict(GuardedOrigin& entry, const QString& ownerTag,
                                      const QList<QHostAddress>& addresses, int index, const QString& stage);
    void pushGuardHosts();

    NetworkCoreApi* m_core;
    QHash<QString, std::shared_ptr<GuardedOrigin>> m_entries;
    QSet<QString> m_trusted;
    std::function<void()> m_pushGuardHosts;
    // Checks that outlive the guard see this expire and leave its entries alone.
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};

OriginVerdict verdictForAddresses(const QList<QHostAddress>& addresses);

} // namespace kvio
