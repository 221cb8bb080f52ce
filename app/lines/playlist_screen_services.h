#pragma once

#include "lines/line_services.h"
#include "lines/playlist_sync.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace kvio {

class PlaylistStore;

// The service session's last synchronisation result, observable.
class PlaylistSyncStatus : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    const std::optional<PlaylistSyncResult>& value() const { return m_value; }
    void setValue(std::optional<PlaylistSyncResult> value);

signals:
    void changed();

private:
    std::optional<PlaylistSyncResult> m_value;
};

// What the playlist screens take of the service session: the store, the
// synchronisation (none while the managed service is off) and the last
// synchronisation result, and the services of the lines the screens check.
struct PlaylistScreenServices {
    QPointer<PlaylistStore> store;
    QPointer<PlaylistSyncService> sync;
    QPointer<PlaylistSyncStatus> lastPlaylistSync;
    LineServices lines;

    bool serviceOn() const { return !sync.isNull(); }
};

// Gives the services when a screen is built, so the session may be made at
// that first use. An empty provider gives none (no store, service off).
using PlaylistScreenServicesProvider = std::function<PlaylistScreenServices()>;

} // namespace kvio
