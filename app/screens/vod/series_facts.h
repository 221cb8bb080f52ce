#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace kvio {

class CatalogRepository;

// What the series detail screen shows of a series, from its information map
// (none before an answer), the opener's item and the seasons.
struct SeriesMaps {
    std::optional<QVariantMap> info;
    QVariantMap item;
    QVariantList seasons;
    int selectedSeason = 0;
};

// The provider's title as given; "common.untitled" when there is none.
QString seriesDisplayTitle(const SeriesMaps& maps);
// Year, genre, season count, rating, prefix tag, quality, subtitle tag, audio codec.
QStringList seriesFacts(const SeriesMaps& maps);
QString seriesPlot(const SeriesMaps& maps);
// Cut to 100 characters and "..." beyond.
QString seriesCastText(const SeriesMaps& maps);
QString seriesCategoryNames(const SeriesMaps& maps, CatalogRepository* repository);
// The first of the poster keys whose text is neither empty nor "null".
QString seriesPosterUrl(const SeriesMaps& maps);
QString seriesBackgroundUrl(const SeriesMaps& maps);

// The selected season's episodes (empty when the index is out of range).
QVariantList selectedSeasonEpisodes(const QVariantList& seasons, int selectedSeason);

// The movie screen's pictures: the poster takes the first present value,
// even an empty one.
QString moviePosterUrl(const std::optional<QVariantMap>& info, const QVariantMap& item);
QString movieBackgroundUrl(const std::optional<QVariantMap>& info, const QVariantMap& item);

} // namespace kvio
