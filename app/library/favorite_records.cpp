/*
 * Builds favorites from loosely structured catalog JSON and converts, compares and merges their
 * stored records. The favoriteTargetFrom functions search several maps (detail, data, list row)
 * through the pick functions, which skip placeholder words and unusable values. The order of the
 * maps and keys they pass decides which source wins. Ids go through normalizeContentId, so that
 * one item gets one key however its id was written. Records then go to and from JSON, and a fresh
 * target can either override a record or only fill its gaps.
 */
#include "library/favorite_records.h"

#include "catalog/catalog_items.h"
#include "catalog/catalog_row.h"
#include "core/clock.h"
#include "core/ui_texts.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace kvio {

namespace {

QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

// Accepts a null map, so callers can list optional sources without checking them first. A member
// holding JSON null still gives a non-null pointer. The pointer refers into the map and is valid
// only while the map lives unchanged.
const OrderedJson* memberOf(const OrderedJson* map, const char* key) {
    if (!map || !map->is_object()) {
        return nullptr;
    }
    const auto it = map->find(key);
    return it == map->end() ? nullptr : &*it;
}

bool isTextOrNumber(const OrderedJson& value) {
    return value.is_string() || value.is_number();
}

const QSet<QString>& translatedPlaceholders() {
    static const QSet<QString> set = [] {
        QSet<QString> out;
        for (const char* key : {"common.untitled", "common.unknown", "fav.title_unavailable", "player.channel"}) {
            for (const QString& text : translationsOf(QString::fromLatin1(key))) {
                out.insert(text.toLower());
            }
        }
        return out;
    }();
    return set;
}

std::optional<QString> yearOfDateValue(const OrderedJson& value) {
    if (!isTextOrNumber(value)) {
        return std::nullopt;
    }
    return yearFromDateValue(trimText(jsonTextForm(value)));
}

// Accepts numbers and numeric text, with a decimal comma too: "7,5" is 7.5. Zero counts as no
// rating, and the limit itself is allowed.
std::optional<double> ratingIn(const OrderedJson* value, double limit) {
    const QString text = value ? jsonTextForm(*value) : QString();
    bool ok = false;
    const double rating = QString(text).replace(QLatin1Char(','), QLatin1Char('.')).trimmed().toDouble(&ok);
    if (ok && std::isfinite(rating) && rating > 0 && rating <= limit) {
        return rating;
    }
    return std::nullopt;
}

// Only the first present value is tried as an id. With "stream_id" as "a b" and "id" as 7 the
// result is none, because the search ends at "a b" before normalizeContentId refuses it.
std::optional<QString> idOver(JsonMaps maps, std::initializer_list<const char*> keys) {
    const auto picked = pickFirstPresentValue(maps, keys);
    return picked ? normalizeContentId(*picked) : std::nullopt;
}

std::optional<QString> optionalText(const OrderedJson& object, const char* key) {
    const auto* value = memberOf(&object, key);
    if (!value || !value->is_string()) {
        return std::nullopt;
    }
    return fromStd(value->get<std::string>());
}

// Numbers are taken as text, so 42 becomes "42". The result is not checked against the id pattern.
std::optional<QString> optionalId(const OrderedJson& object, const char* key) {
    const auto* value = memberOf(&object, key);
    if (!value || !isTextOrNumber(*value)) {
        return std::nullopt;
    }
    return jsonTextForm(*value);
}

// An absent value writes no member at all rather than null, and reading the record back gives none
// again.
template <typename T> void putIfPresent(OrderedJson& out, const char* key, const std::optional<T>& value) {
    if (!value) {
        return;
    }
    // The JSON library has no built-in conversion for QString, so text goes through std::string.
    if constexpr (std::is_same_v<T, QString>) {
        out[key] = value->toStdString();
    } else {
        out[key] = *value;
    }
}

// Map-major search: for each map, for each key, the first value that hit accepts.
template <typename Hit>
auto firstMapMajor(JsonMaps maps, std::initializer_list<const char*> keys, Hit hit) -> decltype(hit(OrderedJson())) {
    // The order of the maps outranks that of the keys: with keys name and title, a "title" in the
    // first map beats a "name" in the second. A value that hit refuses does not end the search.
    for (const OrderedJson* map : maps) {
        for (const char* key : keys) {
            if (const auto* value = memberOf(map, key)) {
                if (auto found = hit(*value)) {
                    return found;
                }
            }
        }
    }
    return std::nullopt;
}

template <typename T> std::optional<T> either(const std::optional<T>& first, const std::optional<T>& second) {
    return first ? first : second;
}

} // namespace

QString jsonTextForm(const OrderedJson& value) {
    if (value.is_string()) {
        return fromStd(value.get<std::string>());
    }
    return fromStd(value.dump());
}

QString trimText(const QString& text) {
    return text.trimmed();
}

// JSON null is caught through its text form "null". Case and surrounding spaces do not matter, so
// " N/A " matches; new words must be added in lower case.
bool isPlaceholderText(const OrderedJson& value) {
    static const QSet<QString> words = {
        QString(),          QStringLiteral("null"),           QStringLiteral("undefined"),
        QStringLiteral("none"),  QStringLiteral("nil"),       QStringLiteral("nan"),
        QStringLiteral("n/a"),   QStringLiteral("na"),        QStringLiteral("-"),
        QStringLiteral("--"),    QStringLiteral("?"),         QStringLiteral("unknown"),
        QStringLiteral("untitled"),       QStringLiteral("no title"),       QStringLiteral("no name"),
        QStringLiteral("unknown series"), QStringLiteral("unknown stream"), QStringLiteral("unknown movie"),
        QStringLiteral("unknown channel")};
    const QString text = trimText(jsonTextForm(value)).toLower();
    return words.contains(text) || translatedPlaceholders().contains(text);
}

// Numbers are allowed because a title can be one, such as 1984. Booleans, arrays and objects give
// none.
std::optional<QString> cleanDisplayText(const OrderedJson& value) {
    if (!isTextOrNumber(value) || isPlaceholderText(value)) {
        return std::nullopt;
    }
    return trimText(jsonTextForm(value));
}

std::optional<QString> normalizeContentId(const OrderedJson& value) {
    if (!isTextOrNumber(value)) {
        return std::nullopt;
    }
    QString text;
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // A whole number stored as a float would read "123.0", which fits the id pattern but
        // differs from "123", so it is rewritten as an integer. Below 9.0e15 a double holds whole
        // numbers exactly, which makes the cast lossless. Other floats keep their text, such as
        // "12.5".
        if (std::isfinite(number) && std::floor(number) == number && std::fabs(number) < 9.0e15) {
            text = QString::number(qint64(number));
        } else {
            text = trimText(jsonTextForm(value));
        }
    } else {
        text = trimText(jsonTextForm(value));
    }
    static const QRegularExpression idForm(QStringLiteral("^[A-Za-z0-9_.:-]{1,64}$"));
    // Words like "null" and "none" fit the pattern, so the placeholder test is needed beside it.
    // "0" is refused as an id as well.
    if (text == QLatin1String("0") || isPlaceholderText(OrderedJson(text.toStdString())) ||
        !idForm.match(text).hasMatch()) {
        return std::nullopt;
    }
    return text;
}

// Only the scheme is checked, in lower case; the rest of the address is returned as it is, apart
// from the trimmed ends.
std::optional<QString> readWebUrl(const OrderedJson& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    const QString text = trimText(fromStd(value.get<std::string>()));
    if (text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"))) {
        return text;
    }
    return std::nullopt;
}

// Anything but placeholder text counts as present, including false, 0 and an object. Callers must
// check the kind of value themselves.
std::optional<OrderedJson> pickFirstPresentValue(JsonMaps maps, std::initializer_list<const char*> keys) {
    return firstMapMajor(maps, keys, [](const OrderedJson& value) -> std::optional<OrderedJson> {
        return isPlaceholderText(value) ? std::nullopt : std::optional(value);
    });
}

// Unlike idOver, an unusable value here moves the search on: a "name" of "N/A" lets "title" in the
// same map supply the text.
std::optional<QString> pickDisplayTitle(JsonMaps maps) {
    return firstMapMajor(maps, {"name", "title", "stream_name", "serie_title", "streamName"},
                         [](const OrderedJson& value) { return cleanDisplayText(value); });
}

std::optional<QString> pickOriginalTitle(JsonMaps maps) {
    const auto display = pickDisplayTitle(maps);
    const QString shown = display ? display->toLower() : QString();
    return firstMapMajor(maps, {"o_name", "original_name", "original_title", "originalName"},
                         [&](const OrderedJson& value) -> std::optional<QString> {
                             const auto text = cleanDisplayText(value);
                             // A text equal to the display title, ignoring case, adds nothing and
                             // is passed over, and later keys and maps are still tried. Without a
                             // display title the first usable text is taken.
                             return text && (!display || text->toLower() != shown) ? text : std::nullopt;
                         });
}

std::optional<QString> pickFirstWebUrl(JsonMaps maps, std::initializer_list<const char*> keys) {
    // Here the keys are the outer loop, so a preferred image key is sought in every map before the
    // next key. For a movie, "movie_image" in the row beats "cover" in the detail, although the
    // detail comes first.
    for (const char* key : keys) {
        for (const OrderedJson* map : maps) {
            const auto* value = memberOf(map, key);
            if (value) {
                if (auto url = readWebUrl(*value)) {
                    return url;
                }
            }
        }
    }
    return std::nullopt;
}

std::optional<QString> pickReleaseYear(JsonMaps maps) {
    return firstMapMajor(maps, {"year", "releaseDate", "releasedate", "release_date"},
                         [](const OrderedJson& value) { return yearOfDateValue(value); });
}

std::optional<double> pickRatingOutOf10(JsonMaps maps) {
    for (const OrderedJson* map : maps) {
        if (!map || !map->is_object()) {
            continue;
        }
        // Within a map the ten-point value goes first. If it is missing, zero or above 10, the
        // five-point value is doubled, so 4.5 becomes 9. That result still beats a "rating" in a
        // later map.
        if (auto rating = ratingIn(memberOf(map, "rating"), 10)) {
            return rating;
        }
        if (auto rating = ratingIn(memberOf(map, "rating_5based"), 5)) {
            return *rating * 2;
        }
    }
    return std::nullopt;
}

// The two optional pointers may be null, and the maps then simply contribute nothing. Titles, year
// and rating prefer the detail, while the content id and the category prefer movieData and then
// the row.
FavoriteTarget favoriteTargetFromMovie(const OrderedJson& row, const std::optional<OrderedJson>& explicitId,
                                       const OrderedJson* movieData, const OrderedJson* detail) {
    FavoriteTarget t;
    t.type = QStringLiteral("vod");
    auto id = explicitId ? normalizeContentId(*explicitId) : std::nullopt;
    // An explicit id that normalizeContentId refuses falls back to the ids in the maps.
    if (!id) {
        id = idOver({movieData, &row}, {"stream_id", "id", "vod_id"});
    }
    // Without a usable id the content id stays empty, and isValidFavoriteKey refuses such a
    // target.
    t.contentId = id.value_or(QString());
    t.name = pickDisplayTitle({detail, movieData, &row});
    t.originalName = pickOriginalTitle({detail, movieData, &row});
    t.iconUrl = pickFirstWebUrl({detail, &row, movieData},
                                {"movie_image", "stream_icon", "icon", "cover", "poster", "cover_big"});
    t.categoryId = idOver({movieData, &row, detail}, {"category_id"});
    t.year = pickReleaseYear({detail, movieData, &row});
    t.rating = pickRatingOutOf10({detail, movieData, &row});
    return t;
}

FavoriteTarget favoriteTargetFromSeries(const OrderedJson& row, const std::optional<OrderedJson>& explicitId,
                                        const OrderedJson* detail) {
    FavoriteTarget t;
    t.type = QStringLiteral("series");
    auto id = explicitId ? normalizeContentId(*explicitId) : std::nullopt;
    if (!id) {
        // The row's id comes before the detail's, while the display fields below prefer the
        // detail.
        id = idOver({&row, detail}, {"series_id", "serie_id", "id"});
    }
    t.contentId = id.value_or(QString());
    t.name = pickDisplayTitle({detail, &row});
    t.originalName = pickOriginalTitle({detail, &row});
    t.iconUrl = pickFirstWebUrl({detail, &row}, {"cover", "icon", "poster", "stream_icon"});
    t.categoryId = idOver({&row, detail}, {"category_id"});
    t.year = pickReleaseYear({detail, &row});
    t.rating = pickRatingOutOf10({detail, &row});
    return t;
}

FavoriteTarget favoriteTargetFromEpisode(const OrderedJson& row) {
    FavoriteTarget t;
    t.type = QStringLiteral("episode");
    const auto* infoValue = memberOf(&row, "info");
    // An "info" that is not an object is treated as missing; the pick functions accept the null
    // pointer.
    const OrderedJson* info = infoValue && infoValue->is_object() ? infoValue : nullptr;
    t.contentId = idOver({&row}, {"id", "stream_id", "episode_id"}).value_or(QString());
    // The title prefers the episode's own row, while image and year prefer info, and the rating is
    // read from info alone. Series id, original title and category are left unset.
    t.name = pickDisplayTitle({&row, info});
    t.iconUrl = pickFirstWebUrl({info, &row}, {"movie_image", "cover_big", "icon"});
    t.year = pickReleaseYear({info, &row});
    t.rating = pickRatingOutOf10({info});
    return t;
}

// Channels get no year or rating. storedFavoriteNeedsDetails matches this by not asking for a year
// on live records.
FavoriteTarget favoriteTargetFromChannel(const OrderedJson& row) {
    FavoriteTarget t;
    t.type = QStringLiteral("live");
    t.contentId = idOver({&row}, {"stream_id", "id", "streamId"}).value_or(QString());
    t.name = pickDisplayTitle({&row});
    t.iconUrl = pickFirstWebUrl({&row}, {"stream_icon", "icon", "logo", "streamIcon"});
    t.categoryId = idOver({&row}, {"category_id"});
    return t;
}

FavoriteTarget favoriteTargetFromRow(const QString& type, const OrderedJson& row) {
    if (type == QLatin1String("live")) {
        return favoriteTargetFromChannel(row);
    }
    if (type == QLatin1String("vod")) {
        return favoriteTargetFromMovie(row);
    }
    if (type == QLatin1String("series")) {
        return favoriteTargetFromSeries(row);
    }
    // Any type other than the three above is read as an episode, so the type must be checked
    // beforehand if it can be something else.
    return favoriteTargetFromEpisode(row);
}

OrderedJson catalogRowJson(const CatalogRow& row) {
    OrderedJson out = OrderedJson::object();
    for (int i = 0; i < row.size(); ++i) {
        const CatalogValue& value = row.valueAt(i);
        const std::string key = row.keyAt(i).toStdString();
        if (value.isBool()) {
            out[key] = value.toBool();
        } else if (value.isInteger()) {
            // Integers stay JSON integers, so an id of 42 has the text form "42" and not "42.0".
            out[key] = value.toInteger();
        } else if (value.isNumber()) {
            out[key] = value.toNumber();
        } else if (value.isText()) {
            out[key] = value.text().toStdString();
        } else if (value.isJson()) {
            const QJsonValue nested = value.toJson();
            // A QJsonDocument holds only an array or an object, so a nested value that is neither
            // becomes an empty object.
            const QJsonDocument doc = nested.isArray() ? QJsonDocument(nested.toArray()) : QJsonDocument(nested.toObject());
            // Exceptions are switched off for this parse; a failure would give a discarded value
            // instead of throwing.
            out[key] = OrderedJson::parse(doc.toJson(QJsonDocument::Compact).toStdString(), nullptr, false);
        } else {
            // The key is kept with null, which the pick functions skip as a placeholder.
            out[key] = nullptr;
        }
    }
    return out;
}

bool isValidFavoriteKey(const FavoriteTarget& target) {
    static const QSet<QString> types = {QStringLiteral("live"), QStringLiteral("vod"), QStringLiteral("series"),
                                        QStringLiteral("episode")};
    if (!types.contains(target.type)) {
        return false;
    }
    const auto id = normalizeContentId(target.contentId);
    // The id must already be in its normalized form. " 12 " normalizes to "12" and is therefore
    // refused, which keeps two spellings of one id from becoming two keys.
    return id && *id == target.contentId;
}

QString favoriteKey(const FavoriteTarget& target) {
    // An id may itself contain colons, but the valid types do not, so the first colon is the one
    // that separates the parts.
    return target.type + QLatin1Char(':') + target.contentId;
}

OrderedJson storedFavoriteToJson(const StoredFavorite& record) {
    OrderedJson out = OrderedJson::object();
    // "id" holds the record's order number; the item's own id is in "content_id".
    out["id"] = record.order;
    out["type"] = record.type.toStdString();
    out["content_id"] = record.contentId.toStdString();
    putIfPresent(out, "series_id", record.seriesId);
    putIfPresent(out, "name", record.name);
    putIfPresent(out, "original_name", record.originalName);
    putIfPresent(out, "icon", record.iconUrl);
    putIfPresent(out, "category_id", record.categoryId);
    putIfPresent(out, "category_name", record.categoryName);
    putIfPresent(out, "year", record.year);
    putIfPresent(out, "rating", record.rating);
    out["added_at"] = record.addedAt.toStdString();
    return out;
}

std::optional<StoredFavorite> storedFavoriteFromJson(const OrderedJson& object) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto* id = memberOf(&object, "id");
    const auto* type = memberOf(&object, "type");
    const auto* rating = memberOf(&object, "rating");
    const auto* addedAt = memberOf(&object, "added_at");
    // These checks reject the whole record. A "rating" or "added_at" may be absent, but a null in
    // either fails the test, whereas a wrong kind of value in the optional text fields below just
    // leaves that field unset.
    if (!id || !id->is_number() || !type || !type->is_string() || (rating && !rating->is_number()) ||
        (addedAt && !addedAt->is_string())) {
        return std::nullopt;
    }
    StoredFavorite r;
    r.order = id->is_number_float() ? qint64(std::trunc(id->get<double>())) : id->get<qint64>();
    r.type = fromStd(type->get<std::string>());
    const auto* content = memberOf(&object, "content_id");
    // A missing member gets the same text a JSON null would, and normalizeContentId refuses that
    // text as an id.
    r.contentId = content ? jsonTextForm(*content) : QStringLiteral("null");
    r.seriesId = optionalId(object, "series_id");
    r.name = optionalText(object, "name");
    r.originalName = optionalText(object, "original_name");
    if (const auto* icon = memberOf(&object, "icon")) {
        // The address is checked again on reading, so a stored value without a web scheme is
        // dropped and the record kept.
        r.iconUrl = readWebUrl(*icon);
    }
    r.categoryId = optionalId(object, "category_id");
    r.categoryName = optionalText(object, "category_name");
    r.year = optionalText(object, "year");
    if (rating) {
        r.rating = rating->get<double>();
    }
    r.addedAt = addedAt ? fromStd(addedAt->get<std::string>()) : QString();
    return r;
}

// A change of year, rating or category name alone does not count as a difference here. Type and
// content id are not compared either, nor in storedFavoritesEqual, so compare only records with
// the same key.
bool favoriteSyncFieldsEqual(const StoredFavorite& a, const StoredFavorite& b) {
    return a.seriesId == b.seriesId && a.name == b.name && a.originalName == b.originalName &&
           a.iconUrl == b.iconUrl && a.categoryId == b.categoryId;
}

bool storedFavoritesEqual(const StoredFavorite& a, const StoredFavorite& b) {
    return favoriteSyncFieldsEqual(a, b) && a.order == b.order && a.categoryName == b.categoryName &&
           a.year == b.year && a.rating == b.rating && a.addedAt == b.addedAt;
}

// A change can set a field but not clear it, because an empty optional means keep the old value.
// Order, type, content id and time of adding come from the record.
StoredFavorite copyStoredFavorite(const StoredFavorite& record, const StoredFavoriteChanges& c) {
    StoredFavorite out = record;
    out.categoryId = either(c.categoryId, record.categoryId);
    out.seriesId = either(c.seriesId, record.seriesId);
    out.name = either(c.name, record.name);
    out.originalName = either(c.originalName, record.originalName);
    out.iconUrl = either(c.iconUrl, record.iconUrl);
    out.categoryName = either(c.categoryName, record.categoryName);
    out.year = either(c.year, record.year);
    out.rating = either(c.rating, record.rating);
    return out;
}

// The target wins wherever it has a value: a record named "A" and a target named "B" give "B". The
// target's type and content id are ignored, so the caller must pair it with the right record. The
// category name stays the record's.
StoredFavorite mergeFavoriteTarget(const StoredFavorite& record, const FavoriteTarget& target) {
    return copyStoredFavorite(record, {.categoryId = target.categoryId,
                                       .seriesId = target.seriesId,
                                       .name = target.name,
                                       .originalName = target.originalName,
                                       .iconUrl = target.iconUrl,
                                       .year = target.year,
                                       .rating = target.rating});
}

// The opposite precedence to mergeFavoriteTarget: "A" in the record stays even if the target says
// "B", and only empty fields are filled.
StoredFavorite fillStoredFavoriteFrom(const StoredFavorite& record, const FavoriteTarget& target) {
    StoredFavorite out = record;
    out.seriesId = either(record.seriesId, target.seriesId);
    out.name = either(record.name, target.name);
    out.originalName = either(record.originalName, target.originalName);
    out.iconUrl = either(record.iconUrl, target.iconUrl);
    out.categoryId = either(record.categoryId, target.categoryId);
    out.year = either(record.year, target.year);
    out.rating = either(record.rating, target.rating);
    return out;
}

bool storedFavoriteNeedsDetails(const StoredFavorite& record) {
    // A missing rating, original title or category does not make a record incomplete.
    return !record.name || !record.iconUrl || (record.type != QLatin1String("live") && !record.year);
}

// Orders 3 and 7 give 8, and an empty list gives 1. The list need not be sorted. Once the highest
// record is removed, its number can be given out again.
qint64 nextFavoriteOrder(const QList<StoredFavorite>& records) {
    qint64 highest = 0;
    for (const auto& r : records) {
        highest = std::max(highest, r.order);
    }
    return highest + 1;
}

QString utcTimestampNow() {
    // The format writes no zone, so the Z for UTC is appended by hand. Fields are zero-padded to a
    // fixed width, so comparing two of these texts also compares their times.
    return appClock().now().toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

} // namespace kvio
