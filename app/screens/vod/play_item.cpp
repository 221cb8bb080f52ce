/*
 * Collects what the player needs to start a movie from up to four maps that may carry it. The
 * stream id, extension, name and icon each have their own order of places, and the first place
 * with a text wins. The details are checked first, so malformed data throws before any part of the
 * target is filled.
 */
#include "screens/vod/play_item.h"

#include "screens/vod/series_info.h"

#include <initializer_list>
#include <optional>
#include <stdexcept>

namespace kvio {

MoviePlayTarget moviePlayTarget(const QVariantMap& movieData, const QVariantMap& item, const QString& movieId) {
    QVariantMap details;
    const QVariant rawDetails = movieData.value(QStringLiteral("movie_data"));
    // An absent or null "movie_data" leaves details empty, and every lookup in it then falls
    // through to the next place.
    if (rawDetails.typeId() == QMetaType::QVariantMap) {
        details = rawDetails.toMap();
    } else if (rawDetails.isValid() && !rawDetails.isNull()) {
        throw std::invalid_argument("movie_data is not a map");
    }
    // Unlike "movie_data", an "info" of another type is tolerated: toMap() makes it an empty map
    // and its name is just not found.
    const QVariantMap info = movieData.value(QStringLiteral("info")).toMap();

    MoviePlayTarget target;
    // The id the screen was opened with comes last, so a target has an id even if the data names
    // none.
    target.streamId =
        presentSeriesText(details, "stream_id").value_or(presentSeriesText(movieData, "stream_id").value_or(movieId));

    const std::pair<const QVariantMap*, const char*> extensionPlaces[] = {
        {&details, "container_extension"}, {&movieData, "container_extension"}, {&movieData, "container"},
        {&item, "container"}, {&item, "container_extension"}};
    std::optional<QString> extension;
    for (const auto& [map, key] : extensionPlaces) {
        // The assignment is intended: it keeps the found text and ends the loop in one step.
        if ((extension = presentSeriesText(*map, key))) {
            break;
        }
    }
    // An item with "container" set to "mkv" and nothing before it gives "mkv"; "mp4" stands in
    // when none of the five places has a text.
    target.extension = extension.value_or(QStringLiteral("mp4"));

    // Many details answers carry no name: the catalogue item's then, so the
    // player's bar does not read "Untitled" for a film the grid named.
    const std::pair<const QVariantMap*, const char*> namePlaces[] = {
        {&details, "name"},   {&info, "name"}, {&movieData, "name"}, {&movieData, "title"},
        {&item, "name"},      {&item, "title"}};
    // Stays empty when no place has a name; no untitled text is put in here.
    QString name;
    for (const auto& [map, key] : namePlaces) {
        if (auto text = presentSeriesText(*map, key)) {
            name = *text;
            break;
        }
    }
    const QString icon = presentSeriesText(details, "stream_icon")
                             .value_or(presentSeriesText(movieData, "stream_icon").value_or(QString()));
    // The id and the name are each stored under two keys with equal values, so a reader may use
    // either. A change to one has to be made to the other.
    target.item = PlayItem{{QStringLiteral("stream_id"), target.streamId},
                           {QStringLiteral("id"), target.streamId},
                           {QStringLiteral("name"), name},
                           {QStringLiteral("title"), name},
                           {QStringLiteral("stream_icon"), icon},
                           {QStringLiteral("isLive"), false}};
    return target;
}

} // namespace kvio
