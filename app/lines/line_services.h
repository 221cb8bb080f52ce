#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

namespace kvio {

class OriginGuard;
class PlaylistStore;

// What the lines take from the objects the composition root makes: the origin
// guard, the playlist store and the start of a playlist synchronisation. The
// store and the synchronisation may be missing (tests, a build without the
// managed service); without a guard no server is allowed.
struct LineServices {
    OriginGuard* guard = nullptr;
    PlaylistStore* store = nullptr;
    // Starts a synchronisation in the background; none when the service is off.
    std::function<void()> startPlaylistSync;
};

void setLineServices(LineServices services);
const LineServices& lineServices();

// The guard's verdict for a server of a line; without a guard, refused.
QCoro::Task<bool> isLineOriginAllowed(QString origin, QString purpose, int index);

} // namespace kvio
