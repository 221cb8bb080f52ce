#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

namespace kvio {

// What the movie and episode player plays, as a map: every value is text
// except "isLive" (false). A movie fills "stream_id", "id", "name", "title",
// "stream_icon"; an episode also "series_id", "season", "episode" and
// "episode_title". Keys neither fills are absent and read as empty.
using PlayItem = QVariantMap;

// One playable episode of a queue: its item and its stream address.
struct EpisodePlayEntry {
    PlayItem item;
    QString url;
};
using EpisodeQueue = QList<EpisodePlayEntry>;

// What Play of the movie screen takes out of the screen's data.
struct MoviePlayTarget {
    QString streamId;
    QString extension; // empty: an address without one
    PlayItem item;
};

// The stream id, container and name of a movie from its data (the item or
// the details answer), the opener's item and id. Throws std::invalid_argument
// when "movie_data" is present but not a map.
MoviePlayTarget moviePlayTarget(const QVariantMap& movieData, const QVariantMap& item, const QString& movieId);

} // namespace kvio
