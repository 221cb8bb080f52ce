#include "lines/playlist_screen_services.h"

namespace kvio {

namespace {
std::function<PlaylistScreenServices()>& provider() {
    static std::function<PlaylistScreenServices()> p;
    return p;
}
} // namespace

void PlaylistSyncStatus::setValue(std::optional<PlaylistSyncResult> value) {
    m_value = std::move(value);
    emit changed();
}

void setPlaylistScreenServicesProvider(std::function<PlaylistScreenServices()> p) {
    provider() = std::move(p);
}

PlaylistScreenServices playlistScreenServices() {
    return provider() ? provider()() : PlaylistScreenServices{};
}

} // namespace kvio
