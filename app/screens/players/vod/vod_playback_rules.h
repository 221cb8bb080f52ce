#pragma once

#include "library/watch_history_service.h"
#include "player/player_track.h"
#include "screens/vod/play_item.h"

#include <QList>
#include <QString>

#include <optional>

namespace kvio {

// The decisions of the movie and episode player that need no screen.

// The title (else the name) and the address name a 4K title: "4K", "UHD",
// "2160P" or "QHD" as a word, in any case.
bool isUltraHdTitle(const PlayItem& item, const QString& address);
// 16 MiB for 4K titles, whose frames fill a larger buffer with fewer
// seconds; 64 MiB for the others.
qint64 vodDemuxerBytes(const PlayItem& item, const QString& address);

// The key of the item's saved position: "<sid>_s<season>e<episode>", the
// stream id, the address's last path segment, else a hash of the address
// that is the same in every run.
QString playbackProgressKey(const PlayItem& item, const QString& address);
// A saved position worth the question: at least 60 s, 5 % to 90 % in.
bool offersResume(qint64 position, qint64 duration);
// A save past 95 % clears the entry instead: the item counts as watched.
bool saveClearsProgress(qint64 position, qint64 duration);
// The watch-history entry of a playback at position of duration; none
// without an id to record it under.
std::optional<PlaybackRecord> vodHistoryRecord(const PlayItem& item, const QString& progressKey, qint64 position,
                                               qint64 duration);

// More than 30 s short of a known end over 30 s: a broken connection.
bool endedEarly(qint64 positionSeconds, qint64 durationSeconds);
// "S01E03 · Pilot" of the up-next card, leaving out what is missing.
QString upNextLine(const PlayItem& item);

// Track languages against a preferred language ("de" takes "ger" and "deu").
bool matchesLanguage(const std::optional<QString>& trackLanguage, const QString& preferred);
std::optional<int> indexOfLanguage(const QList<std::optional<QString>>& languages,
                                   const std::optional<QString>& preferred);
inline bool isAudioTrack(const PlayerTrack& track) {
    return track.kind == PlayerTrackType::audio;
}
inline bool isSubtitleTrack(const PlayerTrack& track) {
    return track.kind == PlayerTrackType::subtitle;
}
// The subtitle language asked for: only when subtitles_default is on, the
// subtitle_language setting, else the UI language.
std::optional<QString> preferredSubtitleLanguage();

// "hdr10", "hlg" and "dolby_vision" as the control bar shows them; none else.
std::optional<QString> hdrLabel(const std::optional<QString>& format);

} // namespace kvio
