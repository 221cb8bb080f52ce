/*
 * Keeps the service hub up to date in a repeating cycle: device report, then client actions, then
 * notices, then a timer for the next round. refreshHub drives the cycle and passes the hub a table
 * of handlers that turn action names into calls on the hooks. The refresher and the hub may both
 * disappear while a step is awaited, so guarded pointers are tested again before later steps. A
 * failed round is logged and the next one is still scheduled.
 */
#include "session/hub_refresher.h"

#include "core/detached.h"
#include "core/with_timeout.h"
#include "lines/playlist_store.h"
#include "service/diagnostics_queue.h"
#include "session/client_facts.h"
#include "session/step_timeout.h"

#include <QPointer>

namespace kvio {

HubRefresher::HubRefresher(ServiceHub* hub, DiagnosticsQueue* diagnostics, PlaylistStore* store, Clock& clock,
                           Hooks hooks, QObject* parent)
    : QObject(parent), m_hub(hub), m_diagnostics(diagnostics), m_playlistStore(store), m_clock(&clock),
      m_hooks(std::move(hooks)) {}

HubRefresher::~HubRefresher() = default;

// Without a hub it ends at once and sets no timer, so the cycle does not start by itself later.
QCoro::Task<> HubRefresher::refreshHub(bool initial) {
    if (!m_hub) {
        co_return;
    }
    QPointer self(this);
    QPointer<ServiceHub> hub = m_hub;
    // One handler covers the whole round: if the report throws, actions and notices are left out
    // until the next round.
    try {
        if (initial) {
            try {
                co_await withTimeout<void>(
                    deviceInfoFuture(), kDeviceInfoLimit, [] { return std::make_exception_ptr(StepTimeout()); },
                    *m_clock);
            } catch (const StepTimeout&) {
            }
            if (hub) {
                co_await hub->sendDeviceReport();
            }
        } else if (hub) {
            co_await hub->sendDeviceReportIfChanged();
        }
        if (self && hub) {
            co_await hub->runClientActions(clientActionHandlers());
        }
        if (self && hub) {
            QList<ServiceNotice> fresh = co_await hub->fetchNotices();
            if (self) {
                m_hooks.publishNotices(std::move(fresh));
            }
        }
    } catch (...) {
        // The notices shown stay until the next fetch.
        logDroppedFailure(QStringLiteral("Notices not fetched"));
    }
    // Must come before the timer lines, which use members of an object that may be gone by now.
    if (!self || !hub) {
        co_return;
    }
    // Drops the earlier timer first, so a refresh started by hand while one is pending still
    // leaves a single timer. The interval is read from the hub anew each round.
    m_hubTimer.reset();
    m_hubTimer = m_clock->after(hub->refreshInterval(), [this] { startDetached(refreshHub(false)); });
}

// Each handler holds a guarded pointer, as it may run after the refresher is gone. Captures live
// in the lambda and not in its coroutine's frame, so a handler must outlive the run it started.
ServiceHub::Handlers HubRefresher::clientActionHandlers() {
    ServiceHub::Handlers handlers;
    QPointer self(this);
    handlers.insert(QStringLiteral("refresh_config"), [self]() -> QCoro::Task<ClientActionResult> {
        if (self) {
            co_await self->m_hooks.fetchConfig();
        }
        co_return ClientActionResult{QStringLiteral("ok"), std::nullopt, std::nullopt};
    });
    handlers.insert(QStringLiteral("sync_playlists"), [self]() -> QCoro::Task<ClientActionResult> {
        if (!self) {
            co_return ClientActionResult{QStringLiteral("failed"), QStringLiteral("error"), std::nullopt};
        }
        const PlaylistSyncResult result = co_await self->m_hooks.syncPlaylists();
        // The sync error is passed on as the action's code; revisions are sent only with a
        // success.
        if (result.error) {
            co_return ClientActionResult{QStringLiteral("failed"), result.error, std::nullopt};
        }
        co_return ClientActionResult{QStringLiteral("ok"), std::nullopt, result.revisions};
    });
    handlers.insert(QStringLiteral("check_updates"), [self]() -> QCoro::Task<ClientActionResult> {
        if (self) {
            // Only asks for the check, so "ok" means requested and not that an update check has
            // finished.
            self->m_hooks.requestUpdateCheck();
        }
        co_return ClientActionResult{QStringLiteral("ok"), std::nullopt, std::nullopt};
    });
    handlers.insert(QStringLiteral("send_diagnostics"), [self]() -> QCoro::Task<ClientActionResult> {
        if (!self) {
            co_return ClientActionResult{QStringLiteral("failed"), QStringLiteral("error"), std::nullopt};
        }
        co_return co_await self->sendDiagnosticsAction();
    });
    return handlers;
}

QCoro::Task<ClientActionResult> HubRefresher::sendDiagnosticsAction() {
    QPointer self(this);
    QPointer<DiagnosticsQueue> queue = m_diagnostics;
    const int queued = co_await queue->countQueuedEvents();
    const int playlists = (co_await m_playlistStore->listPlaylists()).size();
    // Both waits above may outlast the refresher or the queue, so this stands before the hooks are
    // used.
    if (!self || !queue) {
        co_return ClientActionResult{QStringLiteral("failed"), QStringLiteral("error"), std::nullopt};
    }
    const std::optional<PlaylistSyncResult> lastSync = m_hooks.lastSyncResult();
    // With no sync yet the report says false and "none", after a good one true and "none", after a
    // bad one false and its error.
    const bool syncOk = lastSync && !lastSync->error;
    const QString syncError = lastSync && lastSync->error ? *lastSync->error : QStringLiteral("none");
    const EventData data{{QStringLiteral("playlists"), playlists},
                         {QStringLiteral("last_sync_ok"), syncOk},
                         {QStringLiteral("last_sync_error"), syncError},
                         {QStringLiteral("api_domains"), int(m_hooks.apiDomains().size())},
                         {QStringLiteral("queued_events"), queued}};
    // The queued count in data was taken before this event was added, so it does not include the
    // report itself.
    co_await queue->enqueueDiagnostic(QStringLiteral("startup"), QStringLiteral("diagnostic_report"), data);
    // The queue is tested again after the wait; if it is gone, nothing counts as sent and the
    // action answers "not_sent".
    const int sent = queue ? co_await queue->uploadDiagnostics() : 0;
    if (sent < 1) {
        co_return ClientActionResult{QStringLiteral("failed"), QStringLiteral("not_sent"), std::nullopt};
    }
    co_return ClientActionResult{QStringLiteral("ok"), std::nullopt, std::nullopt};
}

} // namespace kvio

#include "moc_hub_refresher.cpp"
