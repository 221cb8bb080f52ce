/*
 * Answers the device screens' requests from the service session, which it watches through a
 * QPointer rather than owns. The getters read the session at each call, so they give null, or a
 * fallback, once it is destroyed. The coroutines work from local copies, because the session can
 * go away while they are suspended. The free functions at the end build the screens, handing a
 * backend to each.
 */
#include "session/session_device_backend.h"

#include "lines/playlist_records.h"
#include "lines/playlist_store.h"
#include "service/signed_config.h"
#include "session/service_session.h"
#include "signin/phone_pairing_screen.h"
#include "signin/device_panel.h"
#include "signin/device_screen.h"
#include "signin/restore_screen.h"
#include "ui_kit/app_navigator.h"
#include "lines/playlists_routes.h"

namespace kvio {

SessionDeviceBackend::SessionDeviceBackend(ServiceSession& session, QObject* parent)
    : DeviceScreensBackend(parent), m_session(&session) {
    connect(&session, &ServiceSession::identityChanged, this, &DeviceScreensBackend::identityChanged);
}

DeviceCredentials* SessionDeviceBackend::credentials() const {
    return m_session ? m_session->credentials() : nullptr;
}

DeviceIdentityManager* SessionDeviceBackend::identityManager() const {
    return m_session ? m_session->identityManager() : nullptr;
}

PairingApi* SessionDeviceBackend::pairingApi() const {
    return m_session ? m_session->pairing : nullptr;
}

DeliveryInbox* SessionDeviceBackend::deliveryInbox() const {
    // Not a plain read despite the const: the session may create the inbox during this call.
    return m_session ? m_session->deliveryInbox() : nullptr;
}

Clock& SessionDeviceBackend::clock() const {
    return m_session ? m_session->clock() : appClock();
}

void SessionDeviceBackend::publishIdentity(const std::optional<DeviceIdentity>& identity) {
    if (m_session && m_session->identityManager()) {
        // Goes through the identity manager's publisher; without a manager the identity is
        // dropped.
        m_session->identityManager()->statusPublisher().publishIdentity(identity);
    }
}

QCoro::Task<bool> SessionDeviceBackend::syncPlaylistsOnce() {
    QPointer<ServiceSession> session = m_session;
    if (!session || !session->playlistSync()) {
        co_return false;
    }
    // The session's run publishes its result.
    co_await session->runPlaylistSync();
    // True means that a run ended, not that it succeeded: its result is not looked at here.
    co_return true;
}

QCoro::Task<bool> SessionDeviceBackend::activateDeliveredPlaylist(QString remoteId) {
    QPointer<ServiceSession> session = m_session;
    PlaylistStore* store = session ? session->playlistStore() : nullptr;
    if (!store) {
        co_return false;
    }
    const std::optional<Playlist> playlist = co_await store->findPlaylistByRemoteId(remoteId);
    // The session owns the store, so the raw store pointer must not be used after the wait unless
    // the session still exists. An unknown id or a playlist of another type leaves the active
    // playlist as it was.
    if (!session || !playlist || playlist->type != QLatin1String("xtream")) {
        co_return false;
    }
    co_await store->setActivePlaylist(playlist->localId, false);
    co_return true;
}

QCoro::Task<QStringList> SessionDeviceBackend::loginServers() {
    if (m_session && m_session->signedConfig()) {
        // A missing list and an empty one both fall through to the built-in servers.
        if (auto servers = m_session->signedConfig()->configLoginServers(); servers && !servers->isEmpty()) {
            co_return *servers;
        }
    }
    co_return builtInLoginServers();
}

bool SessionDeviceBackend::hasPostRecoveryTask() const {
    const AsyncStatePtr<void> running = m_session ? m_session->recoveryRestore() : nullptr;
    // A restore that has finished still has a state, so a non-null pointer alone does not mean one
    // is running.
    return running && !running->isDone();
}

QCoro::Task<> SessionDeviceBackend::awaitPostRecoveryTask() {
    const AsyncStatePtr<void> running = m_session ? m_session->recoveryRestore() : nullptr;
    if (running && !running->isDone()) {
        co_await awaitState(running);
    }
}

QCoro::Task<> openRecoverPairing(ServiceSession& session, QWidget* context) {
    auto backend = std::make_shared<SessionDeviceBackend>(session);
    co_await pushDeviceScreen(context, new PhonePairingScreen(backend, PairingMode::recover));
}

void installDeviceRoutes(AppNavigator& navigator, std::function<ServiceSession&()> session) {
    if (!session) {
        return;
    }
    // Calls session() each time a route is built, so a screen opened later gets the session of
    // that moment. The function is captured by value because the builders outlive this call.
    const auto backend = [session] { return std::make_shared<SessionDeviceBackend>(session()); };
    navigator.setRouteBuilder(playlist_routes::kThisDevice, [backend] { return new DeviceScreen(backend()); });
    navigator.setRouteBuilder(playlist_routes::kPhonePairing,
                              [backend] { return new PhonePairingScreen(backend(), PairingMode::addPlaylist); });
    navigator.setRouteBuilder(QStringLiteral("/restore"), [backend] { return new RestoreScreen(backend(), false); });
}

} // namespace kvio

#include "moc_session_device_backend.cpp"
