/*
 * Builds and owns the objects of one session and connects them through callbacks. The constructor
 * makes the storage and, when the managed service is enabled, the API client and what depends on
 * it; then come the running parts, which get plain pointers to those objects, and last the hooks
 * outside the session. startServiceSession loads the local stores and then sets the start-up steps
 * going. Results come back through publishIdentity, publishSyncResult and setNotices, which store
 * a value and signal it. serviceSession() gives the process's own instance, built from the
 * environment set before.
 */
#include "session/service_session.h"
#include "session/session_device_backend.h"

#include "session/hub_refresher.h"
#include "session/inbox_loop.h"
#include "session/process_wiring.h"
#include "session/recovery_refresh.h"
#include "session/session_playlist_sync.h"
#include "session/startup_step_runner.h"

#include "core/debug_log.h"
#include "core/detached.h"
#include "core/origin_text.h"
#include "core/settings_store.h"
#include "identity/device_identity_manager.h"
#include "identity/identity_vault.h"
#include "identity/session_error.h"
#include "lines/delivery_inbox.h"
#include "lines/failover_runner.h"
#include "lines/line_services.h"
#include "lines/line_session.h"
#include "lines/playlist_records.h"
#include "lines/playlist_screen_services.h"
#include "lines/playlist_store.h"
#include "lines/playlists_routes.h"
#include "net/dns_settings.h"
#include "net/http_overrides.h"
#include "net/network_core.h"
#include "net/origin_guard.h"
#include "service/app_content_store.h"
#include "service/diagnostics_queue.h"
#include "service/domain_telemetry.h"
#include "service/service_settings_api.h"
#include "service/signed_config.h"
#include "session/support_report_client.h"
#include "signin/activation_code_service.h"
#include "signin/pairing_api.h"
#include "signin/service_login_client.h"

#include <stdexcept>

namespace kvio {

// The order matters: the guard and the store come first, the service's objects next, then the
// parts that take plain pointers to both. The objects of createManagedObjects stay null when the
// managed service is off, which is why later code tests for them.
ServiceSession::ServiceSession(ServiceSessionEnvironment environment, QObject* parent)
    : QObject(parent), m_env(std::move(environment)), m_clock(m_env.clock ? m_env.clock : &appClock()),
      m_dns(m_env.dnsSettings ? m_env.dnsSettings : &DnsSettings::instance()),
      m_settings(m_env.settings ? m_env.settings : &SettingsStore::instance()),
      m_secureStore(m_env.secureStorage ? SecureStore(*m_env.secureStorage) : SecureStore()),
      m_lastSyncStatus(std::make_unique<PlaylistSyncStatus>()) {
    // A given guard is used as it is and stays with its owner; otherwise one is made over the
    // network core, if there is one. A session with a core therefore has a guard, and
    // wireNetworkCore relies on that.
    if (m_env.originGuard) {
        m_guard = m_env.originGuard;
    } else if (m_env.networkCore) {
        m_ownGuard = std::make_unique<OriginGuard>(m_env.networkCore);
        m_guard = m_ownGuard.get();
    }
    m_playlistStore = std::make_unique<PlaylistStore>(m_secureStore);
    if (isManagedServiceEnabled(m_env.build)) {
        createManagedObjects();
    } else {
        // The queue is made in both cases, so the running parts get a non-null pointer to it.
        m_diagnostics = std::make_unique<DiagnosticsQueue>(nullptr);
    }
    // Both work without an API client: cached and built-in content, reports answered unavailable.
    m_appContent = initAppContentStore(m_apiClient.get());
    m_supportReports = std::make_unique<SupportReportClient>(m_apiClient.get());
    // The lambda keeps a plain pointer to the content store, so it must not be called once the
    // session has gone.
    refreshAppContent = [content = m_appContent.get()] { startQuietly(content->refreshAppContent()); };
    wireNetworkCore();
    // Must follow createManagedObjects, since the parts copy its pointers now and would otherwise
    // keep null. The code below already needs m_startupSteps from here.
    createRunningParts();
    m_lineServices.guard = m_guard;
    m_lineServices.store = m_playlistStore.get();
    if (m_ownGuard) {
        // Lines that outlive the session lose its guard with it and then refuse every server.
        m_lineServices.setGuardOwner(this);
    }
    if (m_playlistSync) {
        // A line may call this after the session has gone; the guarded pointer then makes it do
        // nothing.
        QPointer<ServiceSession> guarded(this);
        m_lineServices.startPlaylistSync = [guarded] {
            if (guarded) {
                startDetached(guarded->runPlaylistSync());
            }
        };
    }
    addLoginTelemetry(m_lineServices, *this, m_env.installProcessHooks);
    // Made once the guard, the store, the sync and the telemetry callback are in m_lineServices,
    // so the active line starts with the full set.
    m_activeLine = std::make_unique<LineSession>(m_lineServices);
    if (m_credentials) {
        m_pairing = std::make_unique<PairingApi>(m_credentials.get(), m_env.build.pairingPageOrigin);
        DeviceIdentityManager* manager = m_identityManager.get();
        m_activation = std::make_unique<ActivationCodeService>(
            m_credentials.get(), m_secureStore,
            [manager](RestorePayload payload) -> QCoro::Task<std::optional<RecoveryStatus>> {
                if (!manager) {
                    co_return std::nullopt;
                }
                co_return co_await manager->attemptSignInRestore(std::move(payload));
            });
        m_serviceLogin = std::make_unique<ServiceLoginClient>(m_credentials.get());
        // Plain pointers for users of the session; the members behind them own the objects.
        pairing = m_pairing.get();
        activation = m_activation.get();
        serviceLogin = m_serviceLogin.get();
        StartupStepRunner* steps = m_startupSteps.get();
        // The callback holds a plain pointer to the step runner, so the destructor clears it
        // before the members are destroyed.
        m_credentials->setCredentialsChangedCallback([steps] { steps->onIdentityChanged(); });
    } else {
        // No step will restore or fetch a configuration in this session, so both states are
        // settled now and a waiter does not hang.
        m_startupSteps->restoreConfigDone()->setValue();
        m_startupSteps->configFetched()->setValue();
    }
    // Comes last because it reads the session's store, line services, sync and config, which must
    // all be in place.
    installSessionHooks(*this, m_env.installProcessHooks);
    // Remembered for the destructor, which must not clear global hooks that this session never
    // set.
    m_hooksInstalled = m_env.installProcessHooks;
}

// Makes the objects that need the service, in the order of their dependencies: config and client,
// telemetry, credentials, identity manager, hub and playlist sync. Later ones take plain pointers
// from earlier ones, so moving a line up can pass null.
void ServiceSession::createManagedObjects() {
    const BuildValues& build = m_env.build;
    m_signedConfig = std::make_unique<SignedConfig>(
        builtInApiDomains(build), ConfigPublicKey::fromCoordinates(build.configKeyX, build.configKeyY),
        build.pairingPageOrigin);
    m_apiClient = std::make_unique<ServiceApiClient>(builtInApiDomains(build), createHttpClient(m_env.serviceTrust));
    debugLog(QStringLiteral("KVIO_BUILD channel=") + enumName(installChannelFrom(build.installChannel)));

    SignedConfig* config = m_signedConfig.get();
    // Telemetry gets a getter and not a value, so it sees a config that arrives after
    // construction.
    m_telemetry =
        std::make_unique<DomainTelemetry>(m_apiClient.get(), [config] { return config->validTrustedConfig(); });
    DomainTelemetry* telemetry = m_telemetry.get();
    // Sends the client's outcomes to the telemetry under the api kind. Login outcomes take another
    // way, through the callback that addLoginTelemetry sets.
    m_apiClient->setOutcomeHook([telemetry](const QString& origin, DomainOutcome outcome, Millis elapsed) {
        telemetry->recordDomainOutcome(DomainKind::api, origin, outcome, elapsed);
    });
    // Detached because a constructor cannot await; construction does not wait for the load.
    startDetached(m_telemetry->loadTelemetry());

    m_diagnostics = std::make_unique<DiagnosticsQueue>(m_apiClient.get());
    m_credentials = std::make_unique<DeviceCredentials>(m_apiClient.get(), deviceFactsFor(build), m_secureStore);

    m_credentialStore = m_env.credentialStore ? m_env.credentialStore
                                              : std::shared_ptr<CredentialStoreApi>(makeSecretServiceCredentialApi());
    DeviceIdentityManager::Hooks hooks;
    hooks.attemptLog = [this](const QString& code, const EventData& data) { recordStartupEvent(code, data); };
    // Starts the refresh and returns at once, so the recovery that calls this does not wait for
    // settings, playlists and report.
    hooks.postRecovery = [this]() -> QCoro::Task<> {
        startRecoveryRestore();
        co_return;
    };
    hooks.publishIdentity = [this](const std::optional<DeviceIdentity>& identity) {
        // An absent identity is dropped here, so the last published one stays. The callbacks made
        // in createRunningParts pass it on instead.
        if (identity) {
            publishIdentity(identity);
        }
    };
    hooks.openPhonePairing = [this](QWidget* context) { return openRecoverPairing(*this, context); };
    m_identityManager = std::make_unique<DeviceIdentityManager>(
        m_credentials.get(), m_secureStore, IdentityVault(*m_credentialStore), hooks,
        m_env.recoveryPlatform ? m_env.recoveryPlatform : std::make_shared<RecoveryPlatform>(), *m_clock);

    ClientFacts facts = clientFactsFor(build);
    // A getter again: the revision is read when it is asked for and not frozen at construction.
    facts.configRevisionSource = [config] { return config->configRevision(); };
    facts.dnsSettings = m_dns;
    m_hub = std::make_unique<ServiceHub>(m_apiClient.get(), KeyValueStore(), std::move(facts));

    m_playlistSync = std::make_unique<PlaylistSyncService>(m_playlistStore.get(), m_credentials.get());
    m_playlistSync->setResultPublisher([this](const PlaylistSyncResult& result) { publishSyncResult(result); });
    m_settingsApi = std::make_unique<ServiceSettingsApi>(m_apiClient.get());
}

void ServiceSession::wireNetworkCore() {
    NetworkCore* core = m_env.networkCore;
    if (!core) {
        return;
    }
    OriginGuard* guard = m_guard;
    guard->setGuardHostsListener([core, guard] { core->pushGuardHosts(*guard); });
    DnsSettings* dns = m_dns;
    if (m_env.pushDnsPolicy) {
        // The receiver is the core and not the session, so Qt would keep this connection after the
        // session has gone; the handle is stored for the destructor to cut. The current policy is
        // not sent here, as the lambda runs at the next change.
        m_connections << connect(dns, &DnsSettings::changed, core,
                                 [core, dns] { core->updatePolicy(dns->effectiveDnsPolicy()); });
    }
    if (m_telemetry) {
        m_connections << connect(core, &NetworkCore::connectionLogged, m_telemetry.get(),
                                 &DomainTelemetry::recordConnection);
    }
}

// Makes the parts that run the session's rounds and gives them plain pointers and callbacks into
// the session. Some callbacks use members made further down, such as m_recoveryRefresh and
// m_startupSteps. That works because the members are looked up at the call, so no part may call
// them from its constructor.
void ServiceSession::createRunningParts() {
    SessionPlaylistSync::Parts syncParts;
    syncParts.secureStore = &m_secureStore;
    syncParts.playlistStore = m_playlistStore.get();
    syncParts.playlistSync = m_playlistSync.get();
    syncParts.credentials = m_credentials.get();
    syncParts.identityManager = m_identityManager.get();
    // The last callback tells whether a restore was ever started, not whether one is running: the
    // state stays set after it has finished.
    m_playlistSyncs = std::make_unique<SessionPlaylistSync>(
        syncParts, [this](const PlaylistSyncResult& result) { publishSyncResult(result); },
        [this] { return m_recoveryRefresh->recoveryRestore() != nullptr; });

    // The first getter makes the inbox when needed and the second just looks, so asking
    // hasInboxMade() does not create one.
    m_inboxLoop =
        std::make_unique<InboxLoop>([this] { return deliveryInbox(); }, [this] { return existingDeliveryInbox(); },
                                    *m_clock, m_env.isAppInForeground);

    RecoveryRefresh::Parts recoveryParts;
    recoveryParts.secureStore = &m_secureStore;
    recoveryParts.playlistStore = m_playlistStore.get();
    recoveryParts.playlistSync = m_playlistSync.get();
    recoveryParts.credentials = m_credentials.get();
    recoveryParts.settings = m_settings;
    recoveryParts.hub = m_hub.get();
    recoveryParts.syncs = m_playlistSyncs.get();
    recoveryParts.inbox = m_inboxLoop.get();
    m_recoveryRefresh = std::make_unique<RecoveryRefresh>(
        recoveryParts, [this](const std::optional<DeviceIdentity>& identity) { publishIdentity(identity); });

    HubRefresher::Hooks hub;
    hub.fetchConfig = [this] { return m_startupSteps->fetchConfigOnce(); };
    hub.syncPlaylists = [this] { return runPlaylistSync(); };
    hub.lastSyncResult = [this] { return m_lastSyncResult; };
    hub.apiDomains = [this] { return apiDomainsSnapshot(); };
    hub.publishNotices = [this](QList<ServiceNotice> notices) { setNotices(std::move(notices)); };
    // A running count and not a flag: a second request changes the value again and is signalled
    // like the first.
    hub.requestUpdateCheck = [this] {
        ++m_updateCheckRequests;
        emit updateCheckRequestsChanged(m_updateCheckRequests);
    };
    m_hubRefresher = std::make_unique<HubRefresher>(m_hub.get(), m_diagnostics.get(), m_playlistStore.get(), *m_clock,
                                                    std::move(hub));

    StartupStepRunner::Parts parts;
    parts.clock = m_clock;
    parts.secureStore = &m_secureStore;
    parts.dns = m_dns;
    parts.settings = m_settings;
    parts.signedConfig = m_signedConfig.get();
    parts.apiClient = m_apiClient.get();
    parts.credentials = m_credentials.get();
    parts.identityManager = m_identityManager.get();
    parts.settingsApi = m_settingsApi.get();
    parts.diagnostics = m_diagnostics.get();
    parts.hub = m_hubRefresher.get();
    parts.inbox = m_inboxLoop.get();
    StartupStepRunner::Hooks steps;
    steps.recordEvent = [this](const QString& code, const EventData& data) { recordStartupEvent(code, data); };
    steps.refreshAppContent = [this] {
        // Read at the call, so a replaced or emptied function takes effect for later steps.
        if (refreshAppContent) {
            refreshAppContent();
        }
    };
    // A copy: the published identity stays with the session.
    steps.knownIdentity = [this] { return m_identity; };
    steps.publishIdentity = [this](const std::optional<DeviceIdentity>& identity) { publishIdentity(identity); };
    steps.runPlaylistSync = [this] { return runPlaylistSync(); };
    steps.publishSyncFailure = [this](std::exception_ptr error) { m_playlistSyncs->publishSyncFailure(error); };
    // Made last, as it takes pointers to the hub refresher and the inbox loop.
    m_startupSteps = std::make_unique<StartupStepRunner>(parts, std::move(steps));
}

// Cuts the ties from objects that may live longer while the members still exist, since members are
// destroyed after this body.
ServiceSession::~ServiceSession() {
    for (const auto& connection : m_connections) {
        disconnect(connection);
    }
    // The settings may be shared and may already use another session's client, so the pointer is
    // cleared just when it is still this session's.
    if (m_settingsApi && m_settings->apiClient() == m_settingsApi.get()) {
        m_settings->setApiClient(nullptr);
    }
    if (m_hooksInstalled) {
        removeSessionHooks();
    }
    if (m_credentials) {
        m_credentials->setCredentialsChangedCallback({});
    }
    // A sign-in still waiting for a configuration learns that none comes.
    m_startupSteps->configFetched()->setError(std::make_exception_ptr(std::runtime_error("service session closed")));
}

DeliveryInbox* ServiceSession::deliveryInbox() {
    // Without the API client or the playlist sync the result is null. Otherwise the first call
    // makes the inbox and later calls return the same one.
    if (!m_deliveryInbox && m_apiClient && m_playlistSync) {
        Clock* clock = m_clock;
        m_deliveryInbox = std::make_unique<DeliveryInbox>(
            m_apiClient.get(), [this](QString serviceId) { return m_playlistSyncs->syncAndCheckPlaylist(serviceId); },
            [clock](Millis delay) { return clock->sleep(delay); });
        m_deliveryInbox->setPlaylistsScreenOpener(openMenuPlaylistsScreen);
    }
    return m_deliveryInbox.get();
}

void ServiceSession::recordStartupEvent(const QString& code, const EventData& data) {
    if (!m_diagnostics) {
        return;
    }
    startQuietly(m_diagnostics->enqueueDiagnostic(QStringLiteral("startup"), code, data));
}

QStringList ServiceSession::apiDomainsSnapshot() const {
    return m_apiClient ? m_apiClient->domains() : QStringList();
}

void ServiceSession::publishIdentity(const std::optional<DeviceIdentity>& identity) {
    // Stored before the signal, so a slot that reads the identity gets the new one. None is
    // published as well and clears the known identity.
    m_identity = identity;
    emit identityChanged();
}

void ServiceSession::publishSyncResult(const PlaylistSyncResult& result) {
    // The result is stored, then signalled, and the status follows last: a directly connected slot
    // sees the new result but still the old status.
    m_lastSyncResult = result;
    emit lastSyncResultChanged();
    m_lastSyncStatus->setValue(m_lastSyncResult);
}

AsyncStatePtr<void> ServiceSession::restoreConfigDone() const {
    return m_startupSteps->restoreConfigDone();
}

AsyncStatePtr<void> ServiceSession::identityDone() const {
    return m_startupSteps->identityDone();
}

AsyncStatePtr<void> ServiceSession::configFetched() const {
    return m_startupSteps->configFetched();
}

AsyncStatePtr<void> ServiceSession::startupFinished() const {
    return m_startupSteps->startupFinished();
}

bool ServiceSession::configFetchedOk() const {
    return m_startupSteps->configFetchedOk();
}

void ServiceSession::setNotices(QList<ServiceNotice> notices) {
    m_notices = std::move(notices);
    emit noticesChanged();
}

// ---- start-up

QCoro::Task<> ServiceSession::startServiceSession() {
    if (m_started) {
        // A later caller still returns only once the stored playlists are loaded.
        co_await awaitState(AsyncStatePtr<void>(m_storesLoaded));
        co_return;
    }
    // The flag and the state are set before the first await, so an overlapping call finds them and
    // waits for the same load instead of starting another.
    m_started = true;
    m_storesLoaded = makeAsyncState<void>();
    // A copy of the shared state, so waiters are released even if the session is destroyed during
    // the load.
    AsyncStatePtr<void> loaded = m_storesLoaded;
    QPointer self(this);
    Settled<void> outcome = co_await settle<void>([this] { return loadLocalStores(); });
    outcome.applyTo(loaded);
    if (!self) {
        co_return;
    }
    // A failed load reaches the caller, and the start-up steps are not started.
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    if (m_credentials) {
        // Not awaited: the caller gets control back without waiting for the steps and can follow
        // them through startupFinished().
        startDetached(m_startupSteps->runStartupSteps());
    } else {
        // No steps will run in this session, so the start-up counts as finished.
        m_startupSteps->startupFinished()->setValue();
    }
}

// The legacy line is migrated before the other steps, and a failure there ends the load because
// nothing catches it here. Failures of the two steps after it are logged and passed over.
QCoro::Task<> ServiceSession::loadLocalStores() {
    QPointer self(this);
    PlaylistStore* store = m_playlistStore.get();
    co_await store->migrateLegacyLine();
    if (!self) {
        co_return;
    }
    try {
        co_await store->saveCleanedPlaylistNames();
    } catch (...) {
        // The cleaned names hold in memory and are written with the next change.
        logDroppedFailure(QStringLiteral("Cleaned playlist names not saved"));
    }
    if (self && m_playlistSync) {
        try {
            co_await m_playlistSync->markActiveReconciledWhenEmpty();
        } catch (...) {
            // Asked again at the next start.
            logDroppedFailure(QStringLiteral("Empty list not marked reconciled"));
        }
    }
}

QCoro::Task<std::optional<DeviceIdentity>> ServiceSession::refreshIdentity() {
    co_return co_await m_startupSteps->refreshIdentity();
}

// ---- playlists and recovery

QCoro::Task<PlaylistSyncResult> ServiceSession::runPlaylistSync() {
    return m_playlistSyncs->runPlaylistSync();
}

AsyncStatePtr<void> ServiceSession::recoveryRestore() const {
    return m_recoveryRefresh->recoveryRestore();
}

void ServiceSession::startRecoveryRestore() {
    m_recoveryRefresh->startRecoveryRestore();
}

QCoro::Task<> ServiceSession::finishRecoveryRestore() {
    return m_recoveryRefresh->finishRecoveryRestore();
}

// ---- inbox and notices

void ServiceSession::pollInboxNow() {
    m_inboxLoop->pollInboxNow();
}

QCoro::Task<> ServiceSession::sendNoticeReceipt(ServiceNotice notice, bool acknowledged) {
    // The notice leaves the list before the receipt is sent, so it disappears at once even if the
    // request fails later: 3, 5 and 8 without 5 leaves 3 and 8. In a session without the service
    // that is all that happens.
    QList<ServiceNotice> kept;
    for (const ServiceNotice& entry : m_notices) {
        if (entry.id != notice.id) {
            kept << entry;
        }
    }
    setNotices(std::move(kept));
    if (m_hub) {
        co_await m_hub->recordNoticeReceipt(notice, acknowledged);
    }
}

// ---- composition

std::unique_ptr<ServiceSession> createServiceSession(ServiceSessionEnvironment environment) {
    return std::make_unique<ServiceSession>(std::move(environment));
}

namespace {
ServiceSessionEnvironment& processEnvironment() {
    // A function-local static is made at first use, so the order in which source files initialise
    // their globals does not matter.
    static ServiceSessionEnvironment environment;
    return environment;
}
} // namespace

// Must run before the first serviceSession() call: the session is built from a copy of this
// environment, so a later change does not reach it.
void setServiceSessionEnvironment(ServiceSessionEnvironment environment) {
    processEnvironment() = std::move(environment);
}

ServiceSession& serviceSession() {
    // Never released: the session lives until the process ends.
    static ServiceSession* session = createServiceSession(processEnvironment()).release();
    return *session;
}

} // namespace kvio

#include "moc_service_session.cpp"
