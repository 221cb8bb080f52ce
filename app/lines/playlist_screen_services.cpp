/*
 * Replaces the held synchronisation result, then signals, so listeners read the new value.
 */
#include "lines/playlist_screen_services.h"

namespace kvio {

void PlaylistSyncStatus::setValue(std::optional<PlaylistSyncResult> value) {
    m_value = std::move(value);
    emit changed();
}

} // namespace kvio

#include "moc_playlist_screen_services.cpp"
