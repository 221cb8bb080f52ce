#pragma once

#include "core/async_state.h"
#include "core/cancel_token.h"
#include "core/clock.h"
#include "net/dns_message.h"
#include "net/doh_transport.h"
#include "net/resolve_types.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace kvio {

// A provider gave no usable answer.
class DohFailure : public std::runtime_error {
public:
    DohFailure(QString provider, QString reason);
    const QString& provider() const { return m_provider; }
    // timeout, tls, connect, bad_answer, servfail, refused or http_<status>
    const QString& reason() const { return m_reason; }

private:
    QString m_provider;
    QString m_reason;
};

// Asks the system resolver for addresses of any family. An empty list means
// the name has no address; a throw means the lookup failed.
using SystemLookup = std::function<QCoro::Task<QList<QHostAddress>>(QString host)>;
SystemLookup defaultSystemLookup();

struct DohResolverOptions {
    QList<DohProvider> providers = defaultDohProviders();
    QList<QSslCertificate> trust; // empty: the system's trust
    std::shared_ptr<DohTransport> transport;
    SystemLookup systemLookup = defaultSystemLookup();
};

// Resolves host names through DNS-over-HTTPS providers or the system
// resolver, as the policy says, with caches, shared lookups in flight,
// provider rests and a system race in automatic mode.
class DohResolver : public QObject {
    Q_OBJECT

public:
    static constexpr Millis kQueryLimit{4000};
    static constexpr Millis kSystemLimit{10000};
    static constexpr Millis kSystemRaceDelay{2000};
    static constexpr Millis kProviderRest{30000};
    static constexpr int kLogSize = 64;

    explicit DohResolver(DohResolverOptions options, ResolverPolicy policy = ResolverPolicy::builtInDefault(),
                         QObject* parent = nullptr);
    ~DohResolver() override;

    // Fails with HostLookupError.
    QCoro::Task<ResolveResult> resolve(QString host, bool fresh = false);
    void setPolicy(const ResolverPolicy& policy);
    void onNetworkChanged();

    const ResolverPolicy& policy() const { return m_policy; }
    const QList<ResolveLogEntry>& log() const { return m_log; }
    int generation() const { return m_generation; }
    bool isResting(const QString& provider) const;

signals:
    void logEntryAdded(const kvio::ResolveLogEntry& entry);

private:
    struct CacheEntry {
        std::optional<QString> kind; // none for a positive entry
        QList<QHostAddress> addresses;
        QString via;
        QDateTime expiry;
        bool fallback = false;
    };
    struct Lookup;
    struct Rejected {};
    using QueryOutcome = std::variant<DohAnswer, DohFailure, Rejected>;

    QCoro::Task<> runLookup(QString host, int generation, AsyncStatePtr<ResolveResult> state);
    QCoro::Task<ResolveResult> strategy(std::shared_ptr<Lookup> lookup);
    QCoro::Task<ResolveResult> providerLookup(std::shared_ptr<Lookup> lookup);
    QCoro::Task<ResolveResult> systemLookup(std::shared_ptr<Lookup> lookup, bool fallback,
                                            std::shared_ptr<QMap<QString, QString>> reasons);
    AsyncStatePtr<ResolveResult> startSharedSystemLookup(const std::shared_ptr<Lookup>& lookup);
    QCoro::Task<QueryOutcome> query(DohProvider provider, QString host, DnsRecordType type, CancelToken stop);

    [[noreturn]] void failLogged(const Lookup& lookup, const QString& kind, std::optional<QString> resolver,
                                 const QMap<QString, QString>& reasons = {});
    void addLog(const QString& host, const QString& via, const QString& outcome, qint64 ms, bool cached, bool fallback,
                const QMap<QString, QString>& reasons);
    void clear();

    DohResolverOptions m_options;
    ResolverPolicy m_policy;
    QHash<QString, CacheEntry> m_cache;
    QHash<QString, AsyncStatePtr<ResolveResult>> m_inFlight;
    std::vector<std::weak_ptr<Lookup>> m_lookups;
    QHash<QString, QDateTime> m_cooldowns;
    QList<ResolveLogEntry> m_log;
    int m_generation = 0;
};

} // namespace kvio
