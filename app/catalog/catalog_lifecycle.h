#pragma once

#include "core/clock.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <Qt>

#include <memory>

namespace kvio {

class CatalogRepository;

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
    explicit CatalogLifecycle(CatalogRepository& repo);

    // Reads the folder, then starts the upkeep timers.
    QCoro::Task<> beginCatalogUpkeep();
    QCoro::Task<> startCatalogRepository();
    QCoro::Task<CacheFreshness> checkCatalogCache();
    QCoro::Task<> saveUserBehavior();
    // Pause saves the categories and the behaviour file; resume only reports.
    void handleApplicationState(Qt::ApplicationState state);
    bool upkeepRunning() const { return m_categoriesSaveTimer != nullptr; }
    bool isDisposed() const { return m_disposed; }
    void dispose();

private:
    void startUpkeepTimers();
    QCoro::Task<> autoRefreshTick();
    QCoro::Task<> readBehaviourFile();
    void writeBehaviourFile();

    CatalogRepository& m_repo;
    std::unique_ptr<ClockTimer> m_autoRefreshTimer;
    std::unique_ptr<ClockTimer> m_categoriesSaveTimer;
    std::unique_ptr<ClockTimer> m_infoPruneTimer;
    QMetaObject::Connection m_lifecycleListener;
    bool m_autoRefreshRunning = false;
    bool m_disposed = false;
};

} // namespace kvio
