/*
 * Turns a series answer into a flat list of episodes and turns one episode into what the player
 * needs. The queue keeps the episode maps unchanged, so a queued map can go straight into
 * buildEpisodeEntry, and episodeQueueIndex finds its position by the same id reading that filtered
 * the queue.
 */
#include "screens/vod/episode_queue.h"

#include "screens/vod/series_info.h"

#include <initializer_list>

namespace kvio {

namespace {

QString episodeIdOf(const QVariantMap& episode) {
    return seriesTextOf(episode.value(QStringLiteral("id"))).value_or(QString());
}

} // namespace

QVariantList buildEpisodeQueue(const QVariantList& seasons) {
    QVariantList queue;
    for (const QVariant& season : seasons) {
        const QVariant episodes = season.toMap().value(QStringLiteral("episodes"));
        // A season whose episodes are missing or not a list is skipped, and the seasons after it
        // still count.
        if (episodes.typeId() != QMetaType::QVariantList) {
            continue;
        }
        for (const QVariant& episode : episodes.toList()) {
            if (!episodeIdOf(episode.toMap()).isEmpty()) {
                queue.append(episode);
            }
        }
    }
    return queue;
}

// Works without failing on a sparse episode: a missing id becomes an empty string, and "info"
// values that are not maps read as empty maps, so the fallbacks below take over.
EpisodePlayEntry buildEpisodeEntry(const QVariantMap& episode, const EpisodeSource& source) {
    const QString id = episodeIdOf(episode);
    const auto extension = episode.constFind(QStringLiteral("container_extension"));
    const QString ext = extension == episode.constEnd() || !seriesTextOf(*extension)
                            ? QStringLiteral("mp4")
                            : *seriesTextOf(*extension);
    // Calling an empty std::function would throw, so without an address builder the entry carries
    // an empty url.
    const QString url = source.episodeUrl ? source.episodeUrl(id, ext) : QString();
    const QVariantMap info = source.seriesData.value(QStringLiteral("info")).toMap();
    const QVariantMap episodeInfo = episode.value(QStringLiteral("info")).toMap();
    // The first name present wins: the series' info, then the top level of its answer, then the
    // opener's item, then the fixed word.
    const QString name =
        presentSeriesText(info, "name")
            .value_or(presentSeriesText(source.seriesData, "name")
                          .value_or(presentSeriesText(source.item, "name").value_or(QStringLiteral("Series"))));
    // The episode's own picture comes before the series cover.
    const QString picture =
        presentSeriesText(episodeInfo, "movie_image")
            .value_or(
                presentSeriesText(info, "cover").value_or(presentSeriesText(source.item, "cover").value_or(QString())));
    PlayItem item;
    item.insert(QStringLiteral("stream_id"), id);
    item.insert(QStringLiteral("id"), id);
    item.insert(QStringLiteral("series_id"), source.seriesId);
    // Both name and title hold the series name; the episode's own title goes under episode_title.
    item.insert(QStringLiteral("name"), name);
    item.insert(QStringLiteral("title"), name);
    item.insert(QStringLiteral("season"), presentSeriesText(episode, "season").value_or(QString()));
    item.insert(QStringLiteral("episode"), presentSeriesText(episode, "episode_num").value_or(QString()));
    item.insert(QStringLiteral("episode_title"), presentSeriesText(episode, "title").value_or(QString()));
    item.insert(QStringLiteral("stream_icon"), picture);
    item.insert(QStringLiteral("isLive"), false);
    return {item, url};
}

// An empty episodeId gives -1 on a queue from buildEpisodeQueue, but on another list it would
// match the first episode without an id.
int episodeQueueIndex(const QVariantList& queue, const QString& episodeId) {
    for (qsizetype i = 0; i < queue.size(); ++i) {
        if (episodeIdOf(queue.at(i).toMap()) == episodeId) {
            return int(i);
        }
    }
    return -1;
}

QString seriesEpisodeUrl(const XtreamEndpoint& endpoint, const QString& episodeId, const QString& extension) {
    return seriesStreamUrl(endpoint, episodeId, extension);
}

} // namespace kvio
