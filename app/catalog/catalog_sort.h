#pragma once

#include "catalog/catalog_row.h"
#include "core/printable.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QSet>

#include <functional>
#include <memory>
#include <vector>

namespace kvio {

enum class CatalogSort { az, za, provider, rating, recent, year };

// Lists longer than this are sorted off the UI thread.
constexpr int kBackgroundSortThreshold = 5000;

QString titleSortKey(const QString& title);
// One key per row; NaN stands for a missing key.
std::vector<double> numericSortKeys(const RowVector& rows, CatalogSort mode);
QList<int> sortOrder(const RowVector& rows, CatalogSort mode);
RowList sortList(const RowList& list, CatalogSort mode);
// Past the threshold the worker reads the rows itself, so the loop makes no
// pass over them; memos wait meanwhile (see RowReadsInWorker).
QCoro::Task<QList<int>> sortOrderInBackground(RowList list, CatalogSort mode);

// The sorted views of one list, per mode. Copies share one cache; a background
// sort that ends after the cache moved to another list is dropped.
class SortedViewCache {
public:
    SortedViewCache();
    bool isPending(CatalogSort mode) const;
    RowList list() const;

private:
    friend RowList sortedView(SortedViewCache&, const RowList&, CatalogSort, std::function<void()>);
    friend void seedSortedView(SortedViewCache&, const RowList&, CatalogSort, RowList);
    struct State {
        RowList list;
        QMap<CatalogSort, RowList> results;
        QSet<CatalogSort> pending;
    };
    std::shared_ptr<State> m_state;
};

// The sorted list, or null while a background sort runs (onReady follows when
// its result is in the cache).
RowList sortedView(SortedViewCache& cache, const RowList& list, CatalogSort mode, std::function<void()> onReady = {});
void seedSortedView(SortedViewCache& cache, const RowList& list, CatalogSort mode, RowList sorted);

// The sort mode chosen per category, for the current catalogue scope.
void setCurrentCatalogScope(const QString& scope);
QString currentCatalogScope();
void resetSortModesOnScopeChange();
CatalogSort sortModeFor(const QString& categoryKey);
void setSortModeFor(const QString& categoryKey, CatalogSort mode);

} // namespace kvio

KVIO_ENUM_NAMES(kvio::CatalogSort, az, za, provider, rating, recent, year)
