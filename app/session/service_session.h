#pragma once

#include "core/async_state.h"
#include "core/clock.h"
#include "core/event_logger.h"
#include "core/secure_store.h"
#include "core/shared_task.h"
#include "identity/device_credentials.h"
#include "lines/line_services.h"
#include "lines/playlist_sync.h"
#include "net/tls_context.h"
#include "service/build_facts.h"
#include "session/client_facts.h"
#include "session/service_hub.h"
#include "session/session_playlist_sync.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace kvio {

class ActivationCodeService;
class AppContentStore;
class SupportReportClient;
class CredentialStoreApi;
class DeliveryInbox;
class DeviceIdentityManager;
class DiagnosticsQueue;
class DnsSettings;
class LineSession;
class DomainTelemetry;
class HubRefresher;
class InboxLoop;
class NetworkCore;
class OriginGuard;
class PairingApi;
class PlaylistStore;
class PlaylistSyncStatus;
class RecoveryPlatform;
class ServiceLoginClient;
class RecoveryRefresh;
class ServiceSettingsApi;
class SettingsStore;
class SignedConfig;
class StartupStepRunner;

// What a session is built over. The process's session uses the defaults; a
// test builds sessions of its own over its stores, service and clock.
struct ServiceSessionEnvironment {
    BuildValues build;
    // The secure storage behind the session's SecureStore; the platform's when null.
    SecureStorageBackend* secureStorage = nullptr;
    // Trust of the service client's TLS (the system's when none).
    std::optional<TlsContext> serviceTrust;
    // When given: an origin guard over it, the DNS policy and the telemetry of its connections.
    NetworkCore* networkCore = nullptr;
    // The process's guard over networkCore; the session makes its own over networkCore when null.
    OriginGuard* originGuard = nullptr;
    // Whether the session sends DNS changes to networkCore (false when the caller already does).
    bool pushDnsPolicy = true;
    DnsSettings* dnsSettings = nullptr; // the process's when null
    SettingsStore* settings = nullptr;  // the process's when null
    // The system credential store behind the identity vault; the Secret Service when null.
    std::shared_ptr<CredentialStoreApi> credentialStore;
    std::shared_ptr<RecoveryPlatform> recoveryPlatform;
    Clock* clock = nullptr; // the app clock when null
    // Whether the app counts as in the foreground; by default from the application state.
    std::function<bool()> isAppInForeground;
    // Whether the process-wide hooks (lines, login servers, provider attempts) point at this session.
    bool installProcessHooks = true;
};

// Every object that talks to the service or keeps service state, wired
// together, and what they published last (notices, identity, synchronisation).
// The start-up steps, the hub's rounds, the inbox's polls, the playlist
// synchronisations and the refresh after a recovery run in parts of their own
// over them. A store-only session keeps the local stores only.
class ServiceSession : public QObject {
    Q_OBJECT

public:
    explicit ServiceSession(ServiceSessionEnvironment environment, QObject* parent = nullptr);
    ~ServiceSession() override;

    bool isManaged() const { return m_hub != nullptr; }
    const SecureStore& secureStore() const { return m_secureStore; }
    PlaylistStore* playlistStore() const { return m_playlistStore.get(); }
    ServiceApiClient* apiClient() const { return m_apiClient.get(); }
    DeviceCredentials* credentials() const { return m_credentials.get(); }
    SignedConfig* signedConfig() const { return m_signedConfig.get(); }
    DeviceIdentityManager* identityManager() const { return m_identityManager.get(); }
    ServiceHub* hub() const { return m_hub.get(); }
    PlaylistSyncService* playlistSync() const { return m_playlistSync.get(); }
    DiagnosticsQueue* diagnostics() const { return m_diagnostics.get(); }
    DomainTelemetry* telemetry() const { return m_telemetry.get(); }
    OriginGuard* originGuard() const { return m_guard; }
    // The guard the session made itself (none when the process gave one).
    OriginGuard* ownedOriginGuard() const { return m_ownGuard.get(); }
    const BuildValues& buildValues() const { return m_env.build; }
    Clock& clock() const { return *m_clock; }
    // The network core names are resolved by (none: the system resolver).
    NetworkCore* networkCore() const { return m_env.networkCore; }
    // The line the program plays on: restored by the start screen, signed in
    // by the sign-in screen, read by the stream resolver.
    LineSession* activeLineSession() const { return m_activeLine.get(); }
    // What every line of this session is made with: its guard, its store and
    // its synchronisation's start. Without a guard its lines reach no server.
    const LineServices& lineServices() const { return m_lineServices; }
    DnsSettings* dnsSettings() const { return m_dns; }
    // Created at first use, only with an API client and a synchronisation.
    DeliveryInbox* deliveryInbox();
    DeliveryInbox* existingDeliveryInbox() const { return m_deliveryInbox.get(); }

    // The sign-in objects, present when credentials exist.
    PairingApi* pairing = nullptr;
    ActivationCodeService* activation = nullptr;
    ServiceLoginClient* serviceLogin = nullptr;
    // The refresh of the cached app content once the configuration step passed;
    // by default the session's content store.
    std::function<void()> refreshAppContent;
    AppContentStore* appContent() const { return m_appContent.get(); }
    SupportReportClient* supportReports() const { return m_supportReports.get(); }

    const QList<ServiceNotice>& notices() const { return m_notices; }
    int updateCheckRequests() const { return m_updateCheckRequests; }
    const std::optional<DeviceIdentity>& identity() const { return m_identity; }
    const std::optional<PlaylistSyncResult>& lastSyncResult() const { return m_lastSyncResult; }
    // The same result for the playlist screens to observe.
    PlaylistSyncStatus* lastSyncStatus() const { return m_lastSyncStatus.get(); }
    // The running or last recovery restore; none before the first.
    AsyncStatePtr<void> recoveryRestore() const;

    AsyncStatePtr<void> restoreConfigDone() const;
    AsyncStatePtr<void> identityDone() const;
    AsyncStatePtr<void> configFetched() const;
    // Completes when the start-up steps, the first hub refresh and the first inbox cycle ended.
    AsyncStatePtr<void> startupFinished() const;
    bool configFetchedOk() const;
    bool isStarted() const { return m_started; }

    // The parts that run over the session's objects.
    StartupStepRunner& startupSteps() const { return *m_startupSteps; }
    HubRefresher& hubRefresher() const { return *m_hubRefresher; }
    InboxLoop& inboxLoop() const { return *m_inboxLoop; }
    SessionPlaylistSync& playlistSyncs() const { return *m_playlistSyncs; }
    RecoveryRefresh& recoveryRefresh() const { return *m_recoveryRefresh; }

    // Returns once the local stores are loaded; the steps go on in the background.
    QCoro::Task<> startServiceSession();
    QCoro::Task<std::optional<DeviceIdentity>> refreshIdentity();
    QCoro::Task<PlaylistSyncResult> runPlaylistSync();
    // Sets lastSyncResult and tells its listeners.
    void publishSyncResult(const PlaylistSyncResult& result);
    void pollInboxNow();
    QCoro::Task<> finishRecoveryRestore();
    void startRecoveryRestore();

    QCoro::Task<> sendNoticeReceipt(ServiceNotice notice, bool acknowledged);

    // A diagnostics event of category "startup"; failures are ignored.
    void recordStartupEvent(const QString& code, const EventData& data);
    QStringList apiDomainsSnapshot() const;

signals:
    void noticesChanged();
    void updateCheckRequestsChanged(int count);
    void identityChanged();
    void lastSyncResultChanged();

private:
    void createManagedObjects();
    void wireNetworkCore();
    void createRunningParts();
    QCoro::Task<> loadLocalStores();
    void publishIdentity(const std::optional<DeviceIdentity>& identity);
    void setNotices(QList<ServiceNotice> notices);

    ServiceSessionEnvironment m_env;
    Clock* m_clock;
    DnsSettings* m_dns;
    SettingsStore* m_settings;
    SecureStore m_secureStore;
    std::shared_ptr<CredentialStoreApi> m_credentialStore;

    std::unique_ptr<PlaylistStore> m_playlistStore;
    LineServices m_lineServices;
    std::unique_ptr<LineSession> m_activeLine;
    std::unique_ptr<OriginGuard> m_ownGuard;
    OriginGuard* m_guard = nullptr;
    std::unique_ptr<SignedConfig> m_signedConfig;
    std::unique_ptr<ServiceApiClient> m_apiClient;
    std::unique_ptr<DomainTelemetry> m_telemetry;
    std::unique_ptr<DiagnosticsQueue> m_diagnostics;
    std::unique_ptr<DeviceCredentials> m_credentials;
    std::unique_ptr<DeviceIdentityManager> m_identityManager;
    std::unique_ptr<ServiceHub> m_hub;
    std::unique_ptr<PlaylistSyncService> m_playlistSync;
    std::unique_ptr<ServiceSettingsApi> m_settingsApi;
    std::unique_ptr<DeliveryInbox> m_deliveryInbox;
    std::unique_ptr<PairingApi> m_pairing;
    std::unique_ptr<ActivationCodeService> m_activation;
    std::unique_ptr<ServiceLoginClient> m_serviceLogin;
    std::unique_ptr<AppContentStore> m_appContent;
    std::unique_ptr<SupportReportClient> m_supportReports;
    std::unique_ptr<SessionPlaylistSync> m_playlistSyncs;
    std::unique_ptr<InboxLoop> m_inboxLoop;
    std::unique_ptr<RecoveryRefresh> m_recoveryRefresh;
    std::unique_ptr<HubRefresher> m_hubRefresher;
    std::unique_ptr<StartupStepRunner> m_startupSteps;
    QList<QMetaObject::Connection> m_connections;

    QList<ServiceNotice> m_notices;
    int m_updateCheckRequests = 0;
    std::optional<DeviceIdentity> m_identity;
    std::optional<PlaylistSyncResult> m_lastSyncResult;
    std::unique_ptr<PlaylistSyncStatus> m_lastSyncStatus;
    AsyncStatePtr<void> m_storesLoaded;

    bool m_started = false;
    bool m_hooksInstalled = false;
};

std::unique_ptr<ServiceSession> createServiceSession(ServiceSessionEnvironment environment);

// The process's session, made at the first call over the environment set
// before it (the platform's stores and the system clock by default).
ServiceSession& serviceSession();
// For the start-up sequence, before the first serviceSession(): its network core and settings.
void setServiceSessionEnvironment(ServiceSessionEnvironment environment);

} // namespace kvio
