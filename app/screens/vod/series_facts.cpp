/*
 * Turns the loosely typed maps of a series or movie into the texts and picture URLs its page
 * shows. The functions keep no state: each works from the maps passed in, and a missing value
 * becomes an empty text or leads to the next candidate. Titles, years, ratings and pictures are
 * sought in the info map before the list item, category names the other way round. Quality and
 * audio come from the first episode of the selected season, so they can change with the selection.
 */
#include "screens/vod/series_facts.h"

#include "catalog/catalog_items.h"
#include "catalog/catalog_repository.h"
#include "core/ui_texts.h"
#include "screens/vod/movie_facts.h"
#include "screens/vod/series_info.h"
#include "ui_kit/content_grid.h"

#include <QJsonObject>
#include <QJsonValue>

#include <initializer_list>

namespace kvio {

namespace {

// A missing key and a value that seriesTextOf can't use both become an empty text, so callers need
// just one test.
QString textAt(const QVariantMap& map, const char* key) {
    return seriesTextOf(map.value(QLatin1StringView(key))).value_or(QString());
}

// Refuses the word "null" as text, also with spaces around it. The comparison is case-sensitive,
// so "Null" passes.
bool usableText(const QString& text) {
    const QString trimmed = text.trimmed();
    return !trimmed.isEmpty() && trimmed != u"null";
}

RowPtr rowOf(const QVariantMap& map) {
    return CatalogRow::fromJson(QJsonObject::fromVariantMap(map));
}

CatalogValue catalogValueOf(const QVariant& value) {
    return CatalogValue::fromJson(QJsonValue::fromVariant(value));
}

QVariantMap firstEpisodeOf(const SeriesMaps& maps) {
    const QVariantList episodes = selectedSeasonEpisodes(maps.seasons, maps.selectedSeason);
    return episodes.isEmpty() ? QVariantMap() : episodes.first().toMap();
}

// The first episode's stream map ("video" or "audio") when the series has
// seasons; none otherwise.
std::optional<QVariantMap> firstEpisodeStream(const SeriesMaps& maps, const char* kind) {
    if (maps.seasons.isEmpty()) {
        return std::nullopt;
    }
    const QVariantMap episode = firstEpisodeOf(maps);
    if (episode.isEmpty()) {
        return std::nullopt;
    }
    // Only a map counts as a stream; a list or a text under this key gives none.
    const QVariant stream = episode.value(QStringLiteral("info")).toMap().value(QLatin1StringView(kind));
    if (stream.typeId() != QMetaType::QVariantMap) {
        return std::nullopt;
    }
    return stream.toMap();
}

QString qualityFact(const SeriesMaps& maps, const QString& title) {
    // Both keys must be present, but the height alone picks the label. A stream with both settles
    // the matter: an unreadable height is passed on as 0 and the title isn't consulted.
    if (const auto video = firstEpisodeStream(maps, "video");
        video && video->contains(QStringLiteral("width")) && video->contains(QStringLiteral("height"))) {
        return qualityLabelOfHeight(int(wholeNumberOf(video->value(QStringLiteral("height"))).value_or(0)));
    }
    return qualityLabelOfTitle(title);
}

QString audioFact(const SeriesMaps& maps) {
    const auto audio = firstEpisodeStream(maps, "audio");
    return audio ? textAt(*audio, "codec_name").toUpper() : QString();
}

} // namespace

// The range check also covers a series without seasons, where the selected index is 0 and the list
// is empty.
QVariantList selectedSeasonEpisodes(const QVariantList& seasons, int selectedSeason) {
    if (selectedSeason < 0 || selectedSeason >= seasons.size()) {
        return {};
    }
    return seasons.at(selectedSeason).toMap().value(QStringLiteral("episodes")).toList();
}

QString seriesDisplayTitle(const SeriesMaps& maps) {
    // A local copy, because the candidate list below holds pointers into it. For the info map
    // "name" comes before "title", for the item the reverse; the first usable text is returned
    // untrimmed.
    const QVariantMap info = maps.info.value_or(QVariantMap());
    for (const auto& [map, key] : std::initializer_list<std::pair<const QVariantMap*, const char*>>{
             {&info, "name"}, {&info, "title"}, {&maps.item, "title"}, {&maps.item, "name"}}) {
        const QString text = textAt(*map, key);
        if (usableText(text)) {
            return text;
        }
    }
    return translate(u"common.untitled");
}

QStringList seriesFacts(const SeriesMaps& maps) {
    const QString title = seriesDisplayTitle(maps);
    const QVariantMap info = maps.info.value_or(QVariantMap());
    const std::initializer_list<const char*> yearKeys = {"releaseDate", "release_date", "year", "releasedate"};
    // The row is a temporary that lives until this statement ends, so the raw pointer must not be
    // kept.
    std::optional<int> year = extractYear(rowOf(info).get(), yearKeys);
    if (!year) {
        year = extractYear(rowOf(maps.item).get(), yearKeys);
    }
    QString seasonCount;
    if (!maps.seasons.isEmpty()) {
        const int n = int(maps.seasons.size());
        seasonCount = translate(n == 1 ? u"detail.season_count_one" : u"detail.season_count",
                                {{QStringLiteral("n"), QString::number(n)}});
    }
    std::optional<double> rating = normaliseRating(catalogValueOf(info.value(QStringLiteral("rating"))),
                                                   catalogValueOf(info.value(QStringLiteral("rating_5based"))));
    // The item's own rating is used just when neither info field gives one; the two sources aren't
    // mixed.
    if (!rating) {
        rating = ratingOf(maps.item);
    }
    // The order here is the order on the page. Gaps are dropped below: a year of 2019, an empty
    // genre and 3 seasons give the year followed directly by the season count.
    const QString facts[] = {
        year ? QString::number(*year) : QString(),
        textAt(info, "genre"),
        seasonCount,
        rating ? QStringLiteral("\u2605 ") + oneDecimal(*rating) : QString(),
        titlePrefixTag(title),
        qualityFact(maps, title),
        titleSubtitleTag(title),
        audioFact(maps),
    };
    QStringList shown;
    for (const QString& fact : facts) {
        if (!fact.trimmed().isEmpty() && fact.trimmed() != u"N/A") {
            shown.append(fact);
        }
    }
    return shown;
}

QString seriesPlot(const SeriesMaps& maps) {
    return textAt(maps.info.value_or(QVariantMap()), "plot").trimmed();
}

QString seriesCastText(const SeriesMaps& maps) {
    // A cast of 120 characters is cut to 100 and becomes 103 with the dots; one of exactly 100
    // stays whole.
    constexpr qsizetype kLongest = 100;
    const QString cast = textAt(maps.info.value_or(QVariantMap()), "cast");
    return cast.size() > kLongest ? cast.left(kLongest) + QStringLiteral("...") : cast;
}

QString seriesCategoryNames(const SeriesMaps& maps, CatalogRepository* repository) {
    if (!repository) {
        return {};
    }
    QStringList names = repository->categoryNamesOfItem(QStringLiteral("series"), *rowOf(maps.item));
    // The info map is tried only when the item names no category, so names from the two are never
    // joined.
    if (names.isEmpty() && maps.info) {
        names = repository->categoryNamesOfItem(QStringLiteral("series"), *rowOf(*maps.info));
    }
    return joinWithDots(names);
}

QString seriesPosterUrl(const SeriesMaps& maps) {
    const QVariantMap info = maps.info.value_or(QVariantMap());
    for (const auto& [map, key] : std::initializer_list<std::pair<const QVariantMap*, const char*>>{
             {&info, "cover"}, {&info, "poster"}, {&info, "icon"}, {&maps.item, "icon"}, {&maps.item, "cover"}}) {
        const QString text = textAt(*map, key);
        if (usableText(text)) {
            // Trimmed here, unlike the title, so that spaces around the text don't end up in the
            // URL.
            return text.trimmed();
        }
    }
    return {};
}

QString seriesBackgroundUrl(const SeriesMaps& maps) {
    const QVariantMap info = maps.info.value_or(QVariantMap());
    const QVariant backdrop = info.value(QStringLiteral("backdrop_path"));
    // Just a list is read here; a plain string under backdrop_path leaves the choice to cover_big
    // and then the poster.
    if (backdrop.typeId() == QMetaType::QVariantList || backdrop.typeId() == QMetaType::QStringList) {
        const QVariantList paths = backdrop.toList();
        if (!paths.isEmpty()) {
            return seriesTextOf(paths.first()).value_or(QString());
        }
    }
    const QString cover = textAt(info, "cover_big");
    // The text "0" counts as no cover, so the poster is used instead.
    if (!cover.isEmpty() && cover != u"0") {
        return cover;
    }
    return seriesPosterUrl(maps);
}

QString moviePosterUrl(const std::optional<QVariantMap>& info, const QVariantMap& item) {
    const QVariantMap i = info.value_or(QVariantMap());
    for (const auto& [map, key] : std::initializer_list<std::pair<const QVariantMap*, const char*>>{
             {&i, "movie_image"}, {&i, "cover_big"}, {&i, "cover"}, {&i, "poster"}, {&i, "icon"},
             {&item, "icon"}, {&item, "stream_icon"}}) {
        // The first value that seriesTextOf accepts is returned as it stands, without the
        // usableText check and trimming of seriesPosterUrl.
        if (const auto text = seriesTextOf(map->value(QLatin1StringView(key)))) {
            return *text;
        }
    }
    return {};
}

QString movieBackgroundUrl(const std::optional<QVariantMap>& info, const QVariantMap& item) {
    const QVariantMap i = info.value_or(QVariantMap());
    const QVariant backdrop = i.value(QStringLiteral("backdrop_path"));
    if (backdrop.typeId() == QMetaType::QVariantList || backdrop.typeId() == QMetaType::QStringList) {
        const QVariantList paths = backdrop.toList();
        if (!paths.isEmpty()) {
            return seriesTextOf(paths.first()).value_or(QString());
        }
    }
    const QVariant cover = i.value(QStringLiteral("cover_big"));
    // Only non-empty text is taken at this step; a number is passed over and movie_image comes
    // next, before the wider search of moviePosterUrl.
    if (cover.typeId() == QMetaType::QString && !cover.toString().isEmpty()) {
        return cover.toString();
    }
    if (const auto image = seriesTextOf(i.value(QStringLiteral("movie_image")))) {
        return *image;
    }
    return moviePosterUrl(info, item);
}

} // namespace kvio
