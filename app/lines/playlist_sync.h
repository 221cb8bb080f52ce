#pragma once

#include "core/async_state.h"
#include "core/serial_queue.h"
#include "core/shared_task.h"
#include "lines/playlist_records.h"
#include "service/service_api_client.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>
#include <optional>

namespace kvio {

class DeviceCredentials;
class PlaylistStore;

// What one synchronisation did. The error is set only when it could not be
// done (registration, transport, the service's list).
struct PlaylistSyncResult {
    int created = 0;
    int updated = 0;
    int deleted = 0;
    int uploaded = 0;
    std::optional<QString> error;
    QSet<QString> idsOnService;
    QMap<QString, qint64> revisions;
    std::optional<QString> serviceActiveId;

    PlaylistSyncResult() = default;
    explicit PlaylistSyncResult(std::optional<QString> errorCode) : error(std::move(errorCode)) {}
};

namespace playlist_sync_keys {
inline const QString kActivePending = QStringLiteral("kvio_active_pending_v1");
inline const QString kActiveReconciled = QStringLiteral("kvio_active_reconciled_v1");
} // namespace playlist_sync_keys

// Keeps the device's playlists and the service's in step: deletions made
// here go out, the service's records come in, playlists it does not know go
// up, and the service learns which playlist is active.
class PlaylistSyncService : public QObject {
    Q_OBJECT

public:
    using ResultPublisher = std::function<void(const PlaylistSyncResult&)>;

    PlaylistSyncService(PlaylistStore* store, DeviceCredentials* credentials, QObject* parent = nullptr);
    ~PlaylistSyncService() override;

    // Sets the store's active-changed hook to pushPlaylistActivation when the
    // slot is empty; false when another hook holds it.
    bool installActiveHook();

    QCoro::Task<PlaylistSyncResult> syncPlaylistsOnce();
    QCoro::Task<PlaylistSyncResult> syncPlaylists();
    // Runs syncPlaylistsOnce and publishes its result; none when it has an
    // error, else whether a stored playlist (pending deletions included) has
    // the service id. Never makes that playlist active.
    QCoro::Task<std::optional<bool>> syncAndFindPlaylist(QString serviceId);
    void setResultPublisher(ResultPublisher publisher) { m_publish = std::move(publisher); }

    QCoro::Task<> deletePlaylistEverywhere(Playlist playlist);
    QCoro::Task<std::optional<Playlist>> importServicePlaylist(OrderedJson record);

    QCoro::Task<> pushPlaylistActivation(QString localId);
    // The service learns the new name of a playlist it holds; the answer is not read.
    QCoro::Task<> pushPlaylistRename(Playlist playlist, QString name);
    // Marks the playlist's activation pending when it is still the active one,
    // then pushes the pending choice. Never fails.
    QCoro::Task<> markActivePlaylistPending(Playlist playlist);
    QCoro::Task<> pushActivePlaylistChoice();

    void rememberServiceActivePlaylist(const QString& serviceId);
    void clearServiceActivePlaylist();
    std::optional<QString> serviceActiveId() const { return m_serviceActiveId; }
    bool isServiceActiveKnown() const { return m_serviceActiveKnown; }

    QCoro::Task<> reconcileActiveAfterSync(PlaylistSyncResult result, bool skip);
    QCoro::Task<std::optional<Playlist>> pickPlaylistToOpen(PlaylistSyncResult result);
    QCoro::Task<> markActiveReconciledWhenEmpty();

    // A sign-in holds synchronisations back (at most 45 s) until the gate is done.
    void holdSyncDuringSignIn(AsyncStatePtr<void> gate);

    static inline constexpr Millis kSignInGateLimit{45000};

private:
    static QCoro::Task<> clearGateWhenDone(QPointer<PlaylistSyncService> self, AsyncStatePtr<void> gate);
    QCoro::Task<> pushActivePlaylist();
    QCoro::Task<> clearPendingFor(QString localId, std::optional<QString> firstRead);
    QCoro::Task<bool> uploadPlaylist(Playlist playlist, PlaylistSyncResult& result);
    ServiceApiClient* client() const;

    QPointer<PlaylistStore> m_store;
    QPointer<DeviceCredentials> m_credentials;
    SharedTask<PlaylistSyncResult> m_running;
    std::optional<QString> m_serviceActiveId;
    bool m_serviceActiveKnown = false;
    int m_activationCounter = 0;
    SerialQueue m_pushChain;
    AsyncStatePtr<void> m_signInGate;
    ResultPublisher m_publish;
    bool m_hookInstalled = false;
};

} // namespace kvio
