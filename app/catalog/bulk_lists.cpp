#include "catalog/bulk_lists.h"

#include "catalog/catalog_log.h"
#include "catalog/catalog_repository.h"
#include "catalog/catalog_scope.h"
#include "catalog/repository_helpers.h"
#include "service/signed_config.h"

#include <QPointer>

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

BulkLists::BulkLists(CatalogRepository& repo)
    : m_repo(repo), m_liveStreams(emptyRows()), m_vodStreams(emptyRows()), m_seriesList(emptyRows()),
      m_liveListTime(QDateTime::fromMSecsSinceEpoch(0)) {}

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

void BulkLists::setBulkList(const QString& action, RowList rows, std::optional<QDateTime> fetchedAt) {
    if (!rows) {
        rows = emptyRows();
    }
    raiseListGeneration();
    if (action == a::kLiveStreams) {
        m_liveStreams = rows;
        m_liveListTime = fetchedAt.value_or(appClock().now());
        stripStreamUrls(rows);
        m_repo.categoryChannelCache().dropOlderThan(m_liveListTime, m_repo.firstLiveCategoryId());
        if (!m_repo.isDisposed()) {
            emit m_repo.liveListArrived();
        }
    } else if (action == a::kVodStreams) {
        m_vodStreams = rows;
        stripStreamUrls(rows);
    } else {
        m_seriesList = rows;
    }
}

QCoro::Task<> BulkLists::ensureBulkList(QString action) {
    AsyncStatePtr<void> owned;
    if (lowMemoryMode() && action == a::kVodStreams && m_vodStreams->isEmpty()) {
        if (!m_firstVodLoad || m_firstVodLoad->isDone()) {
            owned = makeAsyncState<void>();
            m_firstVodLoad = owned;
        }
    }
    Settled<void> outcome = co_await settle<void>([this, action]() { return loadBulkListTiers(action); });
    if (owned) {
        outcome.applyTo(owned);
    }
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
}

QCoro::Task<> BulkLists::loadBulkListTiers(QString action) {
    QPointer<CatalogRepository> repo(&m_repo);
    co_await m_repo.awaitDiskLoad(action);
    if (!repo) {
        co_return;
    }
    if (!listFor(action)->isEmpty()) {
        noteListReady(action);
        co_return;
    }
    if (m_repo.isListEmptyOnDisk(action) && isListFresh(action)) {
        co_return;
    }
    if (const auto failure = m_repo.lastFailure(action);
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
        if (repo && m_listLoads[a::kVodStreams].isRunning()) {
            try {
                co_await m_listLoads[a::kVodStreams].join([]() { return nothing(); });
            } catch (...) {
                // Only its end is waited for here; its failure goes to its own callers.
            }
        }
        if (!repo) {
            co_return;
        }
    }
    if (listFor(action)->isEmpty()) {
        co_await m_listLoads[action].join(
            [repo, this, action]() { return repo ? fetchBulkList(action, false) : nothing(); });
        if (!repo) {
            co_return;
        }
    }
    if (const auto failure = m_repo.lastFailure(action); failure && listFor(action)->isEmpty()) {
        throw *failure;
    }
    noteListReady(action);
}

bool BulkLists::droppedWhenDisposed(const QString& action) {
    if (!m_repo.isDisposed()) {
        return false;
    }
    m_repo.providerActions().dropListBytes(action);
    return true;
}

QCoro::Task<> BulkLists::fetchBulkList(QString action, bool force) {
    if (!force && !listFor(action)->isEmpty()) {
        co_return;
    }
    QPointer<CatalogRepository> repo(&m_repo);
    m_listRequestCounts[action] += 1;
    const DecodedCatalog answer = co_await m_repo.runLimitedRequest<DecodedCatalog>(
        [repo, action]() { return repo ? repo->fetchAction(action, {}, false) : valueTask(emptyListAnswer()); });
    if (!repo) {
        co_return;
    }
    if (const auto failure = m_repo.lastFailure(action)) {
        m_repo.providerActions().dropListBytes(action);
        noteBulkFailure(action);
        throw *failure;
    }
    const bool empty = answer.isList() && answer.list->isEmpty();
    if (empty && !m_repo.isDisposed() && m_repo.isListOnDisk(action)) {
        co_await m_repo.awaitDiskLoad(action);
    }
    if (!repo || droppedWhenDisposed(action)) {
        co_return;
    }
    if (!answer.isList() || (empty && !listFor(action)->isEmpty())) {
        // An empty answer never replaces a list in memory.
        m_repo.providerActions().dropListBytes(action);
        noteBulkFailure(action);
        co_return;
    }
    setBulkList(action, answer.list);
    if (!empty && m_repo.isListOnDisk(action)) {
        co_await m_repo.awaitDiskLoad(action);
        if (!repo || droppedWhenDisposed(action)) {
            co_return;
        }
    }
    const bool written = co_await m_repo.queueBulkFileSave(action, empty);
    if (!repo) {
        co_return;
    }
    if (written) {
        co_await markListSaved(action);
        if (!repo) {
            co_return;
        }
    } else {
        noteBulkFailure(action);
    }
    if (action == a::kLiveStreams && !m_repo.isDisposed()) {
        m_repo.seedFirstLiveCategory();
        m_repo.setLastFailureNotifier(std::nullopt);
    }
}

QCoro::Task<> BulkLists::ensureListForType(QString type) {
    QPointer<CatalogRepository> repo(&m_repo);
    const QString lowered = type.toLower();
    const QString section = sectionOfType(lowered).isEmpty() ? QStringLiteral("live") : sectionOfType(lowered);
    const QString action = actionOfSection(section);
    m_bulkBackoff.remove(action);
    m_repo.setLoadState(section, QStringLiteral("loading"));
    std::exception_ptr error;
    try {
        co_await m_repo.retryBulkDiskRead(action);
        if (repo) {
            co_await ensureBulkList(action);
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (!repo) {
        co_return;
    }
    const bool ready = !error && (!listFor(action)->isEmpty() || m_repo.isListEmptyOnDisk(action));
    m_repo.setLoadState(section, ready ? QStringLiteral("ready") : QStringLiteral("failed"));
    m_repo.signalCatalogChanged();
    if (error) {
        std::rethrow_exception(error);
    }
}

Millis BulkLists::catalogRefreshInterval() const {
    int hours = 6;
    try {
        if (m_repo.links().signedConfig) {
            hours = m_repo.links().signedConfig->playlistRefreshHours().value_or(6);
        }
    } catch (...) {
        hours = 6;
    }
    return Millis(qint64(std::clamp(hours, 1, 168)) * 60 * kMinuteMs);
}

bool BulkLists::hasListData(const QString& action) const {
    if (!isBulkAction(action) || !m_repo.diskScanDone()) {
        return true;
    }
    if (m_repo.isListOnDisk(action) || m_repo.isListEmptyOnDisk(action)) {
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
    return age >= -5 * kMinuteMs && age < catalogRefreshInterval().count();
}

bool BulkLists::isLiveDataStale() const {
    return !(isListFresh(a::kLiveStreams) && isListFresh(a::kLiveCategories));
}

QCoro::Task<> BulkLists::markListSaved(QString action) {
    if (m_repo.isDisposed()) {
        co_return;
    }
    m_listFetchStamps.insert(action, appClock().now());
    m_bulkBackoff.remove(action);
    co_await m_repo.queueMetadataSave();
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
    const qint64 window = std::min<qint64>((30 * kMinuteMs) << n, catalogRefreshInterval().count());
    const qint64 since = it->at.msecsTo(appClock().now());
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
    if (catalogLoadClockRunning() && m_repo.startupEpoch()) {
        m_repo.markStartupMilestone(milestoneOf(action));
    }
}

void BulkLists::clearCachedStreamUrls() {
    debugLine(QStringLiteral("Clearing cached stream URLs..."));
    stripStreamUrls(m_liveStreams);
    stripStreamUrls(m_vodStreams);
    stripStreamUrls(m_seriesList);
    debugLine(QStringLiteral("All cached URLs cleared"));
}

void BulkLists::releaseLists() {
    m_liveStreams = emptyRows();
    m_vodStreams = emptyRows();
    m_seriesList = emptyRows();
}

} // namespace kvio
