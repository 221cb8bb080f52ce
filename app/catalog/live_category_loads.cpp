/*
 * Loads the channels of a live category, and the items of any list type, from whichever source can
 * answer. Known rows are returned at once; otherwise a race runs between the arrival of the live
 * list, the disk and a filtered request, under one deadline. Requests for the same category are
 * shared, and the first one also serves to learn whether the provider honours the category filter,
 * while requests for other categories wait for it. If the filter is ignored, the answer is adopted
 * as the live list and later categories can be cut from it without a request.
 */
#include "catalog/live_category_loads.h"

#include "catalog/bulk_lists.h"
#include "catalog/catalog_context.h"
#include "catalog/catalog_decoding.h"
#include "catalog/catalog_disk_cache.h"
#include "catalog/catalog_failure_of.h"
#include "catalog/catalog_load_reports.h"
#include "catalog/catalog_scope.h"
#include "catalog/category_indexes.h"
#include "catalog/live_category_cache.h"
#include "catalog/provider_action_cache.h"
#include "core/clock.h"
#include "core/detached.h"
#include "core/parental_store.h"
#include "core/with_timeout.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cstdlib>

namespace kvio {

namespace a = catalog_actions;

namespace {

// How long a live list may stand in for a request once the provider is known to ignore the filter.
constexpr qint64 kUnfilteredReuseMs = 2 * 60 * 1000;

// Callers dereference the rows they get, so "nothing" is this shared empty list and not a null
// pointer.
const RowList& noRows() {
    static const RowList empty = std::make_shared<const RowVector>();
    return empty;
}

QCoro::Task<RowList> noRowsTask() {
    co_return noRows();
}

bool isAggregate(const QString& categoryId) {
    return categoryId == QLatin1String("__all__") || categoryId == QLatin1String("__recent__");
}

} // namespace

// A row belongs to a category through its single category_id or through any member of the JSON
// array category_ids. Both are compared as text, so the ids need not have the same JSON type as
// the one asked for.
bool rowInCategory(const CatalogRow& row, const QString& categoryId) {
    if (row.value(u"category_id").toText() == categoryId) {
        return true;
    }
    CatalogField many = row.find(u"category_ids");
    if (!many || !many->isJson()) {
        return false;
    }
    const QJsonValue list = many->toJson();
    if (!list.isArray()) {
        return false;
    }
    const QJsonArray ids = list.toArray();
    return std::any_of(ids.begin(), ids.end(),
                       [&](const QJsonValue& id) { return CatalogValue::fromJson(id).toText() == categoryId; });
}

bool ignoresCategoryFilter(const RowVector& rows, const QSet<QString>& distinctIds, const QString& categoryId,
                           int liveCategoryCount, qsizetype liveListLength) {
    // One distinct id, or none, cannot tell a whole list from a filtered one. Rows that merely
    // name the category in category_ids are not outside it, so channels with several categories do
    // not by themselves trigger a match.
    if (distinctIds.size() < 2) {
        return false;
    }
    const bool outside =
        std::any_of(rows.begin(), rows.end(), [&](const RowPtr& row) { return row && !rowInCategory(*row, categoryId); });
    if (!outside) {
        return false;
    }
    // Half of the known categories, rounded up, must appear: with 9 categories that is (9 + 1) / 2
    // = 5 ids. Below 4 categories the threshold is 2, which the first check has already ensured.
    const int threshold = liveCategoryCount >= 4 ? (liveCategoryCount + 1) / 2 : 2;
    if (distinctIds.size() >= threshold) {
        return true;
    }
    // With too few distinct ids, size can still decide: the answer must reach 80% of the live
    // list. Against 1000 channels, 800 rows pass (4000 >= 4000) and 799 do not (3995). The 64-bit
    // products keep the multiplication from overflowing.
    return liveListLength > 0 && qint64(rows.size()) * 5 >= qint64(liveListLength) * 4;
}

// One race for a category's rows: the live list's arrival, the disk and the
// network may all answer; the first acceptable answer wins.
struct LiveCategoryLoads::Race {
    // Must be tested before loads is used, since the race is shared with coroutines and callbacks
    // that may run after the owner is gone.
    CatalogWatch alive;
    LiveCategoryLoads* loads = nullptr;
    QString categoryId;
    AsyncStatePtr<RowList> result = makeAsyncState<RowList>();
    bool diskPending = false;
    bool networkAnswered = false;
    std::optional<CatalogFailure> failure;
    std::unique_ptr<ClockTimer> networkTimer;
    std::unique_ptr<ClockTimer> deadline;
    QMetaObject::Connection subscription;

    bool ended() const { return result->isDone(); }
    RowList cached() const { return alive ? loads->m_liveCache.cachedLiveCategoryChannels(categoryId) : nullptr; }
    bool stale() const { return !alive || loads->m_lists.isLiveDataStale(); }
    // Rows with content are taken at once. An empty list is believed only when the live data is
    // not stale or the network has answered; until then it may just mean that nothing has loaded
    // yet.
    bool acceptable(const RowList& rows) const { return rows && (!rows->isEmpty() || !stale() || networkAnswered); }
    void end(RowList rows) { result->setValue(std::move(rows)); }
    void fail(const CatalogFailure& why) { result->setError(std::make_exception_ptr(why)); }
    void takeIfAcceptable() {
        if (!ended()) {
            if (RowList rows = cached(); acceptable(rows)) {
                end(std::move(rows));
            }
        }
    }
    // Settles the race once no source is left to wait for. While the disk is pending or the
    // network has not answered it does nothing, so each of the two calls it when it finishes and
    // the later call decides.
    void finalCheck() {
        if (ended() || diskPending || !networkAnswered) {
            return;
        }
        RowList rows = cached();
        if (rows && (!rows->isEmpty() || !stale())) {
            end(std::move(rows));
        } else {
            // The network's own failure is reported when there is one, so that the caller learns
            // the cause.
            fail(failure.value_or(CatalogFailure(QStringLiteral("unknown"))));
        }
    }
    // Ends the race with whatever is known, even if sources are still running. An empty list
    // counts as an answer only while the live data is not stale; otherwise the caller gets a
    // timeout.
    void atDeadline() {
        if (ended()) {
            return;
        }
        RowList rows = cached();
        if (!rows || (rows->isEmpty() && stale())) {
            fail(CatalogFailure(QStringLiteral("timeout")));
        } else {
            end(std::move(rows));
        }
    }
};

LiveCategoryLoads::LiveCategoryLoads(const CatalogContext& context, ProviderActionCache& actions,
                                     CatalogLoadReports& reports, CatalogDiskCache& disk, BulkLists& lists,
                                     LiveCategoryCache& liveCache, CategoryIndexes& indexes)
    : m_context(context), m_actions(actions), m_reports(reports), m_disk(disk), m_lists(lists), m_liveCache(liveCache),
      m_indexes(indexes) {}

// Zero when the categories are not cached, which gives ignoresCategoryFilter its lowest threshold
// of 2.
int LiveCategoryLoads::liveCategoryCount() const {
    const auto cached = m_actions.cachedResponse(a::kLiveCategories);
    return cached && cached->isList() ? int(cached->list->size()) : 0;
}

QCoro::Task<RowList> LiveCategoryLoads::loadLiveCategoryChannels(QString categoryId) {
    const CatalogWatch alive = m_context.watch();
    if (!m_disk.diskCategoriesLoaded()) {
        co_await m_disk.ensureDiskCacheLoaded();
        if (!alive) {
            co_return noRows();
        }
    }
    // The aggregates span all categories, so no filtered request could answer them: they need the
    // bulk list and wait for it up to the race limit.
    if (isAggregate(categoryId)) {
        if (m_lists.listFor(a::kLiveStreams)->isEmpty()) {
            co_await withTimeout<void>(m_lists.ensureBulkList(a::kLiveStreams), Millis(kRaceLimitMs), [] {
                return std::make_exception_ptr(CatalogFailure(QStringLiteral("timeout")));
            });
            if (!alive) {
                co_return noRows();
            }
        }
        const RowList live = m_lists.listFor(a::kLiveStreams);
        if (categoryId == QLatin1String("__all__")) {
            co_return live;
        }
        co_return m_indexes.categoryIndexFor(QStringLiteral("live"), live)->newest;
    }
    const RowList rows = m_liveCache.cachedLiveCategoryChannels(categoryId);
    // An empty result is final only while the live data is not stale; a null or a stale empty one
    // is worth a race.
    if (!rows || (rows->isEmpty() && m_lists.isLiveDataStale())) {
        co_return co_await raceLiveCategory(categoryId);
    }
    co_return rows;
}

QCoro::Task<RowList> LiveCategoryLoads::raceLiveCategory(QString categoryId) {
    auto race = std::make_shared<Race>();
    race->alive = m_context.watch();
    race->loads = this;
    race->categoryId = categoryId;
    // The race owns its timers, so a strong pointer in their callbacks would form a cycle and keep
    // it alive. A callback that comes late finds nothing to lock and does nothing.
    const std::weak_ptr<Race> weak = race;
    race->deadline = appClock().after(Millis(kRaceLimitMs), [weak] {
        if (auto r = weak.lock()) {
            r->atDeadline();
        }
    });
    // The disk takes part only if its load has already been started; the race joins that load and
    // does not begin one.
    race->diskPending = m_disk.isListOnDisk(a::kLiveStreams) && m_disk.diskLoadStarted(a::kLiveStreams);
    race->subscription = QObject::connect(&m_reports, &CatalogLoadReports::liveListArrived, &m_reports, [weak] {
        if (auto r = weak.lock()) {
            r->takeIfAcceptable();
        }
    });
    if (race->diskPending) {
        startQuietly(raceDisk(race));
    }
    // The disk coroutine runs up to its first suspension inside the call above and may already
    // have settled the race, in which case no request is needed.
    if (!race->ended()) {
        if (!race->diskPending || m_lists.isLiveDataStale()) {
            startQuietly(raceNetwork(race));
        } else {
            // A fresh list on disk usually answers first; the network only
            // joins when it does not.
            race->networkTimer = appClock().after(Millis(kDiskGraceMs), [weak] {
                if (auto r = weak.lock(); r && !r->ended()) {
                    startQuietly(raceNetwork(r));
                }
            });
        }
    }
    // The error is held back so that the subscription and both timers are released on success and
    // failure alike.
    std::exception_ptr error;
    RowList rows;
    try {
        rows = co_await awaitState(race->result);
    } catch (...) {
        error = std::current_exception();
    }
    QObject::disconnect(race->subscription);
    race->networkTimer.reset();
    race->deadline.reset();
    if (error) {
        std::rethrow_exception(error);
    }
    co_return rows;
}

// Static, with the race passed by shared pointer, so that the state outlives the suspension even
// if the loads object does not.
QCoro::Task<> LiveCategoryLoads::raceDisk(std::shared_ptr<Race> race) {
    if (!race->alive) {
        co_return;
    }
    co_await race->loads->m_disk.awaitDiskLoad(a::kLiveStreams);
    // Has to be cleared before finalCheck, which returns without deciding while the disk is
    // pending.
    race->diskPending = false;
    if (!race->alive || race->ended()) {
        co_return;
    }
    race->takeIfAcceptable();
    race->finalCheck();
}

QCoro::Task<> LiveCategoryLoads::raceNetwork(std::shared_ptr<Race> race) {
    if (!race->alive) {
        co_return;
    }
    try {
        RowList rows = co_await race->loads->fetchLiveCategoryShared(race->categoryId);
        race->networkAnswered = true;
        // The network's rows are final even when empty, so they bypass the acceptable test.
        race->end(std::move(rows));
    } catch (...) {
        // Set before finalCheck so that the failure can end the race. If the disk is still pending
        // the failure waits in the race, and the disk may yet supply rows.
        race->networkAnswered = true;
        race->failure = catalogFailureOf(std::current_exception());
        race->finalCheck();
    }
}

QCoro::Task<RowList> LiveCategoryLoads::fetchLiveCategoryShared(QString categoryId) {
    // The reference stays valid while other categories are added, because inserting into a
    // std::map does not move its elements.
    SharedTask<RowList>& load = m_categoryLoads[categoryId];
    bool first = false;
    // Only one load may be the first: the filter must be undetermined and no marker set. The
    // marker is made before joining, so that a request for another category already finds it and
    // waits.
    if (!load.isRunning() && !m_categoryFilterHonoured && !m_firstCategoryFetch) {
        first = true;
        m_firstCategoryFetch = makeAsyncState<void>();
    }
    const CatalogWatch alive = m_context.watch();
    co_return co_await load.join(
        [alive, this, categoryId, first]() { return alive ? fetchLiveCategoryGate(categoryId, first) : noRowsTask(); });
}

QCoro::Task<RowList> LiveCategoryLoads::fetchLiveCategoryGate(QString categoryId, bool first) {
    const CatalogWatch alive = m_context.watch();
    if (first) {
        // A local copy keeps the marker reachable after the await, when the member may be gone or
        // replaced.
        const AsyncStatePtr<void> marker = m_firstCategoryFetch;
        // The outcome is caught as a value because the marker must be released on failure too;
        // otherwise the waiting categories would never resume.
        Settled<RowList> outcome = co_await settle<RowList>([this, categoryId] { return fetchLiveCategory(categoryId); });
        // The member is cleared before the waiters are released, so that they do not find the
        // finished marker again.
        if (alive && m_firstCategoryFetch == marker) {
            m_firstCategoryFetch.reset();
        }
        if (marker) {
            marker->setValue();
        }
        if (outcome.error) {
            std::rethrow_exception(outcome.error);
        }
        co_return std::move(*outcome.value);
    }
    // Checked again after each wait: a failed or empty first answer leaves the filter
    // undetermined, and another request may have become the first meanwhile.
    while (!m_categoryFilterHonoured && m_firstCategoryFetch) {
        const AsyncStatePtr<void> marker = m_firstCategoryFetch;
        co_await awaitState(marker);
        if (!alive) {
            co_return noRows();
        }
    }
    // The absolute value keeps a list time far in the future, as after a clock change, from
    // passing as recent.
    const qint64 listAge = std::llabs(m_lists.liveListTime().msecsTo(appClock().now()));
    // Comparing with false is not the same as negating the optional: an undetermined filter must
    // not match here. With an ignored filter, a live list 90 seconds old is cut by category, while
    // one 120 seconds old leads to a new request.
    if (m_categoryFilterHonoured == false && !m_lists.listFor(a::kLiveStreams)->isEmpty() &&
        listAge < kUnfilteredReuseMs) {
        const RowList rows = m_liveCache.bulkCategoryChannels(categoryId);
        co_return rows ? rows : noRows();
    }
    co_return co_await fetchLiveCategory(categoryId);
}

QCoro::Task<RowList> LiveCategoryLoads::fetchLiveCategory(QString categoryId) {
    const CatalogWatch alive = m_context.watch();
    const ListWithBytes answer =
        co_await fetchListWithBytes(a::kLiveStreams, {{QStringLiteral("category_id"), categoryId}});
    if (!alive || m_context.disposed) {
        co_return noRows();
    }
    const RowList& rows = answer.rows;
    // Collects the category_id values present in the answer; rows without one add nothing to the
    // count.
    QSet<QString> distinct;
    const RowKeyId categoryKey = rowKeyId(u"category_id");
    for (const RowPtr& row : *rows) {
        if (CatalogField id = row ? row->find(categoryKey) : nullptr; id && !id->isNull()) {
            distinct.insert(id->toText());
        }
    }
    if (ignoresCategoryFilter(*rows, distinct, categoryId, liveCategoryCount(),
                              m_lists.listFor(a::kLiveStreams)->size())) {
        // The provider sent its whole live list: it becomes the live list.
        m_categoryFilterHonoured = false;
        // The list is installed first because the seeding and the category lookup below both read
        // from it.
        m_lists.setBulkList(a::kLiveStreams, rows);
        const bool written = co_await m_disk.queueBulkFileSave(a::kLiveStreams, rows->isEmpty(), answer.bytes);
        if (!alive) {
            co_return noRows();
        }
        // The list is marked as saved only after its file was really written.
        if (written) {
            co_await m_lists.markListSaved(a::kLiveStreams);
            if (!alive) {
                co_return noRows();
            }
        }
        m_liveCache.seedFirstLiveCategory();
        m_reports.signalCatalogChanged();
        RowList result = m_liveCache.bulkCategoryChannels(categoryId);
        if (!result) {
            result = noRows();
        }
        // Seeding has already taken care of the first category. Others are stored with the live
        // list's time and without a write, so their entry is no newer than the list it was cut
        // from.
        if (m_liveCache.firstLiveCategoryId() != categoryId) {
            m_liveCache.putCategoryChannels(categoryId, result, m_lists.liveListTime(), false);
        }
        co_return result;
    }
    if (!rows->isEmpty()) {
        // Only an answer with channels proves that the filter works; an empty one leaves the
        // question as it was.
        m_categoryFilterHonoured = true;
    } else {
        // Before an empty answer is believed, a live list that is on disk but not yet in memory
        // gets the chance to supply known channels.
        if (!m_liveCache.cachedLiveCategoryChannels(categoryId) && m_lists.listFor(a::kLiveStreams)->isEmpty() &&
            m_disk.isListOnDisk(a::kLiveStreams)) {
            co_await m_disk.awaitDiskLoad(a::kLiveStreams);
            if (!alive) {
                co_return noRows();
            }
        }
        // An empty answer never replaces known channels.
        if (RowList known = m_liveCache.cachedLiveCategoryChannels(categoryId); known && !known->isEmpty()) {
            co_return known;
        }
    }
    // Done before storing, so that the cache and the scheduled save receive the rows without their
    // addresses.
    m_lists.stripStreamUrls(rows);
    m_liveCache.putCategoryChannels(categoryId, rows, appClock().now(), true);
    co_return rows;
}

QCoro::Task<ListWithBytes> LiveCategoryLoads::fetchListWithBytes(QString action, ProviderParams params) {
    const CatalogWatch alive = m_context.watch();
    try {
        QByteArray body = co_await requestProviderBody(m_context.links.actionSource, action, params, Millis(10000));
        if (!alive) {
            co_return ListWithBytes{noRows(), {}};
        }
        DecodedCatalog decoded;
        if (body.size() > kBackgroundDecodeBytes) {
            // Large answers decode one at a time, like the bulk lists.
            decoded = co_await m_actions.queueLargeDecode([body]() { return decodeCatalogJson(body); });
        } else {
            decoded = co_await decodeCatalogJson(body);
        }
        if (decoded.isList()) {
            co_return ListWithBytes{decoded.list, std::move(body)};
        }
        // An empty JSON object is accepted as an empty list; any other answer that is not a list
        // is a format failure.
        if (decoded.value.isObject() && decoded.value.toObject().isEmpty()) {
            co_return ListWithBytes{noRows(), std::move(body)};
        }
        throw CatalogFailure(QStringLiteral("format"));
    } catch (...) {
        // Whatever was thrown leaves as a CatalogFailure, the type the race stores and reports.
        throw catalogFailureOf(std::current_exception());
    }
}

QCoro::Task<RowList> LiveCategoryLoads::loadCategoryItems(QString categoryId, QString type) {
    const QString lowered = type.toLower();
    static const QStringList kTypes = {QStringLiteral("live"), QStringLiteral("vod"), QStringLiteral("movie"),
                                       QStringLiteral("movies"), QStringLiteral("series")};
    // An unknown type gives an empty list, not an error; the comparison ignores case.
    if (!kTypes.contains(lowered)) {
        co_return noRows();
    }
    const CatalogWatch alive = m_context.watch();
    const bool live = lowered == QLatin1String("live");
    RowVector items;
    QString section;
    if (live) {
        const RowList rows = co_await loadLiveCategoryChannels(categoryId);
        if (!alive) {
            co_return noRows();
        }
        // Copies the vector but shares the rows: removing items below leaves the cached list
        // intact, while setting a field changes the row for all its holders.
        items = *rows;
        section = QStringLiteral("live");
    } else {
        const bool series = lowered == QLatin1String("series");
        const QString action = series ? a::kSeries : a::kVodStreams;
        // The three film spellings share one parental section, "movie".
        section = series ? QStringLiteral("series") : QStringLiteral("movie");
        if (m_lists.listFor(action)->isEmpty()) {
            co_await m_lists.ensureBulkList(action);
            if (!alive) {
                co_return noRows();
            }
        }
        const RowList list = m_lists.listFor(action);
        if (categoryId == QLatin1String("__all__")) {
            items = *list;
        } else {
            const CategoryIndexPtr index = m_indexes.categoryIndexFor(lowered, list);
            if (categoryId == QLatin1String("__recent__")) {
                items = *index->newest;
            } else if (const RowList rows = index->rowsOf(categoryId)) {
                items = *rows;
            }
        }
    }
    // Aggregates mix categories, so locks are applied row by row, and only with a PIN set, no
    // unlock grace running and a known scope.
    if (isAggregate(categoryId)) {
        const ParentalStore& parental = ParentalStore::instance();
        const QString scope = catalogScope();
        if (parental.hasPin() && !parental.isUnlockGraceActive() && !scope.isEmpty()) {
            items.removeIf([&](const RowPtr& row) {
                return parental.isCategoryLocked(scope, section, row ? row->value(u"category_id").toText() : QString());
            });
        }
    }
    if (live) {
        std::optional<XtreamEndpoint> endpoint;
        try {
            endpoint = m_context.currentEndpoint();
        } catch (...) {
            // Not signed in: the rows get an empty address.
        }
        const RowKeyId streamUrl = rowKeyId(u"streamUrl");
        for (const RowPtr& row : items) {
            if (!row) {
                continue;
            }
            const QString id = row->value(u"stream_id").toText();
            QString url;
            if (endpoint && !id.isEmpty()) {
                try {
                    url = liveStreamUrl(*endpoint, id);
                } catch (...) {
                    url.clear();
                }
            }
            // Written even when empty, so that a shared row does not keep an address from an
            // earlier endpoint.
            row->set(streamUrl, url);
        }
    }
    co_return std::make_shared<const RowVector>(std::move(items));
}

} // namespace kvio
