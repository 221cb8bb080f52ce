#pragma once

#include "catalog/catalog_row.h"
#include "catalog/provider_action_source.h"
#include "core/async_state.h"
#include "core/shared_task.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>

#include <map>
#include <optional>

namespace kvio {

class BulkLists;
class CatalogContext;
class CatalogDiskCache;
class CatalogLoadReports;
class CategoryIndexes;
class LiveCategoryCache;
class ProviderActionCache;

// A list answer with the bytes it came in (written as the list file when the
// answer turns out to be the whole live list).
struct ListWithBytes {
    RowList rows;
    QByteArray bytes;
};

// True when a category answer is the whole live list: a provider that ignores
// "category_id". liveCategoryCount is the number of cached live categories,
// liveListLength the length of the bulk live list in memory.
bool ignoresCategoryFilter(const RowVector& rows, const QSet<QString>& distinctIds, const QString& categoryId,
                           int liveCategoryCount, qsizetype liveListLength);
bool rowInCategory(const CatalogRow& row, const QString& categoryId);

// The channels of one live category, from the per-category cache, the live
// list's index, the disk or a filtered request, whichever answers first; and
// the items of a category of any list type.
class LiveCategoryLoads {
public:
    LiveCategoryLoads(const CatalogContext& context, ProviderActionCache& actions, CatalogLoadReports& reports,
                      CatalogDiskCache& disk, BulkLists& lists, LiveCategoryCache& liveCache, CategoryIndexes& indexes);

    static constexpr int kRaceLimitMs = 20000;
    static constexpr int kDiskGraceMs = 1500;

    QCoro::Task<RowList> loadLiveCategoryChannels(QString categoryId);
    QCoro::Task<RowList> loadCategoryItems(QString categoryId, QString type);
    QCoro::Task<RowList> fetchLiveCategoryShared(QString categoryId);
    QCoro::Task<ListWithBytes> fetchListWithBytes(QString action, ProviderParams params);

    // None while undetermined; never goes back to undetermined.
    std::optional<bool> categoryFilterHonoured() const { return m_categoryFilterHonoured; }

private:
    struct Race;
    QCoro::Task<RowList> raceLiveCategory(QString categoryId);
    static QCoro::Task<> raceDisk(std::shared_ptr<Race> race);
    static QCoro::Task<> raceNetwork(std::shared_ptr<Race> race);
    QCoro::Task<RowList> fetchLiveCategoryGate(QString categoryId, bool first);
    QCoro::Task<RowList> fetchLiveCategory(QString categoryId);
    int liveCategoryCount() const;

    const CatalogContext& m_context;
    ProviderActionCache& m_actions;
    CatalogLoadReports& m_reports;
    CatalogDiskCache& m_disk;
    BulkLists& m_lists;
    LiveCategoryCache& m_liveCache;
    CategoryIndexes& m_indexes;
    std::map<QString, SharedTask<RowList>> m_categoryLoads;
    std::optional<bool> m_categoryFilterHonoured;
    AsyncStatePtr<void> m_firstCategoryFetch;
};

} // namespace kvio
