/*
 * Turns catalogue rows into the string-keyed maps that the main screen's tabs and the players
 * read. Category lists gain a favourites row at their head, and content items are reshaped by
 * content type, with texts taken from the first filled key among several spellings. Live rows get
 * their address from the row itself or from the LiveAddress callback. Small helpers map tab
 * numbers to sections and content types, and choose a release year and a start-up title.
 */
#include "screens/main/category_rows.h"

#include "core/ui_texts.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>

#include <exception>

namespace kvio {

namespace {

// The first of keys that holds a non-empty value, as text.
QString firstText(const CatalogRow& row, std::initializer_list<QStringView> keys, const QString& fallback = {}) {
    // The order of keys is the order of preference. With stream_id empty and id "77", the empty
    // text is passed over and "77" is returned; the fallback is used only when no key gives text.
    for (QStringView key : keys) {
        if (CatalogField value = row.find(key); value && !value->isNull()) {
            const QString text = value->toText();
            if (!text.isEmpty()) {
                return text;
            }
        }
    }
    return fallback;
}

// An address carried by the row wins over one built from its id. An empty result means the row has
// no address, and one bad row never stops the rest of the list, since a standard exception from
// the callback ends here.
QString liveAddressOf(const CatalogRow& item, const LiveAddress& liveAddress) {
    const QString given = firstText(item, {u"streamUrl", u"stream_url"});
    if (!given.isEmpty()) {
        return given;
    }
    const QString id = firstText(item, {u"stream_id"});
    if (id.isEmpty() || !liveAddress) {
        return {};
    }
    try {
        return liveAddress(id);
    } catch (const std::exception&) {
        // No address can be built on this line now: the row plays nothing.
        return {};
    }
}

UiRow liveRow(const CatalogRow& item, const LiveAddress& liveAddress) {
    return UiRow{{QStringLiteral("id"), firstText(item, {u"stream_id"})},
                 {QStringLiteral("title"), firstText(item, {u"name"})},
                 {QStringLiteral("icon"), firstText(item, {u"stream_icon"})},
                 {QStringLiteral("isLive"), true},
                 {QStringLiteral("streamUrl"), liveAddressOf(item, liveAddress)}};
}

bool isPlausibleYear(const QString& text, const QDate& today) {
    // The length test comes first, so a ten-digit timestamp is turned down before any parsing.
    // With today in 2025, "1900" and "2035" pass while "1899" and "2036" fail.
    if (text.size() != 4) {
        return false;
    }
    bool ok = false;
    const int year = text.toInt(&ok);
    return ok && year >= 1900 && year <= today.year() + 10;
}

// "2019-05-01" gives "2019"; a text without a dash comes back whole.
QString beforeDash(const QString& text) {
    return text.section(QLatin1Char('-'), 0, 0);
}

} // namespace

const QStringList& main_tabs::tabIds() {
    // The position in this list is the tab number, so its order has to agree with the numbers
    // tested in lockSectionOfTab and contentTypeOfTab: 1 for live, 2 for movies, 3 for series.
    static const QStringList ids{kHome, kLives, kMovies, kSeries};
    return ids;
}

UiRow favoritesCategoryRow(const QString& contentType) {
    return UiRow{{QStringLiteral("id"), QStringLiteral("favorites_") + contentType},
                 {QStringLiteral("title"), translate(u"menu.favorites")},
                 {QStringLiteral("type"), QStringLiteral("favorites")},
                 {QStringLiteral("contentType"), contentType}};
}

UiRows categoryRowsOf(const QString& contentType, const RowList& categories) {
    // The favourites row is added before the list is looked at, so the result has at least one row
    // even when no categories were loaded.
    UiRows rows{favoritesCategoryRow(contentType)};
    if (!categories) {
        return rows;
    }
    const bool live = contentType == QLatin1String("live");
    for (const RowPtr& category : *categories) {
        if (!category) {
            continue;
        }
        rows.append(UiRow{{QStringLiteral("id"), category->value(u"category_id").toText()},
                          {QStringLiteral("title"), category->value(u"category_name").toText()},
                          {QStringLiteral("type"), QStringLiteral("category")},
                          {QStringLiteral("isLive"), live}});
    }
    return rows;
}

QMap<QString, UiRows> buildTabCategories(const RowList& live, const RowList& vod, const RowList& series) {
    return {{main_tabs::kHome, {}},
            {main_tabs::kLives, categoryRowsOf(QStringLiteral("live"), live)},
            {main_tabs::kMovies, categoryRowsOf(QStringLiteral("vod"), vod)},
            {main_tabs::kSeries, categoryRowsOf(QStringLiteral("series"), series)}};
}

UiRows shapeCategoryContent(const RowList& items, const QString& contentType, const LiveAddress& liveAddress) {
    UiRows rows;
    if (!items) {
        return rows;
    }
    const QString unknown = QStringLiteral("Unknown");
    // Read once, so that the years of all rows in one pass are judged against the same date.
    const QDate today = QDate::currentDate();
    for (const RowPtr& item : *items) {
        if (!item) {
            continue;
        }
        if (contentType == QLatin1String("live")) {
            // Unlike the two cases below, live rows have no "Unknown" fallback: a missing id or
            // name stays an empty text.
            rows.append(liveRow(*item, liveAddress));
        } else if (contentType == QLatin1String("vod")) {
            rows.append(UiRow{{QStringLiteral("id"), firstText(*item, {u"stream_id", u"id"}, unknown)},
                              {QStringLiteral("title"), firstText(*item, {u"name", u"stream_name"}, unknown)},
                              {QStringLiteral("icon"), firstText(*item, {u"stream_icon", u"icon"})},
                              {QStringLiteral("year"), firstText(*item, {u"year", u"added"}, unknown)},
                              {QStringLiteral("type"), QStringLiteral("movie")},
                              {QStringLiteral("streamUrl"), firstText(*item, {u"stream_url"})}});
        } else if (contentType == QLatin1String("series")) {
            rows.append(UiRow{{QStringLiteral("id"), firstText(*item, {u"series_id", u"id"}, unknown)},
                              {QStringLiteral("title"), firstText(*item, {u"name", u"title"}, unknown)},
                              {QStringLiteral("icon"), firstText(*item, {u"cover"})},
                              {QStringLiteral("year"), releaseYearOf(*item, today)},
                              {QStringLiteral("type"), QStringLiteral("series")},
                              {QStringLiteral("plot"), firstText(*item, {u"plot"})}});
        } else {
            rows.append(item->toJson().toVariantMap());
        }
    }
    return rows;
}

UiRows liveChannelRows(const RowList& items, const LiveAddress& liveAddress) {
    UiRows rows;
    if (!items) {
        return rows;
    }
    for (const RowPtr& item : *items) {
        if (!item) {
            continue;
        }
        UiRow row = liveRow(*item, liveAddress);
        for (QStringView key : {QStringView(u"tv_archive"), QStringView(u"tv_archive_duration")}) {
            // Copied only when the row has the key, so a reader can tell an absent value from a
            // zero. The value keeps its JSON type instead of becoming text.
            if (CatalogField value = item->find(key)) {
                row.insert(key.toString(), value->toJson().toVariant());
            }
        }
        rows.append(row);
    }
    return rows;
}

QString releaseYearOf(const CatalogRow& item, const QDate& today) {
    // Candidates are gathered in order of preference and the first plausible one wins. With no
    // releaseDate, year "N/A", added "1546300800" and a first season aired "2018-03-02", the first
    // two texts fail the length test and "2018" is returned.
    QStringList candidates;
    if (const QString date = item.value(u"releaseDate").toText(); date.contains(QLatin1Char('-'))) {
        candidates << beforeDash(date);
    }
    candidates << item.value(u"year").toText() << item.value(u"added").toText();
    if (CatalogField seasons = item.find(u"seasons"); seasons && seasons->isJson()) {
        const QJsonValue list = seasons->toJson();
        // Only the first season counts. If that element is not an object or has no air_date, the
        // candidate is an empty text, which the year check rejects.
        if (list.isArray() && !list.toArray().isEmpty()) {
            candidates << beforeDash(list.toArray().first().toObject().value(QLatin1String("air_date")).toString());
        }
    }
    if (CatalogField info = item.find(u"info"); info && info->isJson()) {
        candidates << beforeDash(info->toJson().toObject().value(QLatin1String("releaseDate")).toString());
    }
    for (const QString& candidate : candidates) {
        if (isPlausibleYear(candidate, today)) {
            return candidate;
        }
    }
    return {};
}

QString lockSectionOfTab(int tab) {
    // Tab 0 falls to "movie" here but to "live" in contentTypeOfTab, so the two results can't be
    // derived from each other.
    return tab == 1 ? QStringLiteral("live") : tab == 3 ? QStringLiteral("series") : QStringLiteral("movie");
}

QString contentTypeOfTab(int tab) {
    return tab == 2 ? QStringLiteral("vod") : tab == 3 ? QStringLiteral("series") : QStringLiteral("live");
}

QString startupOverlayTitle(const QString& activeName, int storedPlaylists) {
    const QString name = activeName.trimmed();
    if (storedPlaylists <= 1 || name.isEmpty()) {
        return {};
    }
    // The folded text serves the comparison only: case, spaces, underscores, dots and hyphens are
    // ignored in it, while the title returned keeps the user's own spelling.
    QString folded = name.toLower();
    folded.remove(QRegularExpression(QStringLiteral("[\\s_.\\-]")));
    return folded == QLatin1String("kestrivio") ? QString() : name;
}

} // namespace kvio
