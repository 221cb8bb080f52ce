#pragma once

#include "core/async_state.h"
#include "identity/device_credentials.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>
#include <optional>

namespace kvio {

class InboxLoop;
class PlaylistStore;
class PlaylistSyncService;
class SecureStore;
class ServiceHub;
class SessionPlaylistSync;
class SettingsStore;

// What the session refreshes once an earlier identity came back: the line to
// open chosen again, the identity, the settings and the playlists, the device
// report and the inbox. Each step stands alone.
class RecoveryRefresh : public QObject {
    Q_OBJECT

public:
    struct Parts {
        SecureStore* secureStore = nullptr;
        PlaylistStore* playlistStore = nullptr;
        PlaylistSyncService* playlistSync = nullptr;
        DeviceCredentials* credentials = nullptr;
        SettingsStore* settings = nullptr;
        ServiceHub* hub = nullptr;
        SessionPlaylistSync* syncs = nullptr;
        InboxLoop* inbox = nullptr;
    };
    using IdentityPublisher = std::function<void(const std::optional<DeviceIdentity>&)>;

    RecoveryRefresh(Parts parts, IdentityPublisher publishIdentity, QObject* parent = nullptr);
    ~RecoveryRefresh() override;

    // The running or last recovery restore; none before the first.
    AsyncStatePtr<void> recoveryRestore() const { return m_recoveryRestore; }
    void startRecoveryRestore();
    QCoro::Task<> finishRecoveryRestore();

private:
    SecureStore* m_secureStore;
    PlaylistStore* m_playlistStore;
    PlaylistSyncService* m_playlistSync;
    DeviceCredentials* m_credentials;
    SettingsStore* m_settings;
    ServiceHub* m_hub;
    SessionPlaylistSync* m_syncs;
    InboxLoop* m_inbox;
    IdentityPublisher m_publishIdentity;
    AsyncStatePtr<void> m_recoveryRestore;
};

} // namespace kvio
