/*
 * Combines the catalog's load states and the shelves' state into one phase map with a "home"
 * entry, and times how the Home rows settle during start-up. Signals from both sources lead to
 * refreshHomeLoadState, which publishes changed phases and then checks the milestones. Row
 * milestones need a scope from setHomeFeedScope, which also ties the tracker to the current
 * start-up epoch. The cold start event follows once the rows have settled and recordStartupClosed
 * has run, in either order; sending it stops the load clock.
 */
#include "screens/home/home_load_tracker.h"

#include "catalog/catalog_decoding.h"
#include "catalog/catalog_repository.h"
#include "catalog/catalog_scope.h"
#include "core/detached.h"
#include "core/event_logger.h"
#include "screens/home/home_shelves_controller.h"
#include "ui_kit/kit_keys.h"

namespace kvio {

namespace {

const QString kHome = QStringLiteral("home");
const QString kCategories = QStringLiteral("categories");

// Hands the shelves' settled answer to a Home wait.
QCoro::Task<> forwardSettled(QPointer<HomeShelvesController> shelves, QString scope, bool requireSeries,
                             AsyncStatePtr<QString> wait) {
    // Without shelves the wait ends as superseded. The arguments are held by value, since this
    // coroutine can outlast the call that started it.
    const bool settled = shelves ? co_await shelves->whenHomeRowsSettled(scope, requireSeries) : false;
    wait->setValue(settled ? home_wait::kUsable : home_wait::kSuperseded);
}

} // namespace

HomeLoadTracker::HomeLoadTracker(CatalogRepository* catalog, HomeShelvesController* shelves, bool homeIsStartPage,
                                 RequestCounts requestCounts, QObject* parent, Clock* clock)
    : QObject(parent), m_catalog(catalog), m_shelves(shelves), m_homeIsStartPage(homeIsStartPage),
      m_requestCounts(std::move(requestCounts)), m_clock(clock ? clock : &appClock()) {
    if (catalog) {
        m_catalogListener =
            connect(catalog, &CatalogRepository::loadStateChanged, this, [this] { refreshHomeLoadState(); });
    }
    if (shelves) {
        m_shelvesListener =
            connect(shelves, &HomeShelvesController::valueChanged, this, [this] { refreshHomeLoadState(); });
    }
    // Fills m_phases at once, so phases() has a "home" entry before either source signals.
    refreshHomeLoadState();
}

HomeLoadTracker::~HomeLoadTracker() {
    dispose();
}

bool HomeLoadTracker::seriesRequired() const {
    // In low memory mode or a full load, rowsSettled does not wait for series.
    return m_homeIsStartPage && !m_fullLoad && !lowMemoryMode();
}

bool HomeLoadTracker::rowsSettled() const {
    if (!m_shelves) {
        return false;
    }
    const HomeRows& rows = m_shelves->value();
    return !rows.featured.isLoading() && !rows.movies.isLoading() && (!seriesRequired() || !rows.series.isLoading());
}

bool HomeLoadTracker::rowsBelongToScope() const {
    return m_scope && m_shelves && m_shelves->value().scope == *m_scope;
}

QString HomeLoadTracker::homePhase() const {
    const QString categories = m_catalog ? m_catalog->loadState().value(kCategories, QStringLiteral("pending"))
                                         : QStringLiteral("pending");
    // Unless Home is the start page and no full load is set, "home" mirrors the categories phase;
    // it also does so until categories are "ready".
    if (categories != QLatin1String("ready") || !(m_homeIsStartPage && !m_fullLoad)) {
        return categories;
    }
    if (!rowsBelongToScope()) {
        return QStringLiteral("loading");
    }
    const HomeRows& rows = m_shelves->value();
    // Movies that failed but still hold items, or a filled featured shelf, keep the phase from
    // being "failed"; series have no say here.
    if (rows.movies.state == ShelfState::error && !rows.movies.hasItems() && !rows.featured.hasItems()) {
        return QStringLiteral("failed");
    }
    return rowsSettled() ? QStringLiteral("ready") : QStringLiteral("loading");
}

void HomeLoadTracker::refreshHomeLoadState() {
    if (m_disposed) {
        return;
    }
    QMap<QString, QString> next = m_catalog ? m_catalog->loadState() : QMap<QString, QString>{};
    next.insert(kHome, homePhase());
    if (next != m_phases) {
        m_phases = next;
        emit phasesChanged(m_phases);
    }
    // Runs even when no phase changed: featured can settle while movies load, which leaves "home"
    // at "loading" but still needs its milestone.
    evaluateHomeMilestones();
}

void HomeLoadTracker::setHomeFeedScope(const QString& scope) {
    m_scope = scope;
    // Once the epoch moves on from this value, timelineIsOurs is false and no row milestones are
    // recorded until a scope is set again.
    m_runGeneration = currentStartupEpoch();
    refreshHomeLoadState();
}

void HomeLoadTracker::setHomeFullLoad(bool fullLoad) {
    if (fullLoad != m_fullLoad) {
        m_fullLoad = fullLoad;
        refreshHomeLoadState();
    }
}

bool HomeLoadTracker::isHomeWaitSatisfied(const QString& outcome) {
    // A wait that ran into the 60 s cap counts as satisfied too; superseded and disposed ones do
    // not.
    return outcome == home_wait::kUsable || outcome == home_wait::kCap || outcome == home_wait::kLiveReady;
}

QCoro::Task<QString> HomeLoadTracker::waitForHomeUsable(QString scope) {
    if (!m_homeIsStartPage) {
        setHomeFeedScope(scope);
        co_return home_wait::kLiveReady;
    }
    // The tracker may be destroyed while the coroutine is suspended, so this pointer is checked
    // before members are used after co_await.
    QPointer self(this);
    if (m_pendingWait) {
        m_pendingWait->setValue(home_wait::kSuperseded);
    }
    setHomeFeedScope(scope);
    const AsyncStatePtr<QString> wait = makeAsyncState<QString>();
    m_pendingWait = wait;
    std::unique_ptr<ClockTimer> cap = m_clock->after(kHomeWaitCap, [wait] { wait->setValue(home_wait::kCap); });
    startQuietly(forwardSettled(m_shelves, scope, seriesRequired(), wait));
    const QString outcome = co_await awaitState(wait);
    cap.reset();
    // A newer call may have stored its own wait here; clearing without the comparison would cut
    // that one off from endHomeWait and dispose.
    if (self && m_pendingWait == wait) {
        m_pendingWait.reset();
    }
    co_return outcome;
}

void HomeLoadTracker::endHomeWait(const QString& outcome) {
    if (m_pendingWait) {
        m_pendingWait->setValue(outcome);
    }
}

void HomeLoadTracker::recordStartupClosed(const QString& reason) {
    if (m_closedBy) {
        return;
    }
    m_closedBy = reason;
    recordStartupMilestone(QStringLiteral("startup_closed"), m_runGeneration);
    // The rows may have settled earlier with no further signal to come, so the report has to be
    // tried from here as well.
    evaluateHomeMilestones();
}

bool HomeLoadTracker::timelineIsOurs() const {
    return catalogLoadClockRunning() && m_runGeneration && *m_runGeneration == currentStartupEpoch();
}

void HomeLoadTracker::evaluateHomeMilestones() {
    if (m_disposed || !timelineIsOurs() || !rowsBelongToScope()) {
        return;
    }
    const HomeRows& rows = m_shelves->value();
    const std::pair<QString, const HomeShelf*> named[] = {
        {QStringLiteral("featured"), &rows.featured},
        {QStringLiteral("movies"), &rows.movies},
        {QStringLiteral("series"), &rows.series}};
    for (const auto& [name, shelf] : named) {
        if (!shelf->isLoading() && !m_settledRows.contains(name)) {
            m_settledRows.insert(name);
            recordStartupMilestone(name + QStringLiteral("_settled"), m_runGeneration);
        }
    }
    if (!rowsSettled()) {
        return;
    }
    recordStartupMilestone(QStringLiteral("home_usable"), m_runGeneration);
    if (m_closedBy && !m_reportScheduled) {
        m_reportScheduled = true;
        // Waiting for a frame lets the time include drawing the rows; the flag stops further
        // signals from scheduling a second report.
        afterFrame(this, [this] { reportHomeColdStart(); });
    }
}

void HomeLoadTracker::reportHomeColdStart() {
    // Checked again because the tracker can be disposed of, or a new epoch begin, before the frame
    // arrives.
    if (m_disposed || !timelineIsOurs()) {
        return;
    }
    recordStartupMilestone(QStringLiteral("home_first_usable_frame"), m_runGeneration);
    const QMap<QString, qint64> times = startupMilestoneTimes();
    // A milestone with no recorded time is reported as -1, which tells it apart from 0 ms.
    const auto ms = [&times](const char* name) -> qint64 { return times.value(QLatin1String(name), -1); };
    QString featured = QStringLiteral("none");
    if (m_shelves && m_shelves->value().featured.hasItems()) {
        featured = m_shelves->value().featuredIsCurated ? QStringLiteral("curated") : QStringLiteral("stand_in");
    }
    const auto requests = [this](const QString& action) { return m_requestCounts ? m_requestCounts(action) : 0; };
    logEvent(QStringLiteral("ui"), QStringLiteral("home_cold_start"),
             {{QStringLiteral("ms_categories"), ms("categories_ready")},
              {QStringLiteral("ms_live"), ms("live_ready")},
              {QStringLiteral("ms_vod"), ms("vod_list")},
              {QStringLiteral("ms_series"), ms("series_list")},
              {QStringLiteral("ms_usable"), ms("home_first_usable_frame")},
              {QStringLiteral("closed_by"), m_closedBy.value_or(QStringLiteral("none"))},
              {QStringLiteral("featured"), featured},
              {QStringLiteral("cold"), true},
              {QStringLiteral("vod_requests"), requests(catalog_actions::kVodStreams)},
              {QStringLiteral("series_requests"), requests(catalog_actions::kSeries)}});
    stopCatalogLoadClock();
}

void HomeLoadTracker::dispose() {
    if (m_disposed) {
        return;
    }
    m_disposed = true;
    disconnect(m_catalogListener);
    disconnect(m_shelvesListener);
    if (m_pendingWait) {
        m_pendingWait->setValue(home_wait::kDisposed);
        m_pendingWait.reset();
    }
    // A newer run's clock must keep going, so it is stopped here only while the epoch is still
    // this tracker's.
    if (m_runGeneration && *m_runGeneration == currentStartupEpoch()) {
        stopCatalogLoadClock();
    }
    m_phases.clear();
}

} // namespace kvio

#include "moc_home_load_tracker.cpp"
