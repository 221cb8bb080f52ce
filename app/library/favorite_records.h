#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>

namespace kvio {

using OrderedJson = nlohmann::ordered_json;
class CatalogRow;

// What a screen hands over when the user marks or unmarks something; built
// from catalogue maps by the builders below, never by hand.
struct FavoriteTarget {
    QString type; // "live", "vod", "series", "episode"
    QString contentId;
    std::optional<QString> seriesId;
    std::optional<QString> name;
    std::optional<QString> originalName;
    std::optional<QString> iconUrl;
    std::optional<QString> categoryId;
    std::optional<QString> year;
    std::optional<double> rating;
};

// One favourite as the store keeps it. "id" in its stored form is the order.
struct StoredFavorite {
    qint64 order = 0;
    QString type;
    QString contentId;
    std::optional<QString> seriesId;
    std::optional<QString> name;
    std::optional<QString> originalName;
    std::optional<QString> iconUrl;
    std::optional<QString> categoryId;
    std::optional<QString> categoryName;
    std::optional<QString> year;
    std::optional<double> rating;
    QString addedAt;

    QString key() const { return type + QLatin1Char(':') + contentId; }
};

// A value's text form: strings as they are, numbers in decimal, the other
// values in their literal form ("null", "true").
QString jsonTextForm(const OrderedJson& value);
// Trimmed of white space, the non-breaking space included.
QString trimText(const QString& text);

bool isPlaceholderText(const OrderedJson& value);
std::optional<QString> cleanDisplayText(const OrderedJson& value);
std::optional<QString> normalizeContentId(const OrderedJson& value);
std::optional<QString> readWebUrl(const OrderedJson& value);
inline std::optional<QString> normalizeContentId(const QString& text) {
    return normalizeContentId(OrderedJson(text.toStdString()));
}

// The maps a picker reads, in order; a null entry is an absent map.
using JsonMaps = std::initializer_list<const OrderedJson*>;

std::optional<OrderedJson> pickFirstPresentValue(JsonMaps maps, std::initializer_list<const char*> keys);
std::optional<QString> pickDisplayTitle(JsonMaps maps);
std::optional<QString> pickOriginalTitle(JsonMaps maps);
std::optional<QString> pickFirstWebUrl(JsonMaps maps, std::initializer_list<const char*> keys);
std::optional<QString> pickReleaseYear(JsonMaps maps);
std::optional<double> pickRatingOutOf10(JsonMaps maps);

FavoriteTarget favoriteTargetFromMovie(const OrderedJson& row, const std::optional<OrderedJson>& explicitId = {},
                                       const OrderedJson* movieData = nullptr, const OrderedJson* detail = nullptr);
FavoriteTarget favoriteTargetFromSeries(const OrderedJson& row, const std::optional<OrderedJson>& explicitId = {},
                                        const OrderedJson* detail = nullptr);
FavoriteTarget favoriteTargetFromEpisode(const OrderedJson& row);
FavoriteTarget favoriteTargetFromChannel(const OrderedJson& row);
FavoriteTarget favoriteTargetFromRow(const QString& type, const OrderedJson& row);

// A catalogue row as a JSON map, keys in the row's order.
OrderedJson catalogRowJson(const CatalogRow& row);

bool isValidFavoriteKey(const FavoriteTarget& target);
QString favoriteKey(const FavoriteTarget& target);

OrderedJson storedFavoriteToJson(const StoredFavorite& record);
// None for an object that cannot be read (the caller skips it).
std::optional<StoredFavorite> storedFavoriteFromJson(const OrderedJson& object);

bool favoriteSyncFieldsEqual(const StoredFavorite& a, const StoredFavorite& b);
bool storedFavoritesEqual(const StoredFavorite& a, const StoredFavorite& b);

struct StoredFavoriteChanges {
    std::optional<QString> categoryId;
    std::optional<QString> seriesId;
    std::optional<QString> name;
    std::optional<QString> originalName;
    std::optional<QString> iconUrl;
    std::optional<QString> categoryName;
    std::optional<QString> year;
    std::optional<double> rating;
};
StoredFavorite copyStoredFavorite(const StoredFavorite& record, const StoredFavoriteChanges& changes);
StoredFavorite mergeFavoriteTarget(const StoredFavorite& record, const FavoriteTarget& target);
StoredFavorite fillStoredFavoriteFrom(const StoredFavorite& record, const FavoriteTarget& target);
bool storedFavoriteNeedsDetails(const StoredFavorite& record);
qint64 nextFavoriteOrder(const QList<StoredFavorite>& records);

// The current UTC time as "2026-03-14T12:00:00.000Z", from the app clock.
QString utcTimestampNow();

} // namespace kvio
