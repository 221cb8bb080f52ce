/*
 * Turns playlist records and sync state into the text that playlist screens show. A display name
 * is the first usable one of the stored name, the provider's name, the maker's name and a numbered
 * default; cleanPlaylistName rejects names that look like server addresses. The origin line adds
 * the masked user name to the line's origin.
 */
#include "lines/playlist_display.h"

#include "core/ui_texts.h"

namespace kvio {

bool isMakerPlaylist(const Playlist& playlist) {
    if (playlist.kestrivio) {
        return true;
    }
    if (playlist.providerName && playlist.providerName->trimmed().toLower() == QLatin1String("kestrivio")) {
        return true;
    }
    return !playlist.host.isEmpty() && isMakerLoginServerHost(playlist.host);
}

QString playlistDisplayName(const Playlist& playlist, int position) {
    if (const auto name = cleanPlaylistName(playlist.name, playlist.host)) {
        return *name;
    }
    if (const auto provider = cleanPlaylistName(playlist.providerName, playlist.host)) {
        return *provider;
    }
    if (isMakerPlaylist(playlist)) {
        return QStringLiteral("Kestrivio");
    }
    return translate(u"pl.default_name", {{QStringLiteral("n"), position}});
}

QString playlistOriginLine(const Playlist& playlist) {
    if (playlist.type == QLatin1String("m3u")) {
        return translate(u"pl.m3u_playlist");
    }
    const QString origin = isMakerPlaylist(playlist) ? QStringLiteral("Kestrivio") : translate(u"pl.origin_line");
    return origin + QStringLiteral(" · ") + maskUserName(playlist.username);
}

// Keeps the length from four characters up: an eight-character name shows its first two and last
// one around five dots. Shorter names become three dots whatever their length.
QString maskUserName(const QString& name) {
    if (name.size() <= 3) {
        return QStringLiteral("•••");
    }
    return name.left(2) + QString(name.size() - 3, QChar(0x2022)) + name.right(1);
}

// Checks run in priority order: a switched-off service hides any earlier sync error.
QString playlistsStatusText(bool serviceOn, bool syncing, const std::optional<PlaylistSyncResult>& lastSync) {
    if (!serviceOn) {
        return translate(u"pl.saved_device");
    }
    if (syncing) {
        return translate(u"pl.syncing");
    }
    if (!lastSync) {
        return translate(u"pl.not_synced");
    }
    if (!lastSync->error) {
        return translate(u"pl.synced");
    }
    return *lastSync->error == QLatin1String("device_suspended") ? translate(u"pl.paused") : translate(u"pl.offline");
}

} // namespace kvio
