#pragma once

#include "catalog/stream_addresses.h"
#include "screens/vod/play_item.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

namespace kvio {

// What an episode's entry is made from: the series' answer and item, its id,
// and the address of an episode id and extension (the active line's).
struct EpisodeSource {
    QVariantMap seriesData;
    QVariantMap item;
    QString seriesId;
    std::function<QString(const QString& episodeId, const QString& extension)> episodeUrl;
};

// Every episode of every season, in season order and each season's order;
// episodes without an id are left out.
QVariantList buildEpisodeQueue(const QVariantList& seasons);
EpisodePlayEntry buildEpisodeEntry(const QVariantMap& episode, const EpisodeSource& source);
// The index of the first queued episode with that id, or -1.
int episodeQueueIndex(const QVariantList& queue, const QString& episodeId);

// The episode's address on the endpoint: "/series/", the encoded user name
// and password, the id and "." with the extension ("mp4" when it has none).
QString seriesEpisodeUrl(const XtreamEndpoint& endpoint, const QString& episodeId, const QString& extension);

} // namespace kvio
