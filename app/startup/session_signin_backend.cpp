/*
 * Answers the sign-in screen out of a service session that may end before the screen does. The
 * session is held by a weak pointer, so a call that needs it looks it up afresh and gives a
 * neutral answer (false, 0, null, an empty optional) when it or the part asked for is gone.
 * Sign-in and playlist opening go through one flow, built in the constructor over the same line
 * that restoreLineSession restores. Signals from the session, its identity manager and the
 * playlist store come out as the screen's own; the last phase and active id are remembered so that
 * a repeat of either is not announced as a change.
 */
#include "startup/session_signin_backend.h"

#include "core/async_state.h"
#include "core/detached.h"
#include "core/with_timeout.h"
#include "signin/activation_code_service.h"
#include "signin/pairing_api.h"
#include "signin/qr_pairing_session.h"
#include "signin/sign_in_flow.h"
#include "lines/playlist_store.h"
#include "net/doh_resolver.h"
#include "net/network_core.h"
#include "net/resolve_types.h"
#include "session/connection_checker.h"
#include "session/service_session.h"
#include "service/signed_config.h"

#include <QHostAddress>
#include <QUrl>

namespace kvio {

namespace {

// One limit for the whole probe, not for each name: three hosts asked one after another share
// these 3000 ms.
constexpr Millis kNetworkProbeLimit{3000};

// The pairing controller of the session's pairing client, as the screen drives it.
class SessionQrPairing final : public signin_api::QrPairingSession {
public:
    SessionQrPairing(PairingApi* api, signin_api::QrDeliveryHandler onDelivered)
        : m_controller(pairingTransportOf(api), std::move(onDelivered)) {
        // The screen sees only the abstract type, so the controller's change signal is passed on
        // as the adapter's own.
        connect(&m_controller, &kvio::QrPairingSession::valueChanged, this, &signin_api::QrPairingSession::changed);
    }

    QrPanelState value() const override { return m_controller.value(); }
    void startQrPairing() override { m_controller.startQrPairing(); }
    void pauseQrSession() override { m_controller.pauseQrSession(); }
    void resumeQrSession() override { m_controller.resumeQrSession(); }
    void disposeQrSession() override { m_controller.disposeQrSession(); }
    Millis qrTicketRemaining() const override { return m_controller.qrTicketRemaining(); }

private:
    // The kvio:: is needed: inside this class the bare name means the base class,
    // signin_api::QrPairingSession.
    kvio::QrPairingSession m_controller;
};

// Whether a resolver answered for this host: it resolved, or a DNS-over-HTTPS
// provider said the name does not exist (an answer all the same).
QCoro::Task<bool> resolverAnswers(NetworkCoreApi* core, QString host) {
    try {
        // Without a core the default system lookup is asked instead. A lookup that ends without an
        // error but with no address counts as no answer.
        const QList<QHostAddress> addresses =
            core ? (co_await core->resolveHost(host, true)).addresses : co_await defaultSystemLookup()(host);
        co_return !addresses.isEmpty();
    } catch (const HostLookupError& error) {
        // "no_such_name" from a resolver other than "system" gives true; the same error from
        // "system", or an error of another kind, gives false.
        co_return error.kind() == QLatin1String("no_such_name") && error.resolver() != QLatin1String("system");
    } catch (const std::exception&) {
        // Swallowed so that anyResolverAnswers goes on to its next host instead of ending on the
        // first failure.
        co_return false;
    }
}

// Asks the hosts in order, one at a time, and stops at the first answer; an empty list gives
// false. The list is taken by value because it must live in the coroutine's frame across the
// awaits.
QCoro::Task<bool> anyResolverAnswers(NetworkCoreApi* core, QStringList hosts) {
    for (const QString& host : std::as_const(hosts)) {
        if (co_await resolverAnswers(core, host)) {
            co_return true;
        }
    }
    co_return false;
}

// The host of an address ("https://host:port/..." or a bare host).
QString hostOfAddress(const QString& address) {
    // fromUserInput supplies the scheme a bare host lacks, so "host:8080" gives "host" with the
    // port left out. Blank text gives an invalid address and so an empty string.
    const QUrl url = QUrl::fromUserInput(address.trimmed());
    return url.isValid() ? url.host() : QString();
}

// The network answers when the name of the service or of a login server
// resolves (the connection check's internet test), within a few seconds. In
// a build without the service, or with it down, the login servers' names
// still tell a working network from none.

QCoro::Task<bool> networkAnswersFor(QPointer<ServiceSession> session, QStringList loginServers) {
    // The session is used only up to the await below; after that the probe works with the core
    // pointer and the host list alone.
    if (!session) {
        co_return false;
    }
    QStringList hosts;
    const QStringList domains = session->apiDomainsSnapshot();
    if (!domains.isEmpty()) {
        hosts << hostOfAddress(domains.first());
    }
    // Several servers on one host are asked about once, and a server that is also the service's
    // host adds nothing.
    for (const QString& server : std::as_const(loginServers)) {
        const QString host = hostOfAddress(server);
        if (!host.isEmpty() && !hosts.contains(host)) {
            hosts << host;
        }
    }
    // The service's host was added without a check for empty, so an unreadable domain is dropped
    // here.
    hosts.removeAll(QString());
    NetworkCoreApi* core = session->networkCore();
    try {
        // At most three names are asked. With a service domain and four servers on different
        // hosts, the service and the first two servers are tried. Running late raises the error
        // made here, which the handler below turns into false.
        co_return co_await withTimeout<bool>(anyResolverAnswers(core, hosts.mid(0, 3)), kNetworkProbeLimit,
                                             [] { return std::make_exception_ptr(std::runtime_error("late")); });
    } catch (const std::exception&) {
        co_return false;
    }
}

// Gathers what the flow needs in two ways: the pointers and line services are read once, now,
// while the callbacks ask the session again at each call.
SignInFlowDeps flowDepsOf(ServiceSession& session, LineSession* line) {
    SignInFlowDeps deps;
    deps.store = session.playlistStore();
    deps.sync = session.playlistSync();
    deps.identity = session.identityManager();
    deps.credentials = session.credentials();
    deps.config = session.signedConfig();
    deps.serviceLogin = session.serviceLogin;
    deps.line = line;
    deps.lineServices = session.lineServices();
    // The callbacks may be called after the session has ended, so they hold this weak pointer and
    // not the reference.
    QPointer<ServiceSession> owner(&session);
    deps.configAccepted = [owner] { return owner && owner->configFetchedOk(); };
    deps.configFetched = [owner]() -> QCoro::Task<> {
        // Read before the await on purpose: a coroutine lambda keeps its captures in the lambda
        // object, not in its frame. With no session or no fetch there is nothing to wait for and
        // the callback completes at once.
        if (AsyncStatePtr<void> fetched = owner ? owner->configFetched() : nullptr) {
            co_await awaitState(fetched);
        }
    };
    deps.postRecoveryTask = [owner]() -> AsyncStatePtr<void> {
        AsyncStatePtr<void> running = owner ? owner->recoveryRestore() : nullptr;
        // A finished restore is reported as null, so the flow gets a task only while one is still
        // running, the same rule as in hasPostRecoveryTask.
        return running && !running->isDone() ? running : nullptr;
    };
    deps.publishSyncResult = [owner](const PlaylistSyncResult& result) {
        if (owner) {
            owner->publishSyncResult(result);
        }
    };
    deps.networkAnswers = [owner](QStringList servers) -> QCoro::Task<bool> {
        co_return co_await networkAnswersFor(owner, std::move(servers));
    };
    return deps;
}

} // namespace

// The initialisers rely on the order of the members in the class: m_line looks at m_ownLine, and
// the flow is given m_line. If the session has an active line, m_ownLine stays null and that line
// is used; otherwise the backend makes and owns one from the session's line services.
SessionSignInBackend::SessionSignInBackend(ServiceSession& session, QObject* parent)
    : SignInScreenBackend(parent), m_session(&session),
      m_ownLine(session.activeLineSession() ? nullptr : std::make_unique<LineSession>(session.lineServices())),
      m_line(m_ownLine ? m_ownLine.get() : session.activeLineSession()),
      m_flow(std::make_unique<SignInFlow>(flowDepsOf(session, m_line))) {
    // The starting phase is stored without a signal, so the first published identity announces a
    // phase change only if the phase really differs.
    if (DeviceCredentials* credentials = session.credentials()) {
        m_phase = credentials->identityPhase();
    }
    connect(&session, &ServiceSession::identityChanged, this, &SessionSignInBackend::onIdentityPublished);
    if (DeviceIdentityManager* manager = session.identityManager()) {
        connect(manager, &DeviceIdentityManager::recoveryStatusChanged, this,
                &SignInScreenBackend::recoveryStatusChanged);
        connect(manager, &DeviceIdentityManager::restoreOfferPendingChanged, this,
                &SignInScreenBackend::restoreOfferPendingChanged);
    }
    if (PlaylistStore* store = session.playlistStore()) {
        // A store change may announce even on the first successful read, while the read started
        // below only learns the starting id.
        connect(store, &PlaylistStore::changedSignal, this, [this] { startDetached(noteActiveLine(true)); });
        startDetached(noteActiveLine(false));
    }
}

// Defined here because the header only declares SignInFlow, and deleting it needs the full type.
// Members go in reverse order, so the flow ends before a line the backend owns.
SessionSignInBackend::~SessionSignInBackend() = default;

// Runs detached, so the backend may be destroyed while the store is being read; the weak self
// pointer is checked before a member is touched again.
QCoro::Task<> SessionSignInBackend::noteActiveLine(bool announce) {
    QPointer self(this);
    PlaylistStore* store = m_session ? m_session->playlistStore() : nullptr;
    if (!store) {
        co_return;
    }
    std::optional<QString> id;
    try {
        const std::optional<Playlist> active = co_await store->loadActivePlaylist();
        // An empty id is a real result, "no active playlist", and differs from m_activeId itself
        // being empty, which means nothing was read yet.
        id = active ? std::optional(active->localId) : std::nullopt;
    } catch (...) {
        // An unreadable store changes nothing the screen could act on.
        co_return;
    }
    if (!self) {
        co_return;
    }
    const bool known = m_activeId.has_value();
    // Store signals that leave the active playlist as it was end here, without a signal to the
    // screen.
    if (known && *m_activeId == id) {
        co_return;
    }
    // After a silent first read of "a", a change to "b" is stored and announced. A change from "b"
    // to no playlist is stored but not announced, so going back to "b" later counts as a change
    // again.
    m_activeId = id;
    // A read that only learns the starting value announces nothing.
    if (id && (known || announce)) {
        emit activeLineChanged();
    }
}

void SessionSignInBackend::onIdentityPublished() {
    emit identityChanged();
    const IdentityPhase phase = identityPhase();
    if (phase != m_phase) {
        // Stored before the signal, so a slot that leads back here compares against the new phase
        // and does not announce it twice.
        m_phase = phase;
        emit identityPhaseChanged();
    }
}

QCoro::Task<bool> SessionSignInBackend::restoreLineSession() {
    co_return co_await m_line->restoreLineSession();
}

QCoro::Task<int> SessionSignInBackend::countPlaylists() {
    PlaylistStore* store = m_session ? m_session->playlistStore() : nullptr;
    if (!store) {
        co_return 0;
    }
    // A failing read passes its exception to the caller, unlike in noteActiveLine; 0 stands for an
    // empty store and for a missing one alike.
    const QList<Playlist> playlists = co_await store->listPlaylists();
    co_return int(playlists.size());
}

QCoro::Task<SignInMessage> SessionSignInBackend::signIn(QString username, QString password, CancelToken cancel,
                                                        std::function<void(SignInStage)> onStage) {
    co_return co_await m_flow->signIn(std::move(username), std::move(password), std::move(cancel), std::move(onStage));
}

QCoro::Task<bool> SessionSignInBackend::openPairedPlaylist(std::optional<QString> playlistId, CancelToken cancel) {
    co_return co_await m_flow->openPairedPlaylist(std::move(playlistId), std::move(cancel));
}

QCoro::Task<bool> SessionSignInBackend::openActivatedPlaylist(std::optional<OrderedJson> playlist, CancelToken cancel) {
    co_return co_await m_flow->openActivatedPlaylist(std::move(playlist), std::move(cancel));
}

std::optional<RecoveryState> SessionSignInBackend::lastRestoreState() const {
    return m_flow->lastRestoreState();
}

bool SessionSignInBackend::hasActivationCodeService() const {
    return m_session && m_session->activation;
}

QCoro::Task<ActivationResult> SessionSignInBackend::activate(QString code, std::function<void()> onRestoreWaiting) {
    ActivationCodeService* service = m_session ? m_session->activation : nullptr;
    if (!service) {
        // A missing service is an ordinary result, not an exception, so the caller handles it like
        // the other activation states.
        co_return ActivationResult{.state = ActivationState::notAvailable};
    }
    co_return co_await service->activate(std::move(code), std::move(onRestoreWaiting));
}

QString SessionSignInBackend::activationMessage(ActivationState state) const {
    // Without kvio:: the name would find this member and call itself without end.
    return kvio::activationMessage(state);
}

bool SessionSignInBackend::hasPairingApi() const {
    return m_session && m_session->pairing;
}

std::unique_ptr<signin_api::QrPairingSession>
SessionSignInBackend::createQrPairingSession(signin_api::QrDeliveryHandler onDelivered) {
    PairingApi* api = m_session ? m_session->pairing : nullptr;
    // Null tells the caller that pairing is not available; otherwise the caller owns the returned
    // session.
    if (!api) {
        return nullptr;
    }
    return std::make_unique<SessionQrPairing>(api, std::move(onDelivered));
}

bool SessionSignInBackend::isAcceptedQrUrl(const QString& url) const {
    PairingApi* api = m_session ? m_session->pairing : nullptr;
    // Acceptance depends on the pairing client's page origin, so with no client every address is
    // refused.
    return api && kvio::isAcceptedQrUrl(url, api->pairingPageOrigin());
}

bool SessionSignInBackend::hasDeviceCredentials() const {
    return m_session && m_session->credentials();
}

IdentityPhase SessionSignInBackend::identityPhase() const {
    DeviceCredentials* credentials = m_session ? m_session->credentials() : nullptr;
    return credentials ? credentials->identityPhase() : IdentityPhase::unknown;
}

std::optional<DeviceIdentity> SessionSignInBackend::currentIdentity() const {
    return m_session ? m_session->identity() : std::nullopt;
}

QCoro::Task<> SessionSignInBackend::refreshIdentity() {
    if (m_session) {
        co_await m_session->refreshIdentity();
    }
}

bool SessionSignInBackend::hasIdentityManager() const {
    return m_session && m_session->identityManager();
}

RecoveryStatus SessionSignInBackend::recoveryStatus() const {
    DeviceIdentityManager* manager = m_session ? m_session->identityManager() : nullptr;
    return manager ? manager->recoveryStatus() : RecoveryStatus{};
}

bool SessionSignInBackend::restoreOfferPending() const {
    DeviceIdentityManager* manager = m_session ? m_session->identityManager() : nullptr;
    return manager && manager->restoreOfferPending();
}

std::optional<QDateTime> SessionSignInBackend::waitDeadline() const {
    DeviceIdentityManager* manager = m_session ? m_session->identityManager() : nullptr;
    return manager ? manager->waitDeadline() : std::nullopt;
}

bool SessionSignInBackend::hasPostRecoveryTask() const {
    const AsyncStatePtr<void> running = m_session ? m_session->recoveryRestore() : nullptr;
    // Only a restore still running counts; a finished one gives false even though the session may
    // still hold its state.
    return running && !running->isDone();
}

QCoro::Task<> SessionSignInBackend::awaitPostRecoveryTask() {
    // Waits on whatever restore state the session holds, and returns at once if there is none.
    if (AsyncStatePtr<void> running = m_session ? m_session->recoveryRestore() : nullptr) {
        co_await awaitState(running);
    }
}

DeliveryInbox* SessionSignInBackend::deliveryInbox() const {
    return m_session ? m_session->deliveryInbox() : nullptr;
}

void SessionSignInBackend::pollInboxNow() {
    if (m_session) {
        m_session->pollInboxNow();
    }
}

} // namespace kvio

#include "moc_session_signin_backend.cpp"
