/*
 * Turns the loosely typed maps of a movie into the texts its detail screen shows: title, fact
 * chips, cast, plot and category names. Most rules walk a fixed list of places and stop at the
 * first one that has a value, through firstPresentText within one map and through NestedRead
 * across several maps and levels. movieDisplayTitle is the base for others, since the prefix tag,
 * the subtitle tag, the cleaned title and the fallback for the quality label are all read from its
 * result. Nothing is kept between calls, so each function can be called alone and in any order.
 */
#include "screens/vod/movie_facts.h"

#include "catalog/catalog_items.h"
#include "catalog/catalog_repository.h"
#include "core/ui_texts.h"
#include "screens/home/home_layout.h"
#include "ui_kit/content_grid.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>

#include <initializer_list>

namespace kvio {

namespace {

const QString kPrefixSeparator = QStringLiteral(" - ");

// A value other than none under the key; an empty text counts.
std::optional<QVariant> presentValue(const QVariantMap& map, const char* key) {
    const auto it = map.constFind(QLatin1StringView(key));
    if (it == map.constEnd() || it->isNull()) {
        return std::nullopt;
    }
    return *it;
}

// The type is tested first because toMap() answers an empty map for other types too, which would
// make a text or a list look like a map without entries.
std::optional<QVariantMap> mapOf(const QVariant& value) {
    if (value.typeId() == QMetaType::QVariantMap || value.typeId() == QMetaType::QVariantHash) {
        return value.toMap();
    }
    return std::nullopt;
}

QString textOf(const QVariant& value) {
    return value.toString();
}

// The first key with a non-null value decides, even when its text is empty: {"plot": "",
// "description": "A heist"} read with plot before description gives the empty text.
QString firstPresentText(const QVariantMap& map, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        if (auto value = presentValue(map, key)) {
            return textOf(*value);
        }
    }
    return {};
}

// D's "movie_data", used only when it is a map.
QVariantMap movieDataOf(const MovieMaps& maps) {
    return mapOf(maps.data.value(QStringLiteral("movie_data"))).value_or(QVariantMap());
}

// The catalogue's readers work on rows: the screen's maps are turned into one
// at the call.
RowPtr rowOf(const QVariantMap& map) {
    return CatalogRow::fromJson(QJsonObject::fromVariantMap(map));
}

// A key the map lacks comes in as an invalid variant, so callers can pass the result of value()
// without testing for the key first.
CatalogValue catalogValueOf(const QVariant& value) {
    return CatalogValue::fromJson(QJsonValue::fromVariant(value));
}

// A read of nested provider maps. A step through a present value that is not
// a map spoils the whole read: the rules then give the empty text rather than
// trying further places.
struct NestedRead {
    struct Place {
        const QVariantMap* root;
        std::initializer_list<const char*> path;
    };

    // The first place with a present value, or none.
    std::optional<QVariant> first(std::initializer_list<Place> places) {
        for (const Place& place : places) {
            if (!place.root) {
                continue;
            }
            // at() answers nothing both for a missing key and for a step through a non-map. The
            // flag tells them apart: a missing key moves on to the next place, a spoiled read ends
            // the search.
            if (auto value = at(*place.root, place.path); value || spoiled) {
                return value;
            }
        }
        return std::nullopt;
    }

    // Once set it stays set, so a NestedRead serves one search. A caller that has to tell "not
    // found" from "unusable" asks this after first().
    bool spoiled = false;

private:
    // The map is taken by value because each step replaces it with the map one level down. The
    // path must hold at least one key, as the first is read before the end is tested.
    std::optional<QVariant> at(QVariantMap map, std::initializer_list<const char*> path) {
        for (auto key = path.begin();;) {
            auto value = presentValue(map, *key);
            // The value under the last key is returned whatever its type. For {"info", "video"}
            // the "info" value must be a map, while "video" may be anything, so a path of one key
            // cannot spoil the read.
            if (!value || ++key == path.end()) {
                return value;
            }
            auto next = mapOf(*value);
            if (!next) {
                spoiled = true;
                return std::nullopt;
            }
            map = std::move(*next);
        }
    }
};

// The pointer leads into the caller's maps and is valid as long as they are. It is null before the
// details have arrived, which the loops over places skip.
const QVariantMap* infoOf(const MovieMaps& maps) {
    return maps.info ? &*maps.info : nullptr;
}

// Looks in "info", then "movie_data", then the catalogue item. A map from which no year can be
// read does not end the search, so an unusable date in "info" still lets the item's year through.
QString yearFact(const MovieMaps& maps) {
    const QVariantMap movieData = movieDataOf(maps);
    for (const QVariantMap* map : {infoOf(maps), &movieData, &maps.item}) {
        if (!map) {
            continue;
        }
        const RowPtr row = rowOf(*map);
        if (auto year = extractYear(row.get(), {"releasedate", "release_date", "releaseDate", "year"})) {
            return QString::number(*year);
        }
    }
    return {};
}

// Tries "rating" together with "rating_5based", then "imdb_rating", both normalised, and falls
// back to the item's rating when "info" is absent or yields none.
QString ratingFact(const MovieMaps& maps) {
    std::optional<double> rating;
    if (maps.info) {
        const QVariantMap& info = *maps.info;
        rating = normaliseRating(catalogValueOf(info.value(QStringLiteral("rating"))),
                                 catalogValueOf(info.value(QStringLiteral("rating_5based"))));
        if (!rating) {
            rating = normaliseRating(catalogValueOf(info.value(QStringLiteral("imdb_rating"))), CatalogValue());
        }
    }
    if (!rating) {
        // The catalogue item's own rating is shown as the provider gave it.
        rating = ratingOf(maps.item);
    }
    // The test asks whether a rating was found, not how high it is, so a found rating of 0 would
    // be shown as well.
    return rating ? QStringLiteral("\u2605 ") + oneDecimal(*rating) : QString();
}

} // namespace

// The steps run from high to low and each names the lower bound of its class, so a height between
// two classes takes the lower one: 1600 is "1440p QHD". Width plays no part, hence a wide film of
// 1920 x 800 is labelled "720p HD".
QString qualityLabelOfHeight(int height) {
    if (height >= 2160) {
        return QStringLiteral("4K UHD");
    }
    if (height >= 1440) {
        return QStringLiteral("1440p QHD");
    }
    if (height >= 1080) {
        return QStringLiteral("1080p FHD");
    }
    if (height >= 720) {
        return QStringLiteral("720p HD");
    }
    if (height >= 480) {
        return QStringLiteral("480p SD");
    }
    // Everything from 480 up has returned by now. Heights below 360, including 0 and negative
    // ones, get the translated low quality text, which leaves 360 to 479 for the last line.
    if (height < 360) {
        return translate(u"detail.low_quality");
    }
    return QStringLiteral("360p");
}

// The order matters: "UHD" and "FHD" contain "HD".
QString qualityLabelOfTitle(const QString& title) {
    const QString u = title.toUpper();
    // Finds the words anywhere in the upper-cased title, not just as whole words. The groups below
    // are asked from best to worst, so "Film FHD 720" is labelled "1080p FHD".
    const auto any = [&u](std::initializer_list<const char*> words) {
        for (const char* word : words) {
            if (u.contains(QLatin1StringView(word))) {
                return true;
            }
        }
        return false;
    };
    if (any({"4K", "UHD"})) {
        return QStringLiteral("4K UHD");
    }
    if (any({"FHD", "1080"})) {
        return QStringLiteral("1080p FHD");
    }
    if (any({"HD", "720"})) {
        return QStringLiteral("720p HD");
    }
    if (any({"SD", "480"})) {
        return QStringLiteral("480p SD");
    }
    return {};
}

// An upper-case prefix of 2 or 3 characters before the first " - ", such as a
// language code.
QString titlePrefixTag(const QString& title) {
    const qsizetype at = title.indexOf(kPrefixSeparator);
    if (at < 0) {
        return {};
    }
    const QString prefix = title.left(at).trimmed();
    // The comparison with the upper-case form accepts characters that have no case, such as
    // digits. "EN - Film" gives "EN" and "24 - Film" gives "24", while "Up - Film" gives nothing.
    return (prefix.size() == 2 || prefix.size() == 3) && prefix == prefix.toUpper() ? prefix : QString();
}

QString titleSubtitleTag(const QString& title) {
    static const QRegularExpression bracketed(QStringLiteral("\\[([^\\]]+)\\]"));
    // Just the first bracketed group is examined: "Film [Eng Sub]" gives "Eng Sub", but "Film [4K]
    // [Eng Sub]" gives nothing. Without brackets the capture is empty and fails the test below.
    const QString tag = bracketed.match(title).captured(1);
    return tag.contains(QLatin1StringView("sub"), Qt::CaseInsensitive) ? tag : QString();
}

QString movieDisplayTitle(const MovieMaps& maps) {
    const QVariantMap movieData = movieDataOf(maps);
    NestedRead read;
    // Every path has a single key, so this read cannot be spoiled and all six places are
    // reachable. A name that is present but empty still wins over the later places and over the
    // untitled text.
    const auto title = read.first({{infoOf(maps), {"name"}},
                                   {infoOf(maps), {"o_name"}},
                                   {infoOf(maps), {"title"}},
                                   {&movieData, {"name"}},
                                   {&maps.item, {"title"}},
                                   {&maps.item, {"name"}}});
    return title ? textOf(*title) : translate(u"common.untitled");
}

// Works in three cuts on the display title: "EN - Dune - 2021 [SUB]" loses the prefix and becomes
// "Dune - 2021 [SUB]", then the year to give "Dune [SUB]", then the tag to give "Dune".
QString cleanedMovieTitle(const MovieMaps& maps) {
    static const QRegularExpression yearSuffix(QStringLiteral(" - \\d{4}"));
    static const QRegularExpression tags(QStringLiteral("\\s*\\[[^\\]]+\\]"));
    QString title = movieDisplayTitle(maps);
    if (title.contains(kPrefixSeparator)) {
        // What stands before the first " - " is a prefix such as a language code.
        QStringList parts = title.split(kPrefixSeparator);
        parts.removeFirst();
        title = parts.join(kPrefixSeparator).trimmed();
    }
    // The pattern is not tied to the end of the title, so a year followed by a bracketed tag is
    // removed too. The tags therefore need not be cut first.
    title.remove(yearSuffix);
    title.remove(tags);
    return title.trimmed();
}

QStringList movieFacts(const MovieMaps& maps) {
    const QString title = movieDisplayTitle(maps);
    const QVariantMap info = maps.info.value_or(QVariantMap());
    // The order of this array is the order of the chips on screen. An unknown fact is an empty
    // text here and is dropped by the loop below.
    const QString facts[] = {
        yearFact(maps),
        firstPresentText(info, {"genre"}),
        formatItemDuration(maps.info),
        ratingFact(maps),
        titlePrefixTag(title),
        movieQualityLabel(maps),
        titleSubtitleTag(title),
        movieAudioCodec(maps),
    };
    QStringList shown;
    for (const QString& fact : facts) {
        // "N/A" is what providers write for an unknown fact.
        if (fact != QLatin1StringView("N/A") && !fact.trimmed().isEmpty()) {
            // Trimming serves the blank test alone; the fact is added with its own spaces.
            shown.append(fact);
        }
    }
    return shown;
}

// Has three ways out: malformed stream data gives no label, a stream with both dimensions is
// judged by its height, and anything else is judged by the words in the title.
QString movieQualityLabel(const MovieMaps& maps) {
    const QVariantMap movieData = movieDataOf(maps);
    NestedRead read;
    const auto video =
        read.first({{infoOf(maps), {"video"}}, {&movieData, {"info", "video"}}, {infoOf(maps), {"info", "video"}}});
    // Set when, for example, "info" inside "movie_data" is a list. The label is then left out
    // instead of being guessed from the title.
    if (read.spoiled) {
        return {};
    }
    if (video) {
        const auto stream = mapOf(*video);
        if (!stream) {
            return {};
        }
        const auto width = presentValue(*stream, "width");
        const auto height = presentValue(*stream, "height");
        // Both dimensions must be present although the height alone is used. A stream with just
        // one of them falls through to the title.
        if (width && height) {
            // toInt() gives 0 for a text that is not a whole number, which ends in the low quality
            // label rather than in the title's words.
            return qualityLabelOfHeight(textOf(*height).trimmed().toInt());
        }
    }
    return qualityLabelOfTitle(movieDisplayTitle(maps));
}

// A spoiled read needs no test of its own, because first() then answers nothing and the result is
// empty like for a missing codec.
QString movieAudioCodec(const MovieMaps& maps) {
    const QVariantMap movieData = movieDataOf(maps);
    NestedRead read;
    const auto codec = read.first({{infoOf(maps), {"audio", "codec_name"}},
                                   {&movieData, {"info", "audio", "codec_name"}},
                                   {infoOf(maps), {"info", "audio", "codec_name"}}});
    return codec ? textOf(*codec).toUpper() : QString();
}

QString movieCastText(const MovieMaps& maps) {
    constexpr qsizetype kLongest = 100;
    const QString cast = firstPresentText(maps.info.value_or(QVariantMap()), {"cast", "actors"});
    // The three dots come on top of the limit, so a shortened text is 103 characters long. A text
    // of exactly 100 stays whole.
    return cast.size() > kLongest ? cast.left(kLongest) + QStringLiteral("...") : cast;
}

QString moviePlot(const MovieMaps& maps) {
    return firstPresentText(maps.info.value_or(QVariantMap()), {"plot", "description"}).trimmed();
}

QString movieCategoryNames(const MovieMaps& maps, CatalogRepository* repository) {
    if (!repository) {
        return {};
    }
    QStringList names = repository->categoryNamesOfItem(QStringLiteral("movie"), *rowOf(maps.item));
    // mapOf is used instead of movieDataOf so that an absent "movie_data" can be told from an
    // empty one: the second query is made only if the map exists and the item itself gave no
    // names.
    if (const auto movieData = mapOf(maps.data.value(QStringLiteral("movie_data"))); names.isEmpty() && movieData) {
        names = repository->categoryNamesOfItem(QStringLiteral("movie"), *rowOf(*movieData));
    }
    return joinWithDots(names);
}

} // namespace kvio
