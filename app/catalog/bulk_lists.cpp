/*
 * Holds the live, movie and series lists and decides when each is served from memory, read from
 * disk or requested from the provider. ensureBulkList waits for the disk load first, then joins a
 * provider fetch if the list is still empty; fetchBulkList stores the answer through setBulkList,
 * queues the file save and records either a fetch stamp or a failure. Stamps drive the freshness
 * checks, and failures drive a growing back-off. Coroutines take a watch before their first await
 * and test it after each one before touching members, because the catalogue may have ended in
 * between.
 */
#include "catalog/bulk_lists.h"

#include "catalog/catalog_context.h"
#include "catalog/catalog_disk_cache.h"
#include "catalog/catalog_load_reports.h"
#include "catalog/catalog_log.h"
#include "catalog/catalog_scope.h"
#include "catalog/live_category_cache.h"
#include "catalog/provider_action_cache.h"
#include "catalog/repository_helpers.h"
#include "core/trace_mark.h"
#include "core/worker_task.h"
#include "service/signed_config.h"

#include <algorithm>

namespace kvio {

using catalog_log::debugLine;
using repository_helpers::emptyListAnswer;
using repository_helpers::emptyRows;
using repository_helpers::kMinuteMs;
using repository_helpers::nothing;
using repository_helpers::valueTask;

namespace a = catalog_actions;

namespace {

QString milestoneOf(const QString& action) {
    if (action == a::kLiveStreams) {
        return QStringLiteral("live_list");
    }
    if (action == a::kVodStreams) {
        return QStringLiteral("vod_list");
    }
    return QStringLiteral("series_list");
}

// Expects lower-case input. Callers treat the empty result for an unknown type differently:
// listForType gives no rows, while ensureListForType falls back to live.
QString sectionOfType(const QString& lowered) {
    if (lowered == QLatin1String("vod") || lowered == QLatin1String("movie") || lowered == QLatin1String("movies")) {
        return QStringLiteral("vod");
    }
    if (lowered == QLatin1String("series")) {
        return QStringLiteral("series");
    }
    if (lowered == QLatin1String("live")) {
        return QStringLiteral("live");
    }
    return {};
}

QString actionOfSection(const QString& section) {
    if (section == QLatin1String("vod")) {
        return a::kVodStreams;
    }
    if (section == QLatin1String("series")) {
        return a::kSeries;
    }
    return a::kLiveStreams;
}

} // namespace

// The lists start as empty rows, not null, and setBulkList turns null into the same. Code here
// relies on that and calls isEmpty() or dereferences a list without a check.
BulkLists::BulkLists(const CatalogContext& context, ProviderActionCache& actions, CatalogLoadReports& reports,
                     CatalogDiskCache& disk, LiveCategoryCache& liveCache, CategoryIndexes& indexes)
    : m_context(context), m_actions(actions), m_reports(reports), m_disk(disk), m_liveCache(liveCache),
      m_indexes(indexes), m_liveStreams(emptyRows()), m_vodStreams(emptyRows()), m_seriesList(emptyRows()),
      m_liveListTime(QDateTime::fromMSecsSinceEpoch(0)) {}

// An unknown action gives empty rows here, whereas setBulkList stores under series whatever is
// neither live nor movies.
RowList BulkLists::listFor(const QString& action) const {
    if (action == a::kLiveStreams) {
        return m_liveStreams;
    }
    if (action == a::kVodStreams) {
        return m_vodStreams;
    }
    if (action == a::kSeries) {
        return m_seriesList;
    }
    return emptyRows();
}

RowList BulkLists::listForType(const QString& type) const {
    const QString section = sectionOfType(type.toLower());
    return section.isEmpty() ? emptyRows() : listFor(actionOfSection(section));
}

// Edits the shared rows in place, so every holder of these rows sees the addresses vanish. The
// list pointer itself must not be null; null rows inside it are skipped.
void BulkLists::stripStreamUrls(const RowList& rows) const {
    const RowKeyId camel = rowKeyId(u"streamUrl");
    const RowKeyId snake = rowKeyId(u"stream_url");
    for (const RowPtr& row : *rows) {
        if (row && (row->find(camel) || row->find(snake))) {
            row->remove(u"streamUrl");
            row->remove(u"stream_url");
        }
    }
}

// The order matters: the index is asked for its address count before it is moved into adopt, and
// the live list time is set before the category cache is trimmed against it.
void BulkLists::setBulkList(const QString& action, RowList rows, std::optional<QDateTime> fetchedAt,
                            CategoryIndexPtr index) {
    if (!rows) {
        rows = emptyRows();
    }
    raiseListGeneration();
    // An index handed in was built by the worker that decoded these rows, and
    // it counted their stream addresses: a pass over every row on the loop is
    // needed only when it found some.
    const bool mayHoldStreamUrls = !index || index->rowsWithStreamUrls > 0;
    // Before the announcement below: its listeners may open a category at once.
    m_indexes.adopt(action, rows, std::move(index));
    // The list replaced is freed off the event loop when nothing else holds it.
    if (action == a::kLiveStreams) {
        releaseInWorker(std::exchange(m_liveStreams, rows));
        m_liveListTime = fetchedAt.value_or(appClock().now());
        if (mayHoldStreamUrls) {
            stripStreamUrls(rows);
        }
        m_liveCache.categoryChannelCache().dropOlderThan(m_liveListTime, m_liveCache.firstLiveCategoryId());
        m_reports.announceLiveList();
    } else if (action == a::kVodStreams) {
        releaseInWorker(std::exchange(m_vodStreams, rows));
        if (mayHoldStreamUrls) {
            stripStreamUrls(rows);
        }
    } else {
        releaseInWorker(std::exchange(m_seriesList, rows));
    }
}

QCoro::Task<> BulkLists::ensureBulkList(QString action) {
    AsyncStatePtr<void> owned;
    // This marker exists before the disk stage begins, when m_listLoads has no movie fetch to show
    // yet, so a series load can already see that movies are on their way.
    if (lowMemoryMode() && action == a::kVodStreams && m_vodStreams->isEmpty()) {
        if (!m_firstVodLoad || m_firstVodLoad->isDone()) {
            owned = makeAsyncState<void>();
            m_firstVodLoad = owned;
        }
    }
    // The outcome is settled rather than thrown at once, so that tasks waiting on the marker are
    // released on failure too. Nothing after this await touches a member.
    Settled<void> outcome = co_await settle<void>([this, action]() { return loadBulkListTiers(action); });
    if (owned) {
        outcome.applyTo(owned);
    }
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
}

QCoro::Task<> BulkLists::loadBulkListTiers(QString action) {
    const CatalogWatch alive = m_context.watch();
    co_await m_disk.awaitDiskLoad(action);
    if (!alive) {
        co_return;
    }
    if (!listFor(action)->isEmpty()) {
        noteListReady(action);
        co_return;
    }
    // An empty list saved recently is a valid answer: it ends here without a new request, until
    // its stamp goes stale.
    if (m_disk.isListEmptyOnDisk(action) && isListFresh(action)) {
        co_return;
    }
    // During the back-off the last failure is thrown again without a request. A load already
    // running is joined instead, since it may still succeed.
    if (const auto failure = m_actions.lastFailure(action);
        failure && !m_listLoads[action].isRunning() && isBulkBackedOff(action)) {
        throw *failure;
    }
    if (lowMemoryMode() && action == a::kSeries && !m_listLoads[a::kSeries].isRunning()) {
        // The two largest lists never decode side by side on a small machine.
        if (m_firstVodLoad && !m_firstVodLoad->isDone()) {
            try {
                co_await awaitState(AsyncStatePtr<void>(m_firstVodLoad));
            } catch (...) {
                // Only its end is waited for here; its failure goes to its own callers.
            }
        }
        // Covers a movie load that has no first-load marker. The step passed to join does nothing,
        // so this wait never starts a movie fetch itself.
        if (alive && m_listLoads[a::kVodStreams].isRunning()) {
            try {
                co_await m_listLoads[a::kVodStreams].join([]() { return nothing(); });
            } catch (...) {
                // Only its end is waited for here; its failure goes to its own callers.
            }
        }
        if (!alive) {
            co_return;
        }
    }
    // Checked again because the waits above may have let another task fill the list.
    if (listFor(action)->isEmpty()) {
        co_await m_listLoads[action].join(
            [alive, this, action]() { return alive ? fetchBulkList(action, false) : nothing(); });
        if (!alive) {
            co_return;
        }
    }
    if (const auto failure = m_actions.lastFailure(action); failure && listFor(action)->isEmpty()) {
        throw *failure;
    }
    noteListReady(action);
}

bool BulkLists::droppedWhenDisposed(const QString& action) {
    if (!m_context.disposed) {
        return false;
    }
    m_actions.dropListBytes(action);
    return true;
}

// Without force, a list already in memory ends the call before anything is requested or counted.
QCoro::Task<> BulkLists::fetchBulkList(QString action, bool force) {
    if (!force && !listFor(action)->isEmpty()) {
        co_return;
    }
    const CatalogWatch alive = m_context.watch();
    m_listRequestCounts[action] += 1;
    // The request may have to wait for its turn, so the watch is tested again inside the step.
    const DecodedCatalog answer = co_await m_actions.runLimitedRequest<DecodedCatalog>([alive, this, action]() {
        return alive ? m_actions.fetchAction(action, {}, false) : valueTask(emptyListAnswer());
    });
    if (!alive) {
        co_return;
    }
    if (const auto failure = m_actions.lastFailure(action)) {
        m_actions.dropListBytes(action);
        noteBulkFailure(action);
        throw *failure;
    }
    const bool empty = answer.isList() && answer.list->isEmpty();
    // Waits for the file's rows to reach memory, so the test below can see them and refuse to
    // replace them with the empty answer.
    if (empty && !m_context.disposed && m_disk.isListOnDisk(action)) {
        co_await m_disk.awaitDiskLoad(action);
    }
    if (!alive || droppedWhenDisposed(action)) {
        co_return;
    }
    if (!answer.isList() || (empty && !listFor(action)->isEmpty())) {
        // An empty answer never replaces a list in memory.
        m_actions.dropListBytes(action);
        noteBulkFailure(action);
        co_return;
    }
    setBulkList(action, answer.list, {}, answer.index);
    if (!empty && m_disk.isListOnDisk(action)) {
        co_await m_disk.awaitDiskLoad(action);
        if (!alive || droppedWhenDisposed(action)) {
            co_return;
        }
    }
    const bool written = co_await m_disk.queueBulkFileSave(action, empty);
    if (!alive) {
        co_return;
    }
    // Only a written file earns a fetch stamp. If the save fails, the new rows stay in memory but
    // the action is noted as failed.
    if (written) {
        co_await markListSaved(action);
        if (!alive) {
            co_return;
        }
    } else {
        noteBulkFailure(action);
    }
    if (action == a::kLiveStreams && !m_context.disposed) {
        m_liveCache.seedFirstLiveCategory();
        m_reports.setLastFailureNotifier(std::nullopt);
    }
}

QCoro::Task<> BulkLists::ensureListForType(QString type) {
    const CatalogWatch alive = m_context.watch();
    const QString lowered = type.toLower();
    const QString section = sectionOfType(lowered).isEmpty() ? QStringLiteral("live") : sectionOfType(lowered);
    const QString action = actionOfSection(section);
    // Clearing the back-off lets this explicit request reach the provider even shortly after a
    // failure.
    m_bulkBackoff.remove(action);
    m_reports.setLoadState(section, QStringLiteral("loading"));
    std::exception_ptr error;
    try {
        co_await m_disk.retryBulkDiskRead(action);
        if (alive) {
            co_await ensureBulkList(action);
        }
    } catch (...) {
        // Kept until the load state is set and the change signalled, then thrown again, so the
        // section does not stay at "loading".
        error = std::current_exception();
    }
    if (!alive) {
        co_return;
    }
    const bool ready = !error && (!listFor(action)->isEmpty() || m_disk.isListEmptyOnDisk(action));
    m_reports.setLoadState(section, ready ? QStringLiteral("ready") : QStringLiteral("failed"));
    m_reports.signalCatalogChanged();
    if (error) {
        std::rethrow_exception(error);
    }
}

Millis BulkLists::catalogRefreshInterval() const {
    int hours = 6;
    try {
        if (m_context.links.signedConfig) {
            hours = m_context.links.signedConfig->playlistRefreshHours().value_or(6);
        }
    } catch (...) {
        hours = 6;
    }
    // A configured 0 becomes 1 hour and 500 becomes 168; the default 6 gives 360 minutes.
    return Millis(qint64(std::clamp(hours, 1, 168)) * 60 * kMinuteMs);
}

bool BulkLists::hasListData(const QString& action) const {
    // Until the disk scan is done, data counts as present, so isListFresh then judges by the stamp
    // alone.
    if (!isBulkAction(action) || !m_disk.diskScanDone()) {
        return true;
    }
    if (m_disk.isListOnDisk(action) || m_disk.isListEmptyOnDisk(action)) {
        return true;
    }
    return !listFor(action)->isEmpty();
}

bool BulkLists::isListFresh(const QString& action) const {
    const auto stamp = m_listFetchStamps.constFind(action);
    if (stamp == m_listFetchStamps.constEnd() || !hasListData(action)) {
        return false;
    }
    const qint64 age = stamp->msecsTo(appClock().now());
    // A stamp up to five minutes ahead of the clock still counts as fresh: 3 minutes ahead passes,
    // 10 does not. Without that bound, a clock set back could keep a list fresh far too long.
    return age >= -5 * kMinuteMs && age < catalogRefreshInterval().count();
}

bool BulkLists::isLiveDataStale() const {
    return !(isListFresh(a::kLiveStreams) && isListFresh(a::kLiveCategories));
}

QCoro::Task<> BulkLists::markListSaved(QString action) {
    if (m_context.disposed) {
        co_return;
    }
    // Stamped before the metadata save is queued, so that the save can include the new time.
    m_listFetchStamps.insert(action, appClock().now());
    m_bulkBackoff.remove(action);
    co_await m_disk.queueMetadataSave();
}

void BulkLists::noteBulkFailure(const QString& action) {
    const int count = m_bulkBackoff.value(action).count;
    m_bulkBackoff.insert(action, Backoff{appClock().now(), count + 1});
}

bool BulkLists::isBulkBackedOff(const QString& action) const {
    const auto it = m_bulkBackoff.constFind(action);
    if (it == m_bulkBackoff.constEnd()) {
        return false;
    }
    const int n = std::clamp(it->count - 1, 0, 8);
    // The window doubles with each failure: 30, 60, 120, then 240 minutes. With a 6-hour refresh
    // interval the fifth failure would give 480 but is capped at 360.
    const qint64 window = std::min<qint64>((30 * kMinuteMs) << n, catalogRefreshInterval().count());
    const qint64 since = it->at.msecsTo(appClock().now());
    // A negative time means the clock was set back; the back-off then ends instead of lasting
    // longer.
    return since >= 0 && since < window;
}

std::optional<QDateTime> BulkLists::listFetchStamp(const QString& action) const {
    const auto it = m_listFetchStamps.constFind(action);
    if (it == m_listFetchStamps.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

std::optional<QDateTime> BulkLists::lastLiveStreamsFetchTime() const {
    return listFetchStamp(a::kLiveStreams);
}

void BulkLists::noteListReady(const QString& action) {
    traceMark(QStringLiteral("list_ready %1 %2").arg(action).arg(listFor(action)->size()));
    if (catalogLoadClockRunning() && m_reports.startupEpoch()) {
        m_reports.markStartupMilestone(milestoneOf(action));
    }
}

void BulkLists::clearCachedStreamUrls() {
    debugLine(QStringLiteral("Clearing cached stream URLs..."));
    stripStreamUrls(m_liveStreams);
    stripStreamUrls(m_vodStreams);
    stripStreamUrls(m_seriesList);
    debugLine(QStringLiteral("All cached URLs cleared"));
}

// Only this object's references go: rows held elsewhere live on, and fetch stamps, back-off and
// the live list time stay as they are.
void BulkLists::releaseLists() {
    m_liveStreams = emptyRows();
    m_vodStreams = emptyRows();
    m_seriesList = emptyRows();
}

} // namespace kvio
