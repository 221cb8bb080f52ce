/*
 * Brings the session up to date after an earlier identity was restored, as a row of awaited steps
 * in a fixed order. startRecoveryRestore runs them detached and puts the outcome into a shared
 * state that others can wait on. A failing awaited step is logged and passed over, except the
 * playlist sync, whose failure is published. The object may be destroyed during an await, so a
 * QPointer is checked before the next step uses a member.
 */
#include "session/recovery_refresh.h"

#include "core/detached.h"
#include "core/secure_store.h"
#include "core/settings_store.h"
#include "lines/playlist_records.h"
#include "lines/playlist_store.h"
#include "lines/playlist_sync.h"
#include "session/inbox_loop.h"
#include "session/service_hub.h"
#include "session/session_playlist_sync.h"

#include <QPointer>

namespace kvio {

RecoveryRefresh::RecoveryRefresh(Parts parts, IdentityPublisher publishIdentity, QObject* parent)
    : QObject(parent), m_secureStore(parts.secureStore), m_playlistStore(parts.playlistStore),
      m_playlistSync(parts.playlistSync), m_credentials(parts.credentials), m_settings(parts.settings),
      m_hub(parts.hub), m_syncs(parts.syncs), m_inbox(parts.inbox), m_publishIdentity(std::move(publishIdentity)) {}

RecoveryRefresh::~RecoveryRefresh() = default;

void RecoveryRefresh::startRecoveryRestore() {
    auto state = makeAsyncState<void>();
    // Stored before the work starts, so recoveryRestore() is non-null from the first step on; the
    // session's playlist sync asks for exactly that.
    m_recoveryRestore = state;
    // Self and state are parameters and not captures: a coroutine keeps its parameters in its
    // frame, while the lambda object dies at the end of this statement.
    startDetached([](QPointer<RecoveryRefresh> self, AsyncStatePtr<void> state) -> QCoro::Task<> {
        if (self) {
            Settled<void> outcome = co_await settle<void>([&self] { return self->finishRecoveryRestore(); });
            outcome.applyTo(state);
        } else {
            state->setValue();
        }
    }(this, state));
}

QCoro::Task<> RecoveryRefresh::finishRecoveryRestore() {
    if (!m_credentials) {
        co_return;
    }
    QPointer self(this);
    const auto quietly = [](std::function<QCoro::Task<>()> step) -> QCoro::Task<> {
        try {
            co_await step();
        } catch (...) {
            // Each step of the refresh stands alone; the next refresh repeats it.
            logDroppedFailure(QStringLiteral("Refresh step failed"));
        }
    };
    co_await quietly(
        [this] { return m_secureStore->secureWrite(session_keys::kActiveAfterRecovery, QStringLiteral("1")); });
    if (!self) {
        co_return;
    }
    if (m_playlistSync) {
        // The service's choice is dropped, then the locally active playlist is marked as pending
        // by its localId. Without an active playlist no mark is written.
        m_playlistSync->clearServiceActivePlaylist();
        co_await quietly([this]() -> QCoro::Task<> {
            if (const auto active = co_await m_playlistStore->loadActivePlaylist()) {
                co_await m_secureStore->secureWrite(playlist_sync_keys::kActivePending, active->localId);
            }
        });
    }
    if (!self) {
        co_return;
    }
    co_await quietly([this]() -> QCoro::Task<> {
        if (const auto identity = co_await m_credentials->readDeviceIdentity()) {
            m_publishIdentity(identity);
        }
    });
    if (self && m_settings->apiClient()) {
        co_await quietly([this] { return m_settings->pullSettings(); });
    }
    if (self && m_playlistSync) {
        bool failed = false;
        std::exception_ptr error;
        try {
            co_await m_syncs->runPlaylistSync();
        } catch (...) {
            // The error is kept and passed on after the catch, once self is known to be alive.
            failed = true;
            error = std::current_exception();
        }
        if (failed && self) {
            m_syncs->publishSyncFailure(error);
        }
    }
    if (self && m_hub) {
        co_await quietly([this]() -> QCoro::Task<> { co_await m_hub->sendDeviceReportIfChanged(); });
    }
    // pollInboxNow would make the inbox, so a session that has not used one yet is left without.
    if (self && m_inbox->hasInboxMade()) {
        m_inbox->pollInboxNow();
    }
}

} // namespace kvio

#include "moc_recovery_refresh.cpp"
