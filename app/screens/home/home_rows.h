#pragma once

#include "catalog/catalog_row.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <optional>

namespace kvio {

class ParentalStore;

// One card of a Home row: a movie or series item built from a catalogue row,
// a matched curated entry, or a watch-history entry.
using HomeItem = QJsonObject;
using HomeItems = QList<HomeItem>;

enum class ShelfState { loading, ready, empty, error };

// One Home row. Only a ready row carries items; a stale row shows the items
// of an earlier load because the latest reload failed (reason says why).
struct HomeShelf {
    ShelfState state = ShelfState::loading;
    HomeItems items;
    std::optional<QString> reason;
    bool stale = false;

    bool hasItems() const { return state == ShelfState::ready && !items.isEmpty(); }
    bool isLoading() const { return state == ShelfState::loading; }
    bool operator==(const HomeShelf& other) const = default;

    static HomeShelf loadingRow() { return {}; }
    static HomeShelf errorRow(QString reason) { return {ShelfState::error, {}, std::move(reason), false}; }
    static HomeShelf readyRow(HomeItems items) { return {ShelfState::ready, std::move(items), std::nullopt, false}; }
};

// A ready row for a non-empty list, else an empty row.
HomeShelf shelfFromItems(HomeItems items);

// The four rows of the Home tab for one catalogue scope.
struct HomeRows {
    QString scope;
    HomeShelf featured;
    HomeShelf continueWatching;
    HomeShelf movies;
    HomeShelf series;
    bool featuredIsCurated = false;

    bool operator==(const HomeRows& other) const = default;
};

// The merge of one new row over the current one; none when nothing changes
// (or, with keepOnError, when a failure must not touch a row that has items).
std::optional<HomeShelf> mergeShelf(const std::optional<HomeShelf>& fresh, const HomeShelf& current,
                                    bool keepOnError);

// Readers of catalogue rows and item maps shared by the Home rows.
// A JSON scalar as text (numbers without a fraction as integers); "" for
// anything else.
QString homeValueText(const QJsonValue& value);
// A row's field as JSON; null when the row does not have it.
QJsonValue rowField(const CatalogRow& row, QStringView key);
// A row's field as text ("" when absent).
QString rowFieldText(const CatalogRow& row, QStringView key);
// The first of the keys that holds something other than null or "".
std::optional<QJsonValue> firstPresentField(const CatalogRow& row, std::initializer_list<const char*> keys);
// The item's "category_id" as text ("" when absent).
QString homeItemCategory(const HomeItem& item);

// What every Home movie or series item of a catalogue row holds: type, ids,
// title, name, artwork and the movie's container or the series' release date.
HomeItem homeItemBase(bool series, const CatalogRow& row, const QString& title, const QString& image);

// Home movie and series items of catalogue rows.
HomeItem homeMovieItem(const CatalogRow& row);
HomeItem homeSeriesItem(const CatalogRow& row);

constexpr int kLatestRowLimit = 20;
// The newest 20 rows of a catalogue list (kind "movie" or "series") as Home
// items, in one pass over the list without sorting it.
HomeItems pickLatestItems(const RowList& list, const QString& kind);
// The same, remembered process-wide per kind while the list stays the same.
HomeItems latestItemsOf(const RowList& list, const QString& kind);
// Lists up to this many rows are read by latestItemsInWorker on the caller.
constexpr int kLatestRowsOnCaller = 5000;
// latestItemsOf with the pass over a longer list in a worker, so a list of
// 300,000 rows does not hold keys and paints up; the same items.
QCoro::Task<HomeItems> latestItemsInWorker(RowList list, QString kind);
// Forgets the remembered rows (a test starting a new run).
void resetLatestRowMemo();

// "type:id" of an item; the id is the first usable stream_id or id (a
// series' series_id, else serie_id, comes first).
QString homeItemKey(const HomeItem& item);

// The kind of an item for the parental locks: "series", "live" or "movie".
QString parentalKindOf(const HomeItem& item);

// A row as the parental locks let it be seen: items of locked categories left
// out (a row left without items becomes empty). Unchanged without a PIN,
// during the unlock grace, without a scope or without items.
HomeShelf homeParentalView(const HomeShelf& shelf, const ParentalStore& parental, const QString& scope);

// Row ids in page order: "hero", "cw", "movies", "series".
const QStringList& homeRowIds();
// The parental view of a row by id.
HomeShelf homeRowView(const HomeRows& rows, const QString& id, const ParentalStore& parental, const QString& scope);
// The row ids that are shown, and those that take the focus.
QStringList shownHomeRows(const HomeRows& rows, const ParentalStore& parental, const QString& scope);
QStringList focusableHomeRows(const HomeRows& rows, const ParentalStore& parental, const QString& scope);
HomeItems visibleFeaturedItems(const HomeRows& rows, const ParentalStore& parental, const QString& scope);

} // namespace kvio
