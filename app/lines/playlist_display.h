#pragma once

#include "lines/playlist_records.h"
#include "lines/playlist_sync.h"

#include <QString>

#include <optional>

namespace kvio {

// How the playlist screens name and describe a playlist.
bool isMakerPlaylist(const Playlist& playlist);
// position is the playlist's 1-based place in the list shown.
QString playlistDisplayName(const Playlist& playlist, int position = 1);
QString playlistOriginLine(const Playlist& playlist);
QString maskUserName(const QString& name);
QString playlistsStatusText(bool serviceOn, bool syncing, const std::optional<PlaylistSyncResult>& lastSync);

} // namespace kvio
