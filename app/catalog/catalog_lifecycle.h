#pragma once

#include "core/clock.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <Qt>

#include <memory>

namespace kvio {

class BulkLists;
class CatalogContext;
class CatalogDiskCache;
class CatalogLoadReports;
class GuideTables;
class LiveCategoryCache;
class ProviderActionCache;

struct CacheFreshness {
    bool hasCategories = false;
    bool hasRows = false;
    bool isStale = false;
    bool isFresh() const { return hasCategories && hasRows && !isStale; }
};

// The repository's life: the start from disk, the upkeep timers (categories
// save, info prune, the 15-minute refresh check), pause and resume, and the
// end that lets go of what it holds.
class CatalogLifecycle {
public:
    // Disposing ends what the other parts hold, so it comes after them all.
    CatalogLifecycle(CatalogContext& context, ProviderActionCache& actions, CatalogLoadReports& reports,
                     CatalogDiskCache& disk, BulkLists& lists, LiveCategoryCache& liveCache, GuideTables& guide);
    ~CatalogLifecycle();

    // Reads the folder, then starts the upkeep timers.
    QCoro::Task<> beginCatalogUpkeep();
    QCoro::Task<> startCatalogRepository();
    QCoro::Task<CacheFreshness> checkCatalogCache();
    QCoro::Task<> saveUserBehavior();
    // Pause saves the categories and the behaviour file; resume only reports.
    void handleApplicationState(Qt::ApplicationState state);
    bool upkeepRunning() const { return m_categoriesSaveTimer != nullptr; }
    bool isDisposed() const;
    void dispose();

private:
    void startUpkeepTimers();
    QCoro::Task<> autoRefreshTick();
    QCoro::Task<> readBehaviourFile();
    void writeBehaviourFile();

    CatalogContext& m_context;
    ProviderActionCache& m_actions;
    CatalogLoadReports& m_reports;
    CatalogDiskCache& m_disk;
    BulkLists& m_lists;
    LiveCategoryCache& m_liveCache;
    GuideTables& m_guide;
    std::unique_ptr<ClockTimer> m_autoRefreshTimer;
    std::unique_ptr<ClockTimer> m_categoriesSaveTimer;
    std::unique_ptr<ClockTimer> m_infoPruneTimer;
    QMetaObject::Connection m_lifecycleListener;
    bool m_autoRefreshRunning = false;
};

} // namespace kvio
