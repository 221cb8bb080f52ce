#pragma once

#include "lines/playlist_store.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>

namespace kvio {

class OriginGuard;

// What a line takes from the session it belongs to: the origin guard, the
// playlist store and the start of a playlist synchronisation. The store and the
// synchronisation may be missing (tests, a build without the managed service);
// without a guard no server is allowed. A line keeps a copy, so it may outlive
// the session: the store is then gone, and so is a guard the session owned.
struct LineServices {
    LineServices(OriginGuard* guard = nullptr, PlaylistStore* store = nullptr,
                 std::function<void()> startPlaylistSync = {})
        : guard(guard), store(store), startPlaylistSync(std::move(startPlaylistSync)) {}

    OriginGuard* guard = nullptr;
    QPointer<PlaylistStore> store;
    // Starts a synchronisation in the background; none when the service is off.
    std::function<void()> startPlaylistSync;
    // Told of every attempt on a provider's server (origin, outcome detail,
    // milliseconds): the session's login telemetry; none without it.
    std::function<void(const QString& origin, const QString& detail, qint64 ms)> reportProviderAttempt;

    // The guard lives only as long as owner (the session that made it).
    void setGuardOwner(const QObject* owner) {
        m_guardOwner = owner;
        m_guardOwned = true;
    }
    // The guard while it lives; none once its owner is gone.
    OriginGuard* originGuard() const { return m_guardOwned && !m_guardOwner ? nullptr : guard; }

private:
    QPointer<const QObject> m_guardOwner;
    bool m_guardOwned = false;
};

// The guard's verdict for a server of a line; without a guard, refused.
QCoro::Task<bool> isLineOriginAllowed(OriginGuard* guard, QString origin, QString purpose, int index);

} // namespace kvio
