#pragma once

#include "core/clock.h"
#include "lines/playlist_sync.h"
#include "session/service_hub.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace kvio {

class DiagnosticsQueue;
class PlaylistStore;

// The hub's round on its timer: the device report, the client actions the
// service queued and the notices, then the timer for the next round.
class HubRefresher : public QObject {
    Q_OBJECT

public:
    // What the client actions and the notices reach in the rest of the session.
    struct Hooks {
        std::function<QCoro::Task<bool>()> fetchConfig;
        std::function<QCoro::Task<PlaylistSyncResult>()> syncPlaylists;
        std::function<std::optional<PlaylistSyncResult>()> lastSyncResult;
        std::function<QStringList()> apiDomains;
        std::function<void(QList<ServiceNotice>)> publishNotices;
        std::function<void()> requestUpdateCheck;
    };

    // hub is none in a store-only session: then a refresh does nothing.
    HubRefresher(ServiceHub* hub, DiagnosticsQueue* diagnostics, PlaylistStore* store, Clock& clock, Hooks hooks,
                 QObject* parent = nullptr);
    ~HubRefresher() override;

    // The first refresh waits a little for the device facts and always sends the report.
    QCoro::Task<> refreshHub(bool initial = false);
    ServiceHub::Handlers clientActionHandlers();
    bool hasTimer() const { return m_hubTimer != nullptr; }

    static inline constexpr Millis kDeviceInfoLimit{5000};

private:
    QCoro::Task<ClientActionResult> sendDiagnosticsAction();

    ServiceHub* m_hub;
    DiagnosticsQueue* m_diagnostics;
    PlaylistStore* m_playlistStore;
    Clock* m_clock;
    Hooks m_hooks;
    std::unique_ptr<ClockTimer> m_hubTimer;
};

} // namespace kvio
