#pragma once

#include "catalog/catalog_hooks.h"

namespace kvio {

// Something plays while a player wants the screen awake, whatever the app's
// visibility: the catalogue's reading of the process's KeepAwakeService.
class KeepAwakePlayback final : public PlaybackActivity {
public:
    bool playbackActive() const override;
};

} // namespace kvio
