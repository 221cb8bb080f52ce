#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace kvio {

class CatalogRepository;

// What the movie detail screen knows of a title. Providers spread the same
// fact over the details answer's "info" map, its "movie_data" map and the
// catalogue item, so every rule below looks in a fixed order.
struct MovieMaps {
    std::optional<QVariantMap> info; // the details answer's "info"; none before it arrives
    QVariantMap data;                // the item or the details answer ("movie_data" read where said)
    QVariantMap item;                // the catalogue item the screen was opened with
};

// The provider's title as given (prefixes and tags kept); "common.untitled"
// when there is none.
QString movieDisplayTitle(const MovieMaps& maps);
// The title without its leading prefix (a language code), year suffix and
// bracketed tags.
QString cleanedMovieTitle(const MovieMaps& maps);
// The fact chips in order: year, genre, duration, rating, prefix tag,
// quality, subtitle tag, audio codec; empty ones and "N/A" left out.
QStringList movieFacts(const MovieMaps& maps);
// From the video stream's height, else from the title's words; may be empty.
QString movieQualityLabel(const MovieMaps& maps);
// The audio stream's codec in upper case; may be empty.
QString movieAudioCodec(const MovieMaps& maps);
// The cast names, cut to 100 characters and "..." beyond.
QString movieCastText(const MovieMaps& maps);
QString moviePlot(const MovieMaps& maps);
// The item's movie category names, else those of the details answer's
// "movie_data", joined with dots; empty without a repository.
QString movieCategoryNames(const MovieMaps& maps, CatalogRepository* repository);

// The rules the series facts share: the picture quality of a video height
// or of a title's words, the upper-case prefix tag before the first " - "
// and a bracketed tag that names subtitles.
QString qualityLabelOfHeight(int height);
QString qualityLabelOfTitle(const QString& title);
QString titlePrefixTag(const QString& title);
QString titleSubtitleTag(const QString& title);

} // namespace kvio
