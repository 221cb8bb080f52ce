/*
 * Runs one playlist synchronisation, hands its result to the session's publisher and then settles
 * which playlist is active. runPlaylistSync reads the recovery mark first, synchronises,
 * publishes, and passes the same result to restoreActiveAfterRecovery and then to
 * reconcileActiveIfIdle. Failures in those two follow-up steps are logged and dropped, while a
 * throw from the synchronisation itself reaches the caller, which can turn it into a published
 * result with publishSyncFailure. The object may be destroyed during a co_await, so a QPointer is
 * checked before members are used again.
 */
#include "session/session_playlist_sync.h"

#include "core/detached.h"
#include "core/secure_store.h"
#include "identity/device_identity_manager.h"
#include "identity/session_error.h"
#include "lines/playlist_store.h"

#include <QPointer>

namespace kvio {

SessionPlaylistSync::SessionPlaylistSync(Parts parts, ResultPublisher publishResult,
                                         std::function<bool()> recoveryStarted, QObject* parent)
    : QObject(parent), m_secureStore(parts.secureStore), m_playlistStore(parts.playlistStore),
      m_playlistSync(parts.playlistSync), m_credentials(parts.credentials), m_identityManager(parts.identityManager),
      m_publishResult(std::move(publishResult)), m_recoveryStarted(std::move(recoveryStarted)) {}

SessionPlaylistSync::~SessionPlaylistSync() = default;

QCoro::Task<PlaylistSyncResult> SessionPlaylistSync::runPlaylistSync() {
    if (!m_playlistSync) {
        co_return PlaylistSyncResult(QStringLiteral("error"));
    }
    QPointer self(this);
    // Three states: true when the mark is stored, false when it is absent, empty when the read
    // failed. Empty skips the reconciling step below altogether.
    std::optional<bool> recovered;
    try {
        // Read before the synchronisation because restoreActiveAfterRecovery deletes the mark; a
        // later read would look like no recovery.
        recovered = (co_await m_secureStore->secureRead(session_keys::kActiveAfterRecovery)).has_value();
    } catch (...) {
        // Unknown counts as no recovery: the active choice is left as it is.
        logDroppedFailure(QStringLiteral("Recovery mark not read"));
    }
    if (!self) {
        co_return PlaylistSyncResult(QStringLiteral("error"));
    }
    const PlaylistSyncResult result = co_await m_playlistSync->syncPlaylistsOnce();
    if (!self) {
        co_return result;
    }
    m_publishResult(result);
    co_await restoreActiveAfterRecovery(result);
    if (self && recovered) {
        // The recovery hook is asked only now, so a recovery that began during the synchronisation
        // also forces the reconciling.
        co_await reconcileActiveIfIdle(result, *recovered || m_recoveryStarted());
    }
    co_return result;
}

void SessionPlaylistSync::publishSyncFailure(std::exception_ptr error) {
    QString code = QStringLiteral("error");
    try {
        std::rethrow_exception(error);
    } catch (const SessionError& e) {
        // Status 0 marks a request that got no answer. A SessionError with status 503, for
        // example, keeps the plain code.
        if (e.status() == 0) {
            code = QStringLiteral("network_unavailable");
        }
    } catch (...) {
        // Any other failure is reported with the plain code.
    }
    m_publishResult(PlaylistSyncResult(code));
}

QCoro::Task<> SessionPlaylistSync::restoreActiveAfterRecovery(PlaylistSyncResult result) {
    if (result.error || !m_playlistSync) {
        co_return;
    }
    QPointer self(this);
    try {
        if (!co_await m_secureStore->secureRead(session_keys::kActiveAfterRecovery) || !self) {
            co_return;
        }
        // A playlist that is already active is kept; the mark is then deleted without a new pick.
        if (!co_await m_playlistStore->loadActivePlaylist() && self) {
            if (const auto pick = co_await m_playlistSync->pickPlaylistToOpen(result); pick && self) {
                co_await m_playlistStore->setActivePlaylist(pick->localId);
                if (self) {
                    // A failed push is caught here so that it cannot skip the deletion of the mark
                    // below; the local choice is already stored.
                    try {
                        co_await m_playlistSync->pushActivePlaylistChoice();
                    } catch (...) {
                        // The pending mark makes the next synchronisation push it.
                        logDroppedFailure(QStringLiteral("Active playlist not pushed"));
                    }
                }
            }
        }
        if (self) {
            co_await m_secureStore->secureDelete(session_keys::kActiveAfterRecovery);
        }
    } catch (...) {
        // The recovery mark stays, so the next synchronisation picks a line again.
        logDroppedFailure(QStringLiteral("Line after recovery not chosen"));
    }
}

QCoro::Task<> SessionPlaylistSync::reconcileActiveIfIdle(PlaylistSyncResult result, bool force) {
    // The reclaim check is looked at once, before the await, and the reconciling is left to a
    // later synchronisation while it runs.
    if (!m_credentials || result.error || !m_playlistSync ||
        (m_identityManager && m_identityManager->isReclaimCheckRunning())) {
        co_return;
    }
    try {
        co_await m_playlistSync->reconcileActiveAfterSync(result, force);
    } catch (...) {
        // Not marked reconciled: the next synchronisation tries again.
        logDroppedFailure(QStringLiteral("Active playlist not reconciled"));
    }
}

QCoro::Task<std::optional<bool>> SessionPlaylistSync::syncAndCheckPlaylist(QString serviceId) {
    if (!m_playlistSync) {
        co_return std::nullopt;
    }
    // The synchronisation publishes its result through the session's publisher.
    co_return co_await m_playlistSync->syncAndFindPlaylist(serviceId);
}

} // namespace kvio

#include "moc_session_playlist_sync.cpp"
