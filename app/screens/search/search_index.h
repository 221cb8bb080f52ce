#pragma once

#include "catalog/catalog_row.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

namespace kvio {

// Sections above this size are folded and queried on a worker.
constexpr int kSearchIndexWorkerThreshold = 5000;
// Display names read per turn of the loop while a big section is indexed.
constexpr int kSearchNameSlice = 8000;

// One folded name per item of the list it was built from, in the same order:
// a position here is the item's position there.
struct SearchIndex {
    QStringList names;
};

// The first of "name", "title", "stream_name" whose text is neither blank nor
// "null", trimmed; "" for a non-map or when none has one.
QString itemDisplayName(const CatalogRow* item);
// Lower case, accents folded, every run of other characters one space; no
// space at either end.
QString foldSearchText(const QString& text);
// On the calling thread; clean passes display names through cleanTitle first.
SearchIndex buildSearchIndex(const RowList& items, bool clean);
// buildSearchIndex for up to 5,000 items; above that the display names are
// read here, 8,000 per turn of the loop, and a worker cleans and folds them.
QCoro::Task<SearchIndex> prepareSearchIndex(RowList items, bool clean);
// Positions whose name holds every word of the query: names that start with
// the first word first, then the others, each in index order.
QList<int> searchIndexQuery(const SearchIndex& index, const QString& query);
// The items at the positions searchIndexQuery gives; index was built from items.
RowVector searchIndexResults(const SearchIndex& index, const RowList& items, const QString& query);
// searchIndexResults on the calling thread for up to 5,000 names, on a worker
// above that (the index and the list are only read there).
QCoro::Task<RowVector> querySearchIndex(SearchIndex index, RowList items, QString query);

} // namespace kvio
