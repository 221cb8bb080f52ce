#include "catalog/catalog_refresher.h"

#include "catalog/catalog_failure_of.h"
#include "catalog/catalog_log.h"
#include "catalog/catalog_repository.h"
#include "catalog/catalog_scope.h"
#include "core/clock.h"
#include "core/detached.h"
#include "core/parental_store.h"
#include "core/with_timeout.h"

#include <QPointer>

#include <algorithm>
#include <cstdlib>

namespace kvio {

namespace a = catalog_actions;
using catalog_log::debugLine;
using catalog_log::safeErrorText;
using catalog_log::typeNameOf;

namespace {

constexpr qint64 kMinuteMs = 60LL * 1000;
constexpr qint64 kRecentEntryMs = 120LL * 1000;

const QString kCategories = QStringLiteral("categories");
const QString kLive = QStringLiteral("live");
const QString kLoading = QStringLiteral("loading");
const QString kReady = QStringLiteral("ready");
const QString kFailed = QStringLiteral("failed");

struct BulkStep {
    QString action;
    QString stage;
    int current;
    QString message;
};

const QList<BulkStep>& bulkSteps() {
    static const QList<BulkStep> steps = {
        {a::kLiveStreams, QStringLiteral("live_streams"), 20, QStringLiteral("Loading all live streams...")},
        {a::kVodStreams, QStringLiteral("vod_streams"), 50, QStringLiteral("Loading all movies...")},
        {a::kSeries, QStringLiteral("series"), 80, QStringLiteral("Loading all series...")},
    };
    return steps;
}

// Starts the task now; its outcome waits in the state for whoever awaits it.
template <typename T> AsyncStatePtr<T> startNow(QCoro::Task<T> task) {
    auto state = makeAsyncState<T>();
    startQuietly(detail::forwardResult<T>(std::move(task), state));
    return state;
}

template <typename T> QCoro::Task<T> awaitTask(AsyncStatePtr<T> state) {
    co_return co_await awaitState(state);
}

std::exception_ptr timeoutError() {
    return std::make_exception_ptr(CatalogFailure(QStringLiteral("timeout")));
}

QCoro::Task<> nothing() {
    co_return;
}

QCoro::Task<ActionAnswer> noAnswer() {
    co_return ActionAnswer{};
}

QString flag(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

CatalogRefresher::CatalogRefresher(CatalogRepository& repo) : m_repo(repo) {}

// ---- predicates ----

bool CatalogRefresher::listNeedsRefresh(const QString& action) const {
    return !m_repo.isListFresh(action) && !m_repo.isBulkBackedOff(action);
}

bool CatalogRefresher::liveListsStale() const {
    if (!m_repo.isListFresh(a::kLiveCategories)) {
        return true;
    }
    if (m_repo.isListFresh(a::kLiveStreams)) {
        return false;
    }
    return !firstCategoryRowsFresh();
}

bool CatalogRefresher::firstCategoryRowsFresh() const {
    const auto first = m_repo.firstLiveCategoryId();
    if (!first) {
        return false;
    }
    if (isLiveCategoryLocked(*first)) {
        return true;
    }
    const CategoryChannelCache::Entry* entry = m_repo.categoryChannelCache().find(*first);
    if (!entry) {
        return false;
    }
    const qint64 age = entry->fetchedAt.msecsTo(appClock().now());
    return age >= -5 * kMinuteMs && age < m_repo.catalogRefreshInterval().count();
}

bool CatalogRefresher::vodListsNeedRefresh() const {
    return m_repo.isLiveDataStale() || !m_repo.isListFresh(a::kVodStreams) || !m_repo.isListFresh(a::kSeries);
}

bool CatalogRefresher::isLiveCategoryLocked(const QString& categoryId) const {
    try {
        return ParentalStore::instance().isLockedNow(catalogScope(), kLive, categoryId);
    } catch (...) {
        return false;
    }
}

bool CatalogRefresher::hasCachedLiveRows(const QString& categoryId) const {
    if (m_repo.categoryChannelCache().find(categoryId) || !m_repo.listFor(a::kLiveStreams)->isEmpty()) {
        return true;
    }
    return m_repo.isListOnDisk(a::kLiveStreams);
}

bool CatalogRefresher::isPlaybackActive() const {
    try {
        const PlaybackActivity* playback = m_repo.links().playback;
        return playback && playback->playbackActive();
    } catch (...) {
        return false;
    }
}

QCoro::Task<bool> CatalogRefresher::liveListsNeedRefresh() {
    co_return liveListsStale();
}

// ---- first load ----

QCoro::Task<> CatalogRefresher::initLiveDataFromCache() {
    if (m_initialized) {
        debugLine(QStringLiteral("Already initialized, skipping..."));
        co_return;
    }
    QPointer<CatalogRepository> repo(&m_repo);
    m_repo.clearBulkBackoff();
    if (!m_repo.startupEpoch() && catalogLoadClockRunning()) {
        m_repo.setStartupEpoch(currentStartupEpoch());
    }
    const auto allCategoriesCached = [&repo]() {
        for (const QString& action : {a::kLiveCategories, a::kVodCategories, a::kSeriesCategories}) {
            const auto cached = repo->cachedResponse(action);
            if (!cached || !cached->isList()) {
                return false;
            }
        }
        return true;
    };
    std::exception_ptr error;
    try {
        m_repo.emitLoadProgress(QStringLiteral("initialization"), 0, QStringLiteral("Checking cache..."));
        if (!m_repo.diskCategoriesLoaded()) {
            co_await m_repo.ensureDiskCacheLoaded();
            if (!repo) {
                co_return;
            }
        }
        m_repo.setLoadState(kCategories, kLoading);
        if (!allCategoriesCached()) {
            const AsyncStatePtr<void> live = startNow(refreshLiveCategories());
            co_await refreshVodSeriesCategories();
            try {
                co_await awaitState(live);
            } catch (...) {
                // The live categories are judged by what is cached below.
            }
            if (!repo) {
                co_return;
            }
        }
        m_repo.setLoadState(kCategories, allCategoriesCached() ? kReady : kFailed);
        m_repo.markStartupMilestone(QStringLiteral("categories_ready"));
        m_repo.emitLoadProgress(kCategories, 30, QStringLiteral("Categories loaded"));
        m_repo.signalCatalogChanged();

        m_repo.setLoadState(kLive, kLoading);
        if (!m_repo.firstLiveCategoryId()) {
            bool ready = false;
            try {
                co_await m_repo.ensureBulkList(a::kLiveStreams);
                ready = repo && !repo->listFor(a::kLiveStreams)->isEmpty();
            } catch (...) {
                ready = false;
            }
            if (!repo) {
                co_return;
            }
            m_repo.setLoadState(kLive, ready ? kReady : kFailed);
        } else {
            co_await prepareLiveSection(false);
            if (!repo) {
                co_return;
            }
        }
        m_repo.markStartupMilestone(QStringLiteral("live_ready"));
        m_repo.signalCatalogChanged();
        const auto state = m_repo.loadState();
        m_initialized = state.value(kCategories) == kReady && state.value(kLive) == kReady;
        startDetached(loadMoviesAndSeries());
        co_return;
    } catch (...) {
        error = std::current_exception();
    }
    if (!repo) {
        co_return;
    }
    const QString text = safeErrorText(error);
    debugLine(QStringLiteral("Smart initialization error: ") + text);
    for (const QString& key : {kCategories, kLive}) {
        if (m_repo.loadState().value(key) != kReady) {
            m_repo.setLoadState(key, kFailed);
        }
    }
    m_repo.emitLoadProgress(QStringLiteral("error"), 0, QStringLiteral("Error: ") + text);
    m_repo.signalCatalogChanged();
}

QCoro::Task<> CatalogRefresher::loadMoviesAndSeries() {
    QPointer<CatalogRepository> repo(&m_repo);
    if (m_repo.listFor(a::kLiveStreams)->isEmpty()) {
        co_await waitWhilePlaying();
        if (!repo) {
            co_return;
        }
        try {
            co_await m_repo.ensureBulkList(a::kLiveStreams);
        } catch (...) {
            // The live section has its own state; the other lists go on.
        }
        if (!repo) {
            co_return;
        }
        m_repo.signalCatalogChanged();
    }
    for (const auto& [action, key] : {std::pair{a::kVodStreams, QStringLiteral("vod")},
                                      std::pair{a::kSeries, QStringLiteral("series")}}) {
        co_await waitWhilePlaying();
        if (!repo || m_repo.isDisposed()) {
            co_return;
        }
        m_repo.setLoadState(key, kLoading);
        bool ok = true;
        try {
            co_await m_repo.ensureBulkList(action);
        } catch (...) {
            ok = false;
        }
        if (!repo) {
            co_return;
        }
        m_repo.setLoadState(key, ok ? kReady : kFailed);
        m_repo.signalCatalogChanged();
    }
    co_await m_repo.queueCategoriesSave();
}

QCoro::Task<LivePrep> CatalogRefresher::prepareLiveSection(bool refreshCategories) {
    QPointer<CatalogRepository> repo(&m_repo);
    if (!m_repo.diskCategoriesLoaded()) {
        co_await m_repo.ensureDiskCacheLoaded();
        if (!repo) {
            co_return LivePrep::failed;
        }
    }
    const qint64 started = appClock().elapsedMs();
    const auto elapsed = [started]() { return appClock().elapsedMs() - started; };
    // The budget bounds the waits, not the work: requests go on behind it.
    const auto remaining = [&elapsed]() { return Millis(std::max<qint64>(0, kLiveBudgetMs - elapsed())); };
    const auto liveCategoriesCached = [&repo]() {
        const auto cached = repo->cachedResponse(a::kLiveCategories);
        return cached && cached->isList();
    };
    if (refreshCategories && m_repo.loadState().value(kCategories) != kReady) {
        m_repo.setLoadState(kCategories, liveCategoriesCached() ? kReady : kLoading);
    }
    m_repo.setLoadState(kLive, kLoading);
    std::optional<CatalogFailure> failure;
    const auto record = [&failure](const std::exception_ptr& error) {
        if (!failure) {
            failure = catalogFailureOf(error);
        }
    };

    const auto c0 = m_repo.firstLiveCategoryId();
    AsyncStatePtr<RowList> firstFetch;
    if (c0 && !isLiveCategoryLocked(*c0)) {
        firstFetch = startNow(m_repo.fetchLiveCategoryShared(*c0));
    }
    if (refreshCategories) {
        try {
            co_await withTimeout<void>(refreshLiveCategories(), remaining(), timeoutError);
        } catch (...) {
            record(std::current_exception());
        }
        if (!repo) {
            co_return LivePrep::failed;
        }
        m_repo.setLoadState(kCategories, liveCategoriesCached() ? kReady : kFailed);
    }

    const auto c = m_repo.firstLiveCategoryId();
    LivePrep result = LivePrep::failed;
    if (!c) {
        result = liveCategoriesCached() ? LivePrep::ready : LivePrep::failed;
    } else if (isLiveCategoryLocked(*c)) {
        if (c != c0) {
            startQuietly(m_repo.fetchLiveCategoryShared(*c));
        }
        result = LivePrep::ready;
    } else {
        const AsyncStatePtr<RowList> fetch =
            c == c0 && firstFetch ? firstFetch : startNow(m_repo.fetchLiveCategoryShared(*c));
        RowList rows;
        try {
            rows = co_await withTimeout<RowList>(awaitTask(fetch), remaining(), timeoutError);
        } catch (...) {
            record(std::current_exception());
        }
        if (!repo) {
            co_return LivePrep::failed;
        }
        if (rows && !rows->isEmpty()) {
            result = LivePrep::ready;
            failure.reset();
        } else {
            if (!failure) {
                failure = CatalogFailure(QStringLiteral("unknown"));
            }
            result = hasCachedLiveRows(*c) ? LivePrep::cached : LivePrep::failed;
        }
    }
    if (!m_repo.isDisposed()) {
        m_repo.setLastFailureNotifier(result == LivePrep::ready
                                          ? std::nullopt
                                          : std::optional(failure.value_or(CatalogFailure(QStringLiteral("unknown")))));
        m_repo.setLoadState(kLive, result == LivePrep::failed ? kFailed : kReady);
        debugLine(QStringLiteral("result=%1 ms=%2 cat=%3%4")
                      .arg(enumName(result))
                      .arg(elapsed())
                      .arg(c.value_or(QString()),
                           failure ? QStringLiteral(" failure=") + failure->kind() : QString()));
        m_repo.signalCatalogChanged();
    }
    co_return result;
}

// ---- category refreshes ----

QCoro::Task<LivePrep> CatalogRefresher::retryLivePreparation() {
    QPointer<CatalogRepository> repo(&m_repo);
    m_repo.clearBulkBackoff();
    const LivePrep prep = co_await prepareLiveSection(true);
    if (repo && prep == LivePrep::ready) {
        startDetached(refreshInBackground());
    }
    co_return prep;
}

QCoro::Task<> CatalogRefresher::refreshLiveCategories() {
    QPointer<CatalogRepository> repo(&m_repo);
    const auto before = m_repo.firstLiveCategoryId();
    const ListWithBytes answer = co_await m_repo.fetchListWithBytes(a::kLiveCategories, {});
    if (!repo) {
        co_return;
    }
    const auto cached = m_repo.cachedResponse(a::kLiveCategories);
    if (answer.rows->isEmpty() && cached && cached->isList() && !cached->list->isEmpty()) {
        co_return;
    }
    m_repo.rememberResponse(a::kLiveCategories, DecodedCatalog{answer.rows, {}});
    const bool saved = co_await m_repo.queueCategoriesSave();
    if (!repo) {
        co_return;
    }
    if (saved) {
        co_await m_repo.markListSaved(a::kLiveCategories);
        if (!repo) {
            co_return;
        }
    }
    if (m_repo.firstLiveCategoryId() != before) {
        m_repo.seedFirstLiveCategory();
    }
}

QCoro::Task<> CatalogRefresher::refreshCategoryAnswer(QString action) {
    QPointer<CatalogRepository> repo(&m_repo);
    const ActionAnswer outcome = co_await m_repo.runLimitedRequest<ActionAnswer>(
        [repo, action]() { return repo ? repo->fetchActionOutcome(action, {}, false) : noAnswer(); });
    if (!repo || !outcome.answer.isList() || outcome.failure) {
        // A failure leaves the cache as it was: the next start asks again.
        co_return;
    }
    const auto cached = m_repo.cachedResponse(action);
    if (!outcome.answer.list->isEmpty() || !cached || !cached->isList()) {
        m_repo.rememberResponse(action, outcome.answer);
    }
}

QCoro::Task<> CatalogRefresher::refreshVodSeriesCategories() {
    const AsyncStatePtr<void> movies = startNow(refreshCategoryAnswer(a::kVodCategories));
    co_await refreshCategoryAnswer(a::kSeriesCategories);
    co_await awaitState(movies);
}

// ---- bulk refresh ----

QCoro::Task<> CatalogRefresher::waitWhilePlaying() {
    QPointer<CatalogRepository> repo(&m_repo);
    qint64 waited = 0;
    // A refresh the user asked for runs now, and so does whatever it has to come after.
    while (repo && !repo->isDisposed() && isPlaybackActive() && m_manualRefreshes == 0 &&
           waited < kPlaybackWaitLimitMs) {
        co_await appClock().sleep(Millis(kPlaybackWaitStepMs));
        waited += kPlaybackWaitStepMs;
    }
}

QCoro::Task<> CatalogRefresher::refreshAllLists(bool onlyStale) {
    QPointer<CatalogRepository> repo(&m_repo);
    if (!m_runningRefresh) {
        const AsyncStatePtr<void> done = makeAsyncState<void>();
        m_runningRefresh = done;
        m_runningRefreshOnlyStale = onlyStale;
        startQuietly(runBulkRefresh(onlyStale, done));
        co_await awaitState(done);
        co_return;
    }
    const AsyncStatePtr<void> running = m_runningRefresh;
    if (onlyStale || !m_runningRefreshOnlyStale) {
        co_await awaitState(running);
        co_return;
    }
    // A full refresh asked while a stale-only one runs comes after it.
    try {
        co_await awaitState(running);
    } catch (...) {
        // The stale-only refresh reports its failure to its own callers; the full one runs anyway.
    }
    if (!repo) {
        co_return;
    }
    co_await refreshAllLists(false);
}

QCoro::Task<> CatalogRefresher::runBulkRefresh(bool onlyStale, AsyncStatePtr<void> done) {
    QPointer<CatalogRepository> repo(&m_repo);
    Settled<void> outcome = co_await settle<void>([this, onlyStale]() { return bulkRefresh(onlyStale); });
    if (repo && m_runningRefresh == done) {
        m_runningRefresh.reset();
    }
    outcome.applyTo(done);
}

QCoro::Task<> CatalogRefresher::bulkRefresh(bool onlyStale) {
    QPointer<CatalogRepository> repo(&m_repo);
    const qint64 started = appClock().elapsedMs();
    debugLine(QStringLiteral("force=true onlyStale=%1 Starting bulk stream loading...").arg(flag(onlyStale)));
    std::exception_ptr error;
    bool anyOk = false;
    const auto keep = [&error](std::exception_ptr e) {
        if (!error) {
            error = std::move(e);
        }
    };

    if (!onlyStale || !m_repo.isListFresh(a::kLiveCategories)) {
        try {
            co_await refreshLiveCategories();
        } catch (...) {
            keep(std::current_exception());
        }
        if (!repo) {
            co_return;
        }
    }
    const auto first = m_repo.firstLiveCategoryId();
    const CategoryChannelCache::Entry* entry = first ? m_repo.categoryChannelCache().find(*first) : nullptr;
    const bool recent = entry && std::llabs(entry->fetchedAt.msecsTo(appClock().now())) < kRecentEntryMs;
    if (first && !recent && (!onlyStale || !m_repo.isListFresh(a::kLiveStreams))) {
        try {
            co_await m_repo.fetchLiveCategoryShared(*first);
            if (repo && !repo->isDisposed()) {
                repo->setLastFailureNotifier(std::nullopt);
            }
        } catch (...) {
            keep(std::current_exception());
        }
        if (!repo) {
            co_return;
        }
    }
    debugLine(QStringLiteral("head_done at=%1").arg(appClock().elapsedMs() - started));
    co_await refreshVodSeriesCategories();
    if (!repo) {
        co_return;
    }

    bool stepped = false;
    for (const BulkStep& step : bulkSteps()) {
        if (m_repo.isDisposed()) {
            break;
        }
        if (onlyStale && !listNeedsRefresh(step.action)) {
            continue;
        }
        if (stepped) {
            co_await appClock().sleep(Millis(1000));
            if (!repo) {
                co_return;
            }
        }
        stepped = true;
        const qint64 waitStart = appClock().elapsedMs();
        co_await waitWhilePlaying();
        if (!repo) {
            co_return;
        }
        debugLine(step.action + QStringLiteral(" waitedPlaying=%1").arg(appClock().elapsedMs() - waitStart));
        m_repo.emitLoadProgress(step.stage, step.current, step.message);
        // Registered in place of any running load of the list, so later loads wait for this step.
        co_await m_repo.takeOverListLoad(step.action, [repo, this, action = step.action, onlyStale, &anyOk, &error]() {
            return repo ? bulkFetch(action, onlyStale, &anyOk, &error) : nothing();
        });
        if (!repo) {
            co_return;
        }
    }
    debugLine(QStringLiteral("ms=%1 anyOk=%2 error=%3 Bulk loading completed: %4 live, %5 movies, %6 series")
                  .arg(appClock().elapsedMs() - started)
                  .arg(flag(anyOk), error ? typeNameOf(error) : QStringLiteral("none"))
                  .arg(m_repo.listFor(a::kLiveStreams)->size())
                  .arg(m_repo.listFor(a::kVodStreams)->size())
                  .arg(m_repo.listFor(a::kSeries)->size()));
    if (!anyOk && error) {
        std::rethrow_exception(error);
    }
}

QCoro::Task<> CatalogRefresher::bulkFetch(QString action, bool onlyStale, bool* anyOk, std::exception_ptr* error) {
    QPointer<CatalogRepository> repo(&m_repo);
    if (m_repo.isDisposed()) {
        co_return;
    }
    if (onlyStale && m_repo.isListFresh(action)) {
        *anyOk = true;
        co_return;
    }
    try {
        co_await m_repo.fetchBulkList(action, true);
        *anyOk = true;
    } catch (...) {
        debugLine(QStringLiteral("Bulk load: ") + action + QStringLiteral(" failed: ") +
                  typeNameOf(std::current_exception()));
        if (!*error) {
            *error = std::current_exception();
        }
    }
    if (repo) {
        m_repo.signalCatalogChanged();
    }
}

// ---- background and manual refresh ----

QCoro::Task<> CatalogRefresher::refreshInBackground() {
    if (!vodListsNeedRefresh()) {
        debugLine(QStringLiteral("Cache is still fresh, skipping background refresh"));
        co_return;
    }
    QPointer<CatalogRepository> repo(&m_repo);
    try {
        co_await refreshAllLists(true);
        if (!repo) {
            co_return;
        }
        co_await m_repo.queueCategoriesSave();
        if (!repo) {
            co_return;
        }
        m_repo.signalCatalogChanged();
        debugLine(QStringLiteral("Background refresh completed"));
    } catch (...) {
        debugLine(QStringLiteral("Background refresh failed: ") + typeNameOf(std::current_exception()));
    }
}

QCoro::Task<> CatalogRefresher::refreshCatalogInBackground() {
    QPointer<CatalogRepository> repo(&m_repo);
    co_await waitWhilePlaying();
    if (repo) {
        co_await refreshInBackground();
    }
}

QCoro::Task<bool> CatalogRefresher::refreshCatalogManually() {
    QPointer<CatalogRepository> repo(&m_repo);
    debugLine(QStringLiteral("Starting manual content refresh..."));
    m_repo.raiseInfoGeneration();
    m_repo.emitLoadProgress(QStringLiteral("refreshing"), 0, QStringLiteral("Refreshing content..."));
    std::exception_ptr error;
    ++m_manualRefreshes;
    try {
        co_await refreshAllLists(false);
        if (!repo) {
            co_return false;
        }
        m_repo.emitLoadProgress(QStringLiteral("saving"), 80, QStringLiteral("Saving to cache..."));
        co_await m_repo.queueCategoriesSave();
        if (!repo) {
            co_return false;
        }
        co_await m_repo.queueMetadataSave();
        if (!repo) {
            co_return false;
        }
        m_repo.emitLoadProgress(QStringLiteral("complete"), 100, QStringLiteral("Content updated!"));
        m_repo.signalCatalogChanged();
        debugLine(QStringLiteral("Manual refresh completed successfully"));
    } catch (...) {
        error = std::current_exception();
    }
    if (!repo) {
        co_return false;
    }
    --m_manualRefreshes;
    if (error) {
        const QString text = safeErrorText(error);
        debugLine(QStringLiteral("Manual refresh error: ") + text);
        m_repo.emitLoadProgress(QStringLiteral("error"), 0, QStringLiteral("Refresh failed: ") + text);
    }
    m_repo.raiseRefreshRevision();
    co_return !error;
}

void CatalogRefresher::noteSearchDataReady() const {
    debugLine(QStringLiteral("Search data already available in memory!"));
}

} // namespace kvio
