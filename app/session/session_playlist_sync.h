#pragma once

#include "core/async_state.h"
#include "lines/playlist_sync.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace kvio {

class DeviceCredentials;
class DeviceIdentityManager;
class PlaylistStore;
class SecureStore;

namespace session_keys {
inline const QString kActiveAfterRecovery = QStringLiteral("kvio_active_after_recovery_v1");
} // namespace session_keys

// The session's playlist synchronisations (at start-up, for the hub, for the
// inbox and after a recovery) and, after a recovery, the line to open chosen
// again from what the service keeps.
class SessionPlaylistSync : public QObject {
    Q_OBJECT

public:
    struct Parts {
        SecureStore* secureStore = nullptr;
        PlaylistStore* playlistStore = nullptr;
        // None in a store-only session: then nothing is synchronised.
        PlaylistSyncService* playlistSync = nullptr;
        DeviceCredentials* credentials = nullptr;
        DeviceIdentityManager* identityManager = nullptr;
    };
    using ResultPublisher = std::function<void(const PlaylistSyncResult&)>;

    // recoveryStarted tells whether a recovery restore ran in this session.
    SessionPlaylistSync(Parts parts, ResultPublisher publishResult, std::function<bool()> recoveryStarted,
                        QObject* parent = nullptr);
    ~SessionPlaylistSync() override;

    QCoro::Task<PlaylistSyncResult> runPlaylistSync();
    // Publishes a synchronisation that threw as a failed result.
    void publishSyncFailure(std::exception_ptr error);
    QCoro::Task<std::optional<bool>> syncAndCheckPlaylist(QString serviceId);

private:
    QCoro::Task<> restoreActiveAfterRecovery(PlaylistSyncResult result);
    QCoro::Task<> reconcileActiveIfIdle(PlaylistSyncResult result, bool force);

    SecureStore* m_secureStore;
    PlaylistStore* m_playlistStore;
    PlaylistSyncService* m_playlistSync;
    DeviceCredentials* m_credentials;
    DeviceIdentityManager* m_identityManager;
    ResultPublisher m_publishResult;
    std::function<bool()> m_recoveryStarted;
};

} // namespace kvio
