/*
 * Brings the catalogue into memory and keeps it current, in three layers: the category lists, the
 * channels of the first live category, and the full live, movie and series lists. The first load
 * and a retry fill only what the live section needs and leave the long lists to detached work.
 * Background and manual refreshes both go through refreshAllLists, which lets one bulk refresh run
 * at a time and has other callers join it or follow it. Long loads pause during playback unless a
 * manual refresh is under way. Since the owner may go away during a co_await, a coroutine takes a
 * watch beforehand and tests it before touching members again.
 */
#include "catalog/catalog_refresher.h"

#include "catalog/bulk_lists.h"
#include "catalog/catalog_context.h"
#include "catalog/catalog_disk_cache.h"
#include "catalog/catalog_failure_of.h"
#include "catalog/catalog_load_reports.h"
#include "catalog/catalog_log.h"
#include "catalog/catalog_scope.h"
#include "catalog/live_category_cache.h"
#include "catalog/live_category_loads.h"
#include "catalog/provider_action_cache.h"
#include "core/clock.h"
#include "core/detached.h"
#include "core/parental_store.h"
#include "core/with_timeout.h"

#include <algorithm>
#include <cstdlib>

namespace kvio {

namespace a = catalog_actions;
using catalog_log::debugLine;
using catalog_log::safeErrorText;
using catalog_log::typeNameOf;

namespace {

constexpr qint64 kMinuteMs = 60LL * 1000;
// Channels of the first live category fetched less than two minutes ago are not fetched again by
// bulkRefresh, even in a full refresh.
constexpr qint64 kRecentEntryMs = 120LL * 1000;

const QString kCategories = QStringLiteral("categories");
// Used both as a load state key and as the section type in the parental lock check, so a change of
// the text affects both.
const QString kLive = QStringLiteral("live");
const QString kLoading = QStringLiteral("loading");
const QString kReady = QStringLiteral("ready");
const QString kFailed = QStringLiteral("failed");

// current is the progress figure reported as the step starts, so 20 goes out before the live
// streams are asked for.
struct BulkStep {
    QString action;
    QString stage;
    int current;
    QString message;
};

// The order is the order of loading: bulkRefresh goes through the steps one after another, live
// streams first.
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

// Wraps a shared state as a task so that withTimeout can take it. When the time runs out only this
// wait is given up; the work that fills the state was started separately and goes on.
template <typename T> QCoro::Task<T> awaitTask(AsyncStatePtr<T> state) {
    co_return co_await awaitState(state);
}

// catalogFailureOf turns this into the failure that prepareLiveSection records, so a spent budget
// is reported like a failed request.
std::exception_ptr timeoutError() {
    return std::make_exception_ptr(CatalogFailure(QStringLiteral("timeout")));
}

// Stands in for bulkFetch when the owner is gone by the time a queued step starts; the lambda has
// to return a task in either case.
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

CatalogRefresher::CatalogRefresher(const CatalogContext& context, ProviderActionCache& actions,
                                   CatalogLoadReports& reports, CatalogDiskCache& disk, BulkLists& lists,
                                   LiveCategoryCache& liveCache, LiveCategoryLoads& liveLoads)
    : m_context(context), m_actions(actions), m_reports(reports), m_disk(disk), m_lists(lists), m_liveCache(liveCache),
      m_liveLoads(liveLoads) {}

// ---- predicates ----

bool CatalogRefresher::listNeedsRefresh(const QString& action) const {
    // A list that is backed off is left alone even when stale. Only stale-only refreshes ask this;
    // a full refresh loads the list regardless.
    return !m_lists.isListFresh(action) && !m_lists.isBulkBackedOff(action);
}

// The categories must be fresh in any case. For the channels, either the full live list or the
// rows of the first category will do, so a stale full list alone does not make the live section
// stale.
bool CatalogRefresher::liveListsStale() const {
    if (!m_lists.isListFresh(a::kLiveCategories)) {
        return true;
    }
    if (m_lists.isListFresh(a::kLiveStreams)) {
        return false;
    }
    return !firstCategoryRowsFresh();
}

bool CatalogRefresher::firstCategoryRowsFresh() const {
    const auto first = m_liveCache.firstLiveCategoryId();
    if (!first) {
        return false;
    }
    // Counts as fresh without looking at its rows, in line with prepareLiveSection, which does not
    // wait for a locked category either.
    if (isLiveCategoryLocked(*first)) {
        return true;
    }
    const CategoryChannelCache::Entry* entry = m_liveCache.categoryChannelCache().find(*first);
    if (!entry) {
        return false;
    }
    // The age is negative when the clock now reads earlier than at the fetch. Up to five minutes
    // of that is tolerated: an entry 3 minutes in the future is still fresh, one 6 minutes ahead
    // is not, and would otherwise look fresh until the clock caught up.
    const qint64 age = entry->fetchedAt.msecsTo(appClock().now());
    return age >= -5 * kMinuteMs && age < m_lists.catalogRefreshInterval().count();
}

// Covers live data as well as movies and series, since refreshInBackground uses it to decide
// whether a stale-only pass is worth starting at all.
bool CatalogRefresher::vodListsNeedRefresh() const {
    return m_lists.isLiveDataStale() || !m_lists.isListFresh(a::kVodStreams) || !m_lists.isListFresh(a::kSeries);
}

bool CatalogRefresher::isLiveCategoryLocked(const QString& categoryId) const {
    try {
        return ParentalStore::instance().isLockedNow(catalogScope(), kLive, categoryId);
    } catch (...) {
        return false;
    }
}

// Looks in memory first and then on disk. The answer separates LivePrep::cached from
// LivePrep::failed when fresh rows could not be had.
bool CatalogRefresher::hasCachedLiveRows(const QString& categoryId) const {
    if (m_liveCache.categoryChannelCache().find(categoryId) || !m_lists.listFor(a::kLiveStreams)->isEmpty()) {
        return true;
    }
    return m_disk.isListOnDisk(a::kLiveStreams);
}

// With no playback link, or when asking it throws, nothing counts as playing, so loads are not
// held back.
bool CatalogRefresher::isPlaybackActive() const {
    try {
        const PlaybackActivity* playback = m_context.links.playback;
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
    // Set only when both categories and live ended ready, so a call after a partial or failed
    // start goes through the whole load again.
    if (m_initialized) {
        debugLine(QStringLiteral("Already initialized, skipping..."));
        co_return;
    }
    const CatalogWatch alive = m_context.watch();
    m_lists.clearBulkBackoff();
    if (!m_reports.startupEpoch() && catalogLoadClockRunning()) {
        m_reports.setStartupEpoch(currentStartupEpoch());
    }
    // A cached answer that is not a list counts as missing, while an empty list counts as cached.
    // One missing answer of the three is enough to have all of them requested.
    const auto allCategoriesCached = [this]() {
        for (const QString& action : {a::kLiveCategories, a::kVodCategories, a::kSeriesCategories}) {
            const auto cached = m_actions.cachedResponse(action);
            if (!cached || !cached->isList()) {
                return false;
            }
        }
        return true;
    };
    std::exception_ptr error;
    try {
        m_reports.emitLoadProgress(QStringLiteral("initialization"), 0, QStringLiteral("Checking cache..."));
        if (!m_disk.diskCategoriesLoaded()) {
            co_await m_disk.ensureDiskCacheLoaded();
            if (!alive) {
                co_return;
            }
        }
        m_reports.setLoadState(kCategories, kLoading);
        if (!allCategoriesCached()) {
            // Started before the movie and series categories are awaited, so the requests overlap.
            // The state keeps the outcome until it is awaited further down.
            const AsyncStatePtr<void> live = startNow(refreshLiveCategories());
            co_await refreshVodSeriesCategories();
            try {
                co_await awaitState(live);
            } catch (...) {
                // The live categories are judged by what is cached below.
            }
            if (!alive) {
                co_return;
            }
        }
        // Judged by what is cached, not by how the requests went: if the live request fails but
        // its list came from disk and the other two arrived, the state is ready.
        m_reports.setLoadState(kCategories, allCategoriesCached() ? kReady : kFailed);
        m_reports.markStartupMilestone(QStringLiteral("categories_ready"));
        m_reports.emitLoadProgress(kCategories, 30, QStringLiteral("Categories loaded"));
        m_reports.signalCatalogChanged();

        m_reports.setLoadState(kLive, kLoading);
        // Without a first category there is no small piece to show, so the full live list is
        // loaded instead. Otherwise one category's channels are enough for the live section to
        // open.
        if (!m_liveCache.firstLiveCategoryId()) {
            bool ready = false;
            try {
                co_await m_lists.ensureBulkList(a::kLiveStreams);
                ready = alive && !m_lists.listFor(a::kLiveStreams)->isEmpty();
            } catch (...) {
                ready = false;
            }
            if (!alive) {
                co_return;
            }
            m_reports.setLoadState(kLive, ready ? kReady : kFailed);
        } else {
            // Passes false because the categories were settled just above; true would request the
            // live categories again.
            co_await prepareLiveSection(false);
            if (!alive) {
                co_return;
            }
        }
        m_reports.markStartupMilestone(QStringLiteral("live_ready"));
        m_reports.signalCatalogChanged();
        const auto state = m_reports.loadState();
        // prepareLiveSection also sets live to ready when it only found cached rows, so a start
        // served from old rows still counts as initialised.
        m_initialized = state.value(kCategories) == kReady && state.value(kLive) == kReady;
        // Detached, so the caller gets its answer once live is settled and does not wait for the
        // long lists.
        startDetached(loadMoviesAndSeries());
        co_return;
    } catch (...) {
        error = std::current_exception();
    }
    if (!alive) {
        co_return;
    }
    const QString text = safeErrorText(error);
    debugLine(QStringLiteral("Smart initialization error: ") + text);
    // A part that was already ready keeps that state: an error in the live step does not turn
    // loaded categories into failed ones.
    for (const QString& key : {kCategories, kLive}) {
        if (m_reports.loadState().value(key) != kReady) {
            m_reports.setLoadState(key, kFailed);
        }
    }
    m_reports.emitLoadProgress(QStringLiteral("error"), 0, QStringLiteral("Error: ") + text);
    m_reports.signalCatalogChanged();
}

// Fills the long lists after the start, one at a time and each after a wait for playback. The full
// live list comes first if it is still empty, which is usual when the start loaded only one
// category. A failed list marks its own state and the next one is still tried.
QCoro::Task<> CatalogRefresher::loadMoviesAndSeries() {
    const CatalogWatch alive = m_context.watch();
    if (m_lists.listFor(a::kLiveStreams)->isEmpty()) {
        co_await waitWhilePlaying();
        if (!alive) {
            co_return;
        }
        try {
            co_await m_lists.ensureBulkList(a::kLiveStreams);
        } catch (...) {
            // The live section has its own state; the other lists go on.
        }
        if (!alive) {
            co_return;
        }
        m_reports.signalCatalogChanged();
    }
    for (const auto& [action, key] : {std::pair{a::kVodStreams, QStringLiteral("vod")},
                                      std::pair{a::kSeries, QStringLiteral("series")}}) {
        co_await waitWhilePlaying();
        if (!alive || m_context.disposed) {
            co_return;
        }
        m_reports.setLoadState(key, kLoading);
        bool ok = true;
        try {
            co_await m_lists.ensureBulkList(action);
        } catch (...) {
            ok = false;
        }
        if (!alive) {
            co_return;
        }
        m_reports.setLoadState(key, ok ? kReady : kFailed);
        m_reports.signalCatalogChanged();
    }
    // Comes last and runs even if a list failed, because the categories fetched during the start
    // have to reach the disk: refreshCategoryAnswer only puts them in memory.
    co_await m_disk.queueCategoriesSave();
}

// Gets the first live category's channels within a time budget. The result is ready when rows
// arrived or none are needed, cached when the fetch gave nothing but older rows exist, and failed
// otherwise, also when the owner has gone.
QCoro::Task<LivePrep> CatalogRefresher::prepareLiveSection(bool refreshCategories) {
    const CatalogWatch alive = m_context.watch();
    if (!m_disk.diskCategoriesLoaded()) {
        co_await m_disk.ensureDiskCacheLoaded();
        if (!alive) {
            co_return LivePrep::failed;
        }
    }
    // Taken after the disk cache is loaded, so time spent reading it does not count against the
    // budget.
    const qint64 started = appClock().elapsedMs();
    const auto elapsed = [started]() { return appClock().elapsedMs() - started; };
    // The budget bounds the waits, not the work: requests go on behind it.
    const auto remaining = [&elapsed]() { return Millis(std::max<qint64>(0, kLiveBudgetMs - elapsed())); };
    const auto liveCategoriesCached = [this]() {
        const auto cached = m_actions.cachedResponse(a::kLiveCategories);
        return cached && cached->isList();
    };
    // Categories that are already ready stay so during the refresh, and a cached list shows as
    // ready at once; loading appears only when there is nothing to show yet.
    if (refreshCategories && m_reports.loadState().value(kCategories) != kReady) {
        m_reports.setLoadState(kCategories, liveCategoriesCached() ? kReady : kLoading);
    }
    m_reports.setLoadState(kLive, kLoading);
    std::optional<CatalogFailure> failure;
    // Keeps the first error only: if the categories time out and the rows then fail too, the
    // categories' timeout is what gets reported.
    const auto record = [&failure](const std::exception_ptr& error) {
        if (!failure) {
            failure = catalogFailureOf(error);
        }
    };

    // The first category known before the refresh is fetched alongside the categories. If it is
    // still first afterwards, that fetch is reused and no time is lost waiting for the list.
    const auto c0 = m_liveCache.firstLiveCategoryId();
    AsyncStatePtr<RowList> firstFetch;
    if (c0 && !isLiveCategoryLocked(*c0)) {
        firstFetch = startNow(m_liveLoads.fetchLiveCategoryShared(*c0));
    }
    if (refreshCategories) {
        try {
            // Both waits share one budget: if the categories take 3000 ms, the rows get the budget
            // less 3000 ms, and never less than zero.
            co_await withTimeout<void>(refreshLiveCategories(), remaining(), timeoutError);
        } catch (...) {
            record(std::current_exception());
        }
        if (!alive) {
            co_return LivePrep::failed;
        }
        m_reports.setLoadState(kCategories, liveCategoriesCached() ? kReady : kFailed);
    }

    // Read again because the refresh may have put another category first; the earlier fetch then
    // no longer serves and a new one is started below.
    const auto c = m_liveCache.firstLiveCategoryId();
    LivePrep result = LivePrep::failed;
    if (!c) {
        // A cached category list that gives no first category means there are no channels to wait
        // for, so that is ready and not failed.
        result = liveCategoriesCached() ? LivePrep::ready : LivePrep::failed;
    } else if (isLiveCategoryLocked(*c)) {
        // A locked category needs no rows to be ready. If the refresh has only now made it first,
        // its rows are fetched without waiting, and a failure there does not affect the result.
        if (c != c0) {
            startQuietly(m_liveLoads.fetchLiveCategoryShared(*c));
        }
        result = LivePrep::ready;
    } else {
        const AsyncStatePtr<RowList> fetch =
            c == c0 && firstFetch ? firstFetch : startNow(m_liveLoads.fetchLiveCategoryShared(*c));
        RowList rows;
        try {
            rows = co_await withTimeout<RowList>(awaitTask(fetch), remaining(), timeoutError);
        } catch (...) {
            record(std::current_exception());
        }
        if (!alive) {
            co_return LivePrep::failed;
        }
        // An empty answer is treated like a failed one. Rows, on the other hand, clear an error
        // recorded for the categories, since the section can be used.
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
    if (!m_context.disposed) {
        m_reports.setLastFailureNotifier(
            result == LivePrep::ready ? std::nullopt
                                      : std::optional(failure.value_or(CatalogFailure(QStringLiteral("unknown")))));
        // Cached rows make the section ready to use, while the notifier set just above still
        // carries the reason why they are not fresh.
        m_reports.setLoadState(kLive, result == LivePrep::failed ? kFailed : kReady);
        debugLine(QStringLiteral("result=%1 ms=%2 cat=%3%4")
                      .arg(enumName(result))
                      .arg(elapsed())
                      .arg(c.value_or(QString()),
                           failure ? QStringLiteral(" failure=") + failure->kind() : QString()));
        m_reports.signalCatalogChanged();
    }
    co_return result;
}

// ---- category refreshes ----

QCoro::Task<LivePrep> CatalogRefresher::retryLivePreparation() {
    // The back-off is cleared first so that lists that failed earlier may be asked for again. The
    // stale lists follow in the background only when the result is ready; cached rows suggest the
    // provider still does not answer properly.
    const CatalogWatch alive = m_context.watch();
    m_lists.clearBulkBackoff();
    const LivePrep prep = co_await prepareLiveSection(true);
    if (alive && prep == LivePrep::ready) {
        startDetached(refreshInBackground());
    }
    co_return prep;
}

QCoro::Task<> CatalogRefresher::refreshLiveCategories() {
    const CatalogWatch alive = m_context.watch();
    // Remembered to tell whether the new list changes the first category. If it goes from id 7 to
    // id 12, the live cache is seeded anew at the end; if it stays 7, nothing is done.
    const auto before = m_liveCache.firstLiveCategoryId();
    const ListWithBytes answer = co_await m_liveLoads.fetchListWithBytes(a::kLiveCategories, {});
    if (!alive) {
        co_return;
    }
    const auto cached = m_actions.cachedResponse(a::kLiveCategories);
    // An empty answer does not replace a list that has entries. This leaves before the save and
    // before markListSaved, so the old list is not marked as newly saved.
    if (answer.rows->isEmpty() && cached && cached->isList() && !cached->list->isEmpty()) {
        co_return;
    }
    m_actions.rememberResponse(a::kLiveCategories, DecodedCatalog{answer.rows, {}});
    const bool saved = co_await m_disk.queueCategoriesSave();
    if (!alive) {
        co_return;
    }
    // The list is marked as saved only after the write succeeded; after a failed write it stays in
    // memory without the mark.
    if (saved) {
        co_await m_lists.markListSaved(a::kLiveCategories);
        if (!alive) {
            co_return;
        }
    }
    if (m_liveCache.firstLiveCategoryId() != before) {
        m_liveCache.seedFirstLiveCategory();
    }
}

// Updates one category answer in memory only. Saving is left to the callers higher up, which queue
// one save for all categories when their work is done.
QCoro::Task<> CatalogRefresher::refreshCategoryAnswer(QString action) {
    const CatalogWatch alive = m_context.watch();
    // The request may have to wait for a free slot, so the watch is tested again inside the
    // lambda, at the moment it really starts.
    const ActionAnswer outcome = co_await m_actions.runLimitedRequest<ActionAnswer>(
        [alive, this, action]() { return alive ? m_actions.fetchActionOutcome(action, {}, false) : noAnswer(); });
    if (!alive || !outcome.answer.isList() || outcome.failure) {
        // A failure leaves the cache as it was: the next start asks again.
        co_return;
    }
    const auto cached = m_actions.cachedResponse(action);
    // An empty list is stored only when no list is cached yet. It then records that the provider
    // has no categories; otherwise the existing list stays.
    if (!outcome.answer.list->isEmpty() || !cached || !cached->isList()) {
        m_actions.rememberResponse(action, outcome.answer);
    }
}

QCoro::Task<> CatalogRefresher::refreshVodSeriesCategories() {
    // Movies are started first and awaited last, so both requests are under way together.
    const AsyncStatePtr<void> movies = startNow(refreshCategoryAnswer(a::kVodCategories));
    co_await refreshCategoryAnswer(a::kSeriesCategories);
    co_await awaitState(movies);
}

// ---- bulk refresh ----

QCoro::Task<> CatalogRefresher::waitWhilePlaying() {
    const CatalogWatch alive = m_context.watch();
    // Counts the steps slept rather than reading the clock. Playback is polled, so its end, or the
    // start of a manual refresh, is noticed at the next step; at the limit the load goes on even
    // though playback does.
    qint64 waited = 0;
    // A refresh the user asked for runs now, and so does whatever it has to come after.
    while (alive && !m_context.disposed && isPlaybackActive() && m_manualRefreshes == 0 &&
           waited < kPlaybackWaitLimitMs) {
        co_await appClock().sleep(Millis(kPlaybackWaitStepMs));
        waited += kPlaybackWaitStepMs;
    }
}

// Returns when a refresh that covers the request has ended, and passes on its error. A stale-only
// request joins whatever is running, a full one joins only a full one.
QCoro::Task<> CatalogRefresher::refreshAllLists(bool onlyStale) {
    const CatalogWatch alive = m_context.watch();
    if (!m_runningRefresh) {
        const AsyncStatePtr<void> done = makeAsyncState<void>();
        // Set before the run is started: a coroutine runs at once up to its first suspension, and
        // a run that finished that early would clear the field before it was set, leaving a
        // finished refresh registered as running.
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
    if (!alive) {
        co_return;
    }
    // Decides afresh instead of starting a run directly. If two full requests waited behind the
    // same stale-only run, the first to resume starts the full one and the second joins it.
    co_await refreshAllLists(false);
}

QCoro::Task<> CatalogRefresher::runBulkRefresh(bool onlyStale, AsyncStatePtr<void> done) {
    const CatalogWatch alive = m_context.watch();
    // settle catches an exception as part of the outcome, so the waiting callers get either a
    // result or the error and are not left hanging.
    Settled<void> outcome = co_await settle<void>([this, onlyStale]() { return bulkRefresh(onlyStale); });
    // Cleared before the outcome is handed out, because a caller woken by it may ask for another
    // refresh at once and must not join the one that has ended.
    if (alive && m_runningRefresh == done) {
        m_runningRefresh.reset();
    }
    outcome.applyTo(done);
}

// Goes from small to large: live categories, the first category's channels, the other categories,
// then the long lists. Errors are kept and the work goes on; the first one is thrown at the end
// only if no long list succeeded.
QCoro::Task<> CatalogRefresher::bulkRefresh(bool onlyStale) {
    const CatalogWatch alive = m_context.watch();
    const qint64 started = appClock().elapsedMs();
    debugLine(QStringLiteral("force=true onlyStale=%1 Starting bulk stream loading...").arg(flag(onlyStale)));
    std::exception_ptr error;
    bool anyOk = false;
    const auto keep = [&error](std::exception_ptr e) {
        if (!error) {
            error = std::move(e);
        }
    };

    if (!onlyStale || !m_lists.isListFresh(a::kLiveCategories)) {
        try {
            co_await refreshLiveCategories();
        } catch (...) {
            keep(std::current_exception());
        }
        if (!alive) {
            co_return;
        }
    }
    // Looked up after the category refresh, which may have changed which category comes first.
    const auto first = m_liveCache.firstLiveCategoryId();
    const CategoryChannelCache::Entry* entry = first ? m_liveCache.categoryChannelCache().find(*first) : nullptr;
    // The distance counts in both directions, so an entry is recent at 90 seconds old and also at
    // 90 seconds ahead after a clock change, but not at 150 seconds.
    const bool recent = entry && std::llabs(entry->fetchedAt.msecsTo(appClock().now())) < kRecentEntryMs;
    if (first && !recent && (!onlyStale || !m_lists.isListFresh(a::kLiveStreams))) {
        try {
            co_await m_liveLoads.fetchLiveCategoryShared(*first);
            if (alive && !m_context.disposed) {
                // Channels have arrived, so a failure left by an earlier prepareLiveSection no
                // longer applies.
                m_reports.setLastFailureNotifier(std::nullopt);
            }
        } catch (...) {
            keep(std::current_exception());
        }
        if (!alive) {
            co_return;
        }
    }
    debugLine(QStringLiteral("head_done at=%1").arg(appClock().elapsedMs() - started));
    co_await refreshVodSeriesCategories();
    if (!alive) {
        co_return;
    }

    // Leaves a second between long requests, but only between steps that run: with live streams
    // fresh in a stale-only pass, movies start at once and series a second after movies end.
    bool stepped = false;
    for (const BulkStep& step : bulkSteps()) {
        if (m_context.disposed) {
            break;
        }
        if (onlyStale && !listNeedsRefresh(step.action)) {
            continue;
        }
        if (stepped) {
            co_await appClock().sleep(Millis(1000));
            if (!alive) {
                co_return;
            }
        }
        stepped = true;
        const qint64 waitStart = appClock().elapsedMs();
        co_await waitWhilePlaying();
        if (!alive) {
            co_return;
        }
        debugLine(step.action + QStringLiteral(" waitedPlaying=%1").arg(appClock().elapsedMs() - waitStart));
        m_reports.emitLoadProgress(step.stage, step.current, step.message);
        // Registered in place of any running load of the list, so later loads wait for this step.
        co_await m_lists.takeOverListLoad(step.action,
                                          [alive, this, action = step.action, onlyStale, &anyOk, &error]() {
                                              return alive ? bulkFetch(action, onlyStale, &anyOk, &error) : nothing();
                                          });
        if (!alive) {
            co_return;
        }
    }
    debugLine(QStringLiteral("ms=%1 anyOk=%2 error=%3 Bulk loading completed: %4 live, %5 movies, %6 series")
                  .arg(appClock().elapsedMs() - started)
                  .arg(flag(anyOk), error ? typeNameOf(error) : QStringLiteral("none"))
                  .arg(m_lists.listFor(a::kLiveStreams)->size())
                  .arg(m_lists.listFor(a::kVodStreams)->size())
                  .arg(m_lists.listFor(a::kSeries)->size()));
    // If the live categories fail but movies load, the refresh counts as a success. If every long
    // list fails, or none was due and an earlier step failed, the callers get the first error.
    if (!anyOk && error) {
        std::rethrow_exception(error);
    }
}

// Loads one long list and reports through anyOk and error instead of throwing, so that one failure
// does not stop the following steps. Both pointers refer to locals of bulkRefresh and are valid
// only while it waits for this step.
QCoro::Task<> CatalogRefresher::bulkFetch(QString action, bool onlyStale, bool* anyOk, std::exception_ptr* error) {
    const CatalogWatch alive = m_context.watch();
    if (m_context.disposed) {
        co_return;
    }
    // Asked again because bulkRefresh may have waited long for playback since its own check; a
    // list that became fresh in the meantime counts as a success without a request.
    if (onlyStale && m_lists.isListFresh(action)) {
        *anyOk = true;
        co_return;
    }
    try {
        co_await m_lists.fetchBulkList(action, true);
        *anyOk = true;
    } catch (...) {
        debugLine(QStringLiteral("Bulk load: ") + action + QStringLiteral(" failed: ") +
                  typeNameOf(std::current_exception()));
        if (!*error) {
            *error = std::current_exception();
        }
    }
    if (alive) {
        m_reports.signalCatalogChanged();
    }
}

// ---- background and manual refresh ----

QCoro::Task<> CatalogRefresher::refreshInBackground() {
    // Errors end in the log here, so detached callers need no handling of their own. If a full
    // refresh is already running, the stale-only request below joins it.
    if (!vodListsNeedRefresh()) {
        debugLine(QStringLiteral("Cache is still fresh, skipping background refresh"));
        co_return;
    }
    const CatalogWatch alive = m_context.watch();
    try {
        co_await refreshAllLists(true);
        if (!alive) {
            co_return;
        }
        co_await m_disk.queueCategoriesSave();
        if (!alive) {
            co_return;
        }
        m_reports.signalCatalogChanged();
        debugLine(QStringLiteral("Background refresh completed"));
    } catch (...) {
        debugLine(QStringLiteral("Background refresh failed: ") + typeNameOf(std::current_exception()));
    }
}

QCoro::Task<> CatalogRefresher::refreshCatalogInBackground() {
    const CatalogWatch alive = m_context.watch();
    // The wait comes before the freshness check, so the lists are judged by their age when
    // playback has ended and not when it was going on.
    co_await waitWhilePlaying();
    if (alive) {
        co_await refreshInBackground();
    }
}

QCoro::Task<bool> CatalogRefresher::refreshCatalogManually() {
    const CatalogWatch alive = m_context.watch();
    debugLine(QStringLiteral("Starting manual content refresh..."));
    m_actions.raiseInfoGeneration();
    m_reports.emitLoadProgress(QStringLiteral("refreshing"), 0, QStringLiteral("Refreshing content..."));
    std::exception_ptr error;
    // Raised before the refresh is asked for, so that waitWhilePlaying stops holding back both
    // this refresh and a stale-only one it has to follow. A count rather than a flag, because
    // manual requests can overlap and the first to end must not cancel the effect for the others.
    ++m_manualRefreshes;
    try {
        co_await refreshAllLists(false);
        if (!alive) {
            co_return false;
        }
        m_reports.emitLoadProgress(QStringLiteral("saving"), 80, QStringLiteral("Saving to cache..."));
        co_await m_disk.queueCategoriesSave();
        if (!alive) {
            co_return false;
        }
        co_await m_disk.queueMetadataSave();
        if (!alive) {
            co_return false;
        }
        m_reports.emitLoadProgress(QStringLiteral("complete"), 100, QStringLiteral("Content updated!"));
        m_reports.signalCatalogChanged();
        debugLine(QStringLiteral("Manual refresh completed successfully"));
    } catch (...) {
        error = std::current_exception();
    }
    if (!alive) {
        co_return false;
    }
    // Reached after success and after an error alike, which is why the error is kept above instead
    // of returned from the handler; a missed decrement would switch off the playback waits for
    // good.
    --m_manualRefreshes;
    if (error) {
        const QString text = safeErrorText(error);
        debugLine(QStringLiteral("Manual refresh error: ") + text);
        m_reports.emitLoadProgress(QStringLiteral("error"), 0, QStringLiteral("Refresh failed: ") + text);
    }
    // Raised after a failure too, since some of the lists may have been replaced before the error.
    m_reports.raiseRefreshRevision();
    co_return !error;
}

// Writes a log line only; no load is started and no state changes.
void CatalogRefresher::noteSearchDataReady() const {
    debugLine(QStringLiteral("Search data already available in memory!"));
}

} // namespace kvio
