#pragma once

#include "catalog/catalog_row.h"

#include <QDate>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace kvio {

// Rows of the main screen's tab lists and category content: string-keyed maps.
using UiRow = QVariantMap;
using UiRows = QList<UiRow>;

// A row's member as text; empty when the row has none.
inline QString rowText(const UiRow& row, const char* key) {
    return row.value(QLatin1String(key)).toString();
}

namespace main_tabs {
inline const QString kHome = QStringLiteral("Home");
inline const QString kLives = QStringLiteral("Lives");
inline const QString kMovies = QStringLiteral("Movies");
inline const QString kSeries = QStringLiteral("Series");
// The id of each tab by its number.
const QStringList& tabIds();
} // namespace main_tabs

// The favourites pseudo category of a content type ("live", "vod", "series").
UiRow favoritesCategoryRow(const QString& contentType);
// The favourites row and then one row per provider category (elements that
// are not rows are skipped).
UiRows categoryRowsOf(const QString& contentType, const RowList& categories);
// "Home" empty; the three others headed by their favourites row.
QMap<QString, UiRows> buildTabCategories(const RowList& live, const RowList& vod, const RowList& series);

// The live stream address of an id; may throw when none can be built.
using LiveAddress = std::function<QString(const QString& streamId)>;
// Category items shaped as content rows of a content type; any other type
// keeps the items as they are.
UiRows shapeCategoryContent(const RowList& items, const QString& contentType, const LiveAddress& liveAddress);
// Channel rows for the players, with the catch-up keys when the provider sent them.
UiRows liveChannelRows(const RowList& items, const LiveAddress& liveAddress);

// The release year of a series item, "" when no candidate is a plausible year.
QString releaseYearOf(const CatalogRow& item, const QDate& today);

// The section of the parental lock and the content type of a tab.
QString lockSectionOfTab(int tab);
QString contentTypeOfTab(int tab);

// The playlist title the start-up overlay shows, "" for none: the active
// playlist's trimmed name when several are stored and it is not the product's own.
QString startupOverlayTitle(const QString& activeName, int storedPlaylists);

} // namespace kvio
