#pragma once

#include "catalog/catalog_hooks.h"
#include "core/async_state.h"
#include "core/printable.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace kvio {

class BulkLists;
class CatalogContext;
class CatalogDiskCache;
class CatalogLoadReports;
class LiveCategoryCache;
class LiveCategoryLoads;
class ProviderActionCache;

// What the live section can show after its preparation.
enum class LivePrep { ready, cached, failed };
// What the main screen does with the catalogue when the app resumes.
enum class ResumePlan { none, silent, startup };

// The first load of the catalogue and its refreshes: categories and the first
// live rows first, the large lists after; stale lists refreshed in the
// background, never downloading while something plays unless the user asked
// for a refresh.
class CatalogRefresher final : public CatalogRefreshHook {
public:
    CatalogRefresher(const CatalogContext& context, ProviderActionCache& actions, CatalogLoadReports& reports,
                     CatalogDiskCache& disk, BulkLists& lists, LiveCategoryCache& liveCache,
                     LiveCategoryLoads& liveLoads);

    static constexpr int kLiveBudgetMs = 20000;
    static constexpr int kPlaybackWaitStepMs = 2000;
    static constexpr int kPlaybackWaitLimitMs = 1800 * 1000;

    // Predicates.
    bool listNeedsRefresh(const QString& action) const;
    bool liveListsStale() const;
    bool firstCategoryRowsFresh() const;
    bool vodListsNeedRefresh() const;
    bool isLiveCategoryLocked(const QString& categoryId) const;
    bool hasCachedLiveRows(const QString& categoryId) const;
    bool isPlaybackActive() const;

    // Operations.
    QCoro::Task<> initLiveDataFromCache();
    QCoro::Task<LivePrep> prepareLiveSection(bool refreshCategories = true);
    // A user's retry: no earlier failure holds the bulk lists back; a ready
    // result refreshes the stale lists behind it.
    QCoro::Task<LivePrep> retryLivePreparation();
    QCoro::Task<> refreshLiveCategories();
    QCoro::Task<> refreshVodSeriesCategories();
    QCoro::Task<> refreshAllLists(bool onlyStale = false);
    QCoro::Task<> refreshInBackground();
    QCoro::Task<bool> refreshCatalogManually();
    QCoro::Task<> waitWhilePlaying();
    void noteSearchDataReady() const;
    bool initialized() const { return m_initialized; }
    bool refreshRunning() const { return m_runningRefresh != nullptr; }

    // CatalogRefreshHook: what the repository's 15-minute check calls.
    QCoro::Task<> refreshCatalogInBackground() override;
    QCoro::Task<bool> liveListsNeedRefresh() override;

private:
    QCoro::Task<> loadMoviesAndSeries();
    QCoro::Task<> refreshCategoryAnswer(QString action);
    QCoro::Task<> bulkFetch(QString action, bool onlyStale, bool* anyOk, std::exception_ptr* error);
    QCoro::Task<> runBulkRefresh(bool onlyStale, AsyncStatePtr<void> done);
    QCoro::Task<> bulkRefresh(bool onlyStale);
    QCoro::Task<> bulkStep(QString action, bool onlyStale, bool* anyOk, std::exception_ptr* error);

    const CatalogContext& m_context;
    ProviderActionCache& m_actions;
    CatalogLoadReports& m_reports;
    CatalogDiskCache& m_disk;
    BulkLists& m_lists;
    LiveCategoryCache& m_liveCache;
    LiveCategoryLoads& m_liveLoads;
    bool m_initialized = false;
    AsyncStatePtr<void> m_runningRefresh;
    bool m_runningRefreshOnlyStale = false;
    // Manual refreshes running: while there is one, nothing waits for playback to end.
    int m_manualRefreshes = 0;
};

} // namespace kvio

KVIO_ENUM_NAMES(kvio::LivePrep, ready, cached, failed)
KVIO_ENUM_NAMES(kvio::ResumePlan, none, silent, startup)
