#pragma once

#include "core/async_state.h"
#include "core/clock.h"
#include "net/media_proxy.h"
#include "net/network_core_api.h"
#include "net/network_messages.h"
#include "net/network_worker.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QThread>

#include <memory>
#include <optional>

namespace kvio {

class OriginGuard;

struct NetworkCoreOptions {
    ResolverFactory makeResolver = defaultResolverFactory();
    // The worker's receiving end; by default a NetworkWorker over makeResolver.
    std::function<NetworkWorkerPort*()> makeWorker;
    // Answers resolveHost before the core was started.
    SystemLookup systemLookup = defaultSystemLookup();
};

// The one object through which the app resolves host names and the player
// learns the media proxy's address. The resolver runs in the "kvio-net"
// worker thread, reached only by map messages; when the worker is not ready
// within 5 s the same resolver runs on the UI loop instead.
class NetworkCore final : public QObject, public NetworkCoreApi {
    Q_OBJECT

public:
    static constexpr Millis kReadyLimit{5000};
    static constexpr Millis kRequestLimit{30000};
    static constexpr int kLogSize = 64;

    explicit NetworkCore(NetworkCoreOptions options = {}, QObject* parent = nullptr);
    ~NetworkCore() override;

    // For the end of the program, before the application object goes: the
    // worker ends its lookups and relays and closes its connections on its own
    // thread, which then ends; in fallback mode the same happens here. Lookups
    // afterwards fail as resolver_unavailable.
    void shutDown();

    QCoro::Task<> startNetworkCore(ResolverPolicy policy);
    // Fails with HostLookupError.
    QCoro::Task<ResolveResult> resolveHost(QString host, bool fresh = false) override;
    QCoro::Task<QList<QHostAddress>> lookupAddresses(QString host);
    DnsMode currentMode() const override { return m_policy.mode; }
    const ResolverPolicy& currentPolicy() const { return m_policy; }

    void updatePolicy(const ResolverPolicy& policy);
    void setGuardHosts(const QSet<QString>& hosts);
    void pushGuardHosts(const OriginGuard& guard);
    void notifyNetworkChanged();
    std::optional<QString> playerProxyUrl() const;

    QList<ConnectionLogEntry> recentConnections() const { return m_connectionLog; }
    QList<ResolveLogEntry> resolutionLog() const { return m_resolutionLog; }
    const QSet<QString>& guardHosts() const { return m_guardHosts; }
    bool isFallbackMode() const { return m_resolver != nullptr; }

signals:
    void resolutionLogged(const kvio::ResolveLogEntry& entry);
    // The connection event stream (proxyEventStream).
    void connectionLogged(const kvio::ConnectionLogEntry& entry);

private:
    void onWorkerMessage(const QVariantMap& message);
    void send(const QVariantMap& message);
    void startWorker();
    void stopWorker();
    void runFallback();
    QCoro::Task<QVariantMap> workerRequest(QVariantMap request);
    void addResolveLog(const ResolveLogEntry& entry);
    void addConnectionLog(const ConnectionLogEntry& entry);

    NetworkCoreOptions m_options;
    ResolverPolicy m_policy = ResolverPolicy::builtInDefault();
    QThread* m_thread = nullptr;
    QList<QThread*> m_threads;
    QPointer<NetworkWorkerPort> m_worker;
    QPointer<QObject> m_workerPort;
    AsyncStatePtr<bool> m_readyWaiter;
    AsyncStatePtr<bool> m_startSignal;
    QHash<int, AsyncStatePtr<QVariantMap>> m_pending;
    int m_lastId = 0;
    std::optional<QString> m_proxyUrl;
    std::unique_ptr<DohResolver> m_resolver;
    std::unique_ptr<MediaProxy> m_proxy;
    mutable bool m_secretRegistered = false;
    QList<ResolveLogEntry> m_resolutionLog;
    QList<ConnectionLogEntry> m_connectionLog;
    QSet<QString> m_guardHosts;
    bool m_shutDown = false;
};

} // namespace kvio
