#pragma once

#include "lines/playlists_screen_state.h"

class QWidget;

namespace kvio {

// The playlists screen's questions as dialogs over screen: the actions
// sheet of a playlist, the rename dialog and the confirmations.
PlaylistsScreenDialogs playlistsScreenDialogs(QWidget* screen);

} // namespace kvio
