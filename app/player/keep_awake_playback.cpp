#include "player/keep_awake_playback.h"

#include "player/keep_awake_service.h"

namespace kvio {

bool KeepAwakePlayback::playbackActive() const {
    try {
        return KeepAwakeService::instance().playbackActive();
    } catch (...) {
        // A service that cannot be made plays nothing.
        return false;
    }
}

} // namespace kvio
