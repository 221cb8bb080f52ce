#pragma once

#include "catalog/catalog_row.h"
#include "catalog/category_indexes.h"
#include "core/async_state.h"
#include "core/clock.h"
#include "core/shared_task.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QString>

#include <functional>
#include <map>
#include <optional>

namespace kvio {

class CatalogContext;
class CatalogDiskCache;
class CatalogLoadReports;
class LiveCategoryCache;
class ProviderActionCache;

// The three bulk lists (live, movies, series) in memory: each loaded from its
// file or else from the provider, one load of a list at a time, with the time
// of its last good fetch and a back-off after failures.
class BulkLists {
public:
    // The disk cache and the live category cache are built after this part
    // (each of them uses it too): it only keeps them until they are called.
    BulkLists(const CatalogContext& context, ProviderActionCache& actions, CatalogLoadReports& reports,
              CatalogDiskCache& disk, LiveCategoryCache& liveCache, CategoryIndexes& indexes);

    QCoro::Task<> ensureBulkList(QString action);
    QCoro::Task<> fetchBulkList(QString action, bool force);
    // index: the list's category index, when a worker built it before the list was shared.
    void setBulkList(const QString& action, RowList rows, std::optional<QDateTime> fetchedAt = {},
                     CategoryIndexPtr index = {});
    QCoro::Task<> ensureListForType(QString type);
    RowList listForType(const QString& type) const;
    RowList listFor(const QString& action) const;
    bool isListFresh(const QString& action) const;
    bool hasListData(const QString& action) const;
    bool isLiveDataStale() const;
    Millis catalogRefreshInterval() const;
    QCoro::Task<> markListSaved(QString action);
    void noteBulkFailure(const QString& action);
    bool isBulkBackedOff(const QString& action) const;
    std::optional<QDateTime> lastLiveStreamsFetchTime() const;
    std::optional<QDateTime> listFetchStamp(const QString& action) const;
    const QHash<QString, QDateTime>& listFetchStamps() const { return m_listFetchStamps; }
    void setListFetchStamp(const QString& action, const QDateTime& time) { m_listFetchStamps.insert(action, time); }
    // True when the list had a fetch time.
    bool forgetListFetchStamp(const QString& action) { return m_listFetchStamps.remove(action) > 0; }
    QDateTime liveListTime() const { return m_liveListTime; }
    void clearBulkBackoff() { m_bulkBackoff.clear(); }
    void stripStreamUrls(const RowList& rows) const;
    void clearCachedStreamUrls();
    // Empties the lists in memory.
    void releaseLists();
    // Runs step in place of the list's running load, after it; loads of the
    // list that start meanwhile wait for step.
    QCoro::Task<> takeOverListLoad(const QString& action, std::function<QCoro::Task<>()> step) {
        return m_listLoads[action].takeOver(std::move(step));
    }
    int listRequestCount(const QString& key) const { return m_listRequestCounts.value(key); }

private:
    struct Backoff {
        QDateTime at;
        int count = 0;
    };

    QCoro::Task<> loadBulkListTiers(QString action);
    // True, with the action's body bytes dropped, once the repository is disposed.
    bool droppedWhenDisposed(const QString& action);
    void noteListReady(const QString& action);

    const CatalogContext& m_context;
    ProviderActionCache& m_actions;
    CatalogLoadReports& m_reports;
    CatalogDiskCache& m_disk;
    LiveCategoryCache& m_liveCache;
    CategoryIndexes& m_indexes;
    RowList m_liveStreams;
    RowList m_vodStreams;
    RowList m_seriesList;
    QHash<QString, QDateTime> m_listFetchStamps;
    QDateTime m_liveListTime;
    std::map<QString, SharedTask<void>> m_listLoads;
    QHash<QString, Backoff> m_bulkBackoff;
    AsyncStatePtr<void> m_firstVodLoad;
    QHash<QString, int> m_listRequestCounts;
};

} // namespace kvio
