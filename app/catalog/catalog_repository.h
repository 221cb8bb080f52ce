/*
 * Gives the screens one object to call for everything about a catalogue. Nearly every method is a
 * thin pass-through: calls returning a QCoro::Task are awaited, the rest answer at once. The parts
 * share m_context and refer to one another, so the order of the members at the end of the class is
 * also their order of construction, and it matters. Nothing here raises the signals itself; the
 * constructor connects them to those of m_reports. On destruction dispose() runs first if it has
 * not yet, then the context is ended, then the parts go in reverse order.
 */
#pragma once

#include "catalog/bulk_lists.h"
#include "catalog/catalog_context.h"
#include "catalog/catalog_decoding.h"
#include "catalog/catalog_disk_cache.h"
#include "catalog/catalog_failure.h"
#include "catalog/catalog_hooks.h"
#include "catalog/catalog_lifecycle.h"
#include "catalog/catalog_line.h"
#include "catalog/catalog_load_reports.h"
#include "catalog/catalog_queries.h"
#include "catalog/catalog_refresher.h"
#include "catalog/catalog_row.h"
#include "catalog/category_channel_cache.h"
#include "catalog/category_indexes.h"
#include "catalog/guide_tables.h"
#include "catalog/live_category_cache.h"
#include "catalog/live_category_loads.h"
#include "catalog/provider_action_cache.h"
#include "catalog/provider_action_source.h"
#include "catalog/request_limiter.h"
#include "catalog/stream_addresses.h"
#include "core/async_state.h"
#include "core/clock.h"
#include "core/serial_queue.h"
#include "core/shared_task.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <any>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kvio {

// The catalogue of one line: category answers, the bulk lists and info
// answers in memory, on disk (one folder per line) and from the provider.
// It owns the parts that do this work, one job each, builds each on the parts
// it uses, and hands every operation the screens call to the part that does it.
class CatalogRepository : public QObject {
    Q_OBJECT

public:
    // The line may be null: the constructor checks it before use, so code reading lineSession()
    // has to expect null too. The links go into the context, where an unset refresh link is
    // replaced by m_refresher.
    CatalogRepository(std::shared_ptr<CatalogLine> line, CatalogRepositoryLinks links, QObject* parent = nullptr);
    ~CatalogRepository() override;

    // A reference to the context's own pointer: copy the shared_ptr to keep the line beyond the
    // repository's life.
    const std::shared_ptr<CatalogLine>& lineSession() const { return m_context.line; }
    // Shows the links as the constructor left them: refresh is filled in even when the caller
    // passed none.
    const CatalogRepositoryLinks& links() const { return m_context.links; }
    XtreamEndpoint currentEndpoint() const { return m_context.currentEndpoint(); }

    // Provider actions and caches.
    ProviderActionCache& providerActions() { return m_actions; }
    // The task methods take their strings by value, the plain ones by const reference. A coroutine
    // can still be running when the caller's string is gone, so it needs its own; keep to that in
    // new methods. The task is returned, not awaited here, so the pass-through adds no coroutine
    // frame of its own.
    QCoro::Task<DecodedCatalog> fetchAction(QString action, ProviderParams params = {}, bool useCache = false) {
        return m_actions.fetchAction(std::move(action), std::move(params), useCache);
    }
    QCoro::Task<ActionAnswer> fetchActionOutcome(QString action, ProviderParams params = {}, bool useCache = false) {
        return m_actions.fetchActionOutcome(std::move(action), std::move(params), useCache);
    }
    // An unset generation is handed on as unset; this method does not fill in infoGeneration() for
    // the caller.
    void rememberResponse(const QString& key, const DecodedCatalog& answer, std::optional<int> generation = {}) {
        m_actions.rememberResponse(key, answer, generation);
    }
    std::optional<DecodedCatalog> readInfoCache(const QString& key, bool freshOnly = true) {
        return m_actions.readInfoCache(key, freshOnly);
    }
    bool isFreshResponse(const QString& key) const { return m_actions.isFreshResponse(key); }
    std::optional<DecodedCatalog> cachedResponse(const QString& key) const { return m_actions.cachedResponse(key); }
    // A caller passing a lambda has to name T, as in runLimitedRequest<int>(...), because a lambda
    // is not a std::function and T cannot be deduced from it. The work comes as a function, not as
    // a task, since a QCoro task starts running the moment it is created and could not be held
    // back.
    template <typename T> QCoro::Task<T> runLimitedRequest(std::function<QCoro::Task<T>()> task) {
        return m_actions.runLimitedRequest<T>(std::move(task));
    }
    // Takes a function for the same reason as runLimitedRequest: a task made by the caller would
    // already be running before its turn.
    QCoro::Task<DecodedCatalog> queueLargeDecode(std::function<QCoro::Task<DecodedCatalog>()> task) {
        return m_actions.queueLargeDecode(std::move(task));
    }
    int infoGeneration() const { return m_actions.infoGeneration(); }
    void raiseInfoGeneration() { m_actions.raiseInfoGeneration(); }
    int infoCacheSize() const { return m_actions.infoCacheSize(); }
    std::optional<CatalogFailure> lastFailure(const QString& action) const { return m_actions.lastFailure(action); }
    bool categoriesDirty() const { return m_actions.categoriesDirty(); }
    // Handed out as const, so callers can inspect the limiter; work goes through runLimitedRequest
    // instead.
    const RequestLimiter& limiter() const { return m_actions.limiter(); }

    // Disk cache.
    CatalogDiskCache& diskCache() { return m_disk; }
    QString catalogDirectory() const { return m_disk.catalogDirectory(); }
    QCoro::Task<> ensureDiskCacheLoaded() { return m_disk.ensureDiskCacheLoaded(); }
    QCoro::Task<> awaitDiskLoad(QString action) { return m_disk.awaitDiskLoad(std::move(action)); }
    // Without bytes the optional stays unset, which is not the same as an empty QByteArray; the
    // difference is passed on to m_disk.
    QCoro::Task<bool> queueBulkFileSave(QString action, bool empty, std::optional<QByteArray> bytes = {}) {
        return m_disk.queueBulkFileSave(std::move(action), empty, std::move(bytes));
    }
    QCoro::Task<bool> queueCategoriesSave() { return m_disk.queueCategoriesSave(); }
    bool diskCategoriesLoaded() const { return m_disk.diskCategoriesLoaded(); }
    bool metadataLoaded() const { return m_disk.metadataLoaded(); }
    bool diskScanDone() const { return m_disk.diskScanDone(); }
    bool isListOnDisk(const QString& action) const { return m_disk.isListOnDisk(action); }
    bool isListEmptyOnDisk(const QString& action) const { return m_disk.isListEmptyOnDisk(action); }
    bool isListCorruptOnDisk(const QString& action) const { return m_disk.isListCorruptOnDisk(action); }
    // No value and a size of 0 are different answers; test the optional before using the number.
    std::optional<qint64> listFileSize(const QString& action) const { return m_disk.listFileSize(action); }

    // Bulk lists.
    BulkLists& bulkLists() { return m_lists; }
    QCoro::Task<> ensureBulkList(QString action) { return m_lists.ensureBulkList(std::move(action)); }
    QCoro::Task<> fetchBulkList(QString action, bool force) { return m_lists.fetchBulkList(std::move(action), force); }
    // The rows are taken by value and moved on, so a caller that is done with its list can
    // std::move it in and save a copy.
    void setBulkList(const QString& action, RowList rows, std::optional<QDateTime> fetchedAt = {}) {
        m_lists.setBulkList(action, std::move(rows), std::move(fetchedAt));
    }
    QCoro::Task<> ensureListForType(QString type) { return m_lists.ensureListForType(std::move(type)); }
    // Answers at once with what m_lists returns now; unlike ensureListForType there is no task to
    // wait for.
    RowList listForType(const QString& type) const { return m_lists.listForType(type); }
    RowList listFor(const QString& action) const { return m_lists.listFor(action); }
    bool isListFresh(const QString& action) const { return m_lists.isListFresh(action); }
    bool hasListData(const QString& action) const { return m_lists.hasListData(action); }
    bool isLiveDataStale() const { return m_lists.isLiveDataStale(); }
    QCoro::Task<> markListSaved(QString action) { return m_lists.markListSaved(std::move(action)); }
    void noteBulkFailure(const QString& action) { m_lists.noteBulkFailure(action); }
    bool isBulkBackedOff(const QString& action) const { return m_lists.isBulkBackedOff(action); }
    std::optional<QDateTime> lastLiveStreamsFetchTime() const { return m_lists.lastLiveStreamsFetchTime(); }
    std::optional<QDateTime> listFetchStamp(const QString& action) const { return m_lists.listFetchStamp(action); }
    QDateTime liveListTime() const { return m_lists.liveListTime(); }
    void clearCachedStreamUrls() { m_lists.clearCachedStreamUrls(); }
    int listRequestCount(const QString& key) const { return m_lists.listRequestCount(key); }

    // Live category cache.
    LiveCategoryCache& liveCategoryCache() { return m_liveCache; }
    std::optional<QString> firstLiveCategoryId() const { return m_liveCache.firstLiveCategoryId(); }
    CategoryChannelCache& categoryChannelCache() { return m_liveCache.categoryChannelCache(); }
    // Chosen on a const repository, so read-only code can look into the cache without being able
    // to change it.
    const CategoryChannelCache& categoryChannelCache() const { return m_liveCache.categoryChannelCache(); }
    void putCategoryChannels(const QString& categoryId, RowList rows, const QDateTime& fetchedAt,
                             bool allowWrite = true) {
        m_liveCache.putCategoryChannels(categoryId, std::move(rows), fetchedAt, allowWrite);
    }

    // Load reports.
    CatalogLoadReports& loadReports() { return m_reports; }
    void emitLoadProgress(const QString& stage, int current, const QString& message) {
        m_reports.emitLoadProgress(stage, current, message);
    }
    void setLoadState(const QString& key, const QString& value) { m_reports.setLoadState(key, value); }
    QMap<QString, QString> loadState() const { return m_reports.loadState(); }
    int refreshRevision() const { return m_reports.refreshRevision(); }
    void raiseRefreshRevision() { m_reports.raiseRefreshRevision(); }
    std::optional<CatalogFailure> lastFailureNotifier() const { return m_reports.lastFailureNotifier(); }
    void setLastFailureNotifier(std::optional<CatalogFailure> failure) {
        m_reports.setLastFailureNotifier(std::move(failure));
    }
    std::optional<CatalogFailure> providerUnreachable() const { return m_reports.providerUnreachable(); }
    void setProviderUnreachable(std::optional<CatalogFailure> failure) {
        m_reports.setProviderUnreachable(std::move(failure));
    }
    void signalCatalogChanged() { m_reports.signalCatalogChanged(); }
    void setStartupEpoch(std::optional<int> epoch) { m_reports.setStartupEpoch(epoch); }

    // Lifecycle.
    CatalogLifecycle& lifecycle() { return m_lifecycle; }
    QCoro::Task<> startCatalogRepository() { return m_lifecycle.startCatalogRepository(); }
    QCoro::Task<CacheFreshness> checkCatalogCache() { return m_lifecycle.checkCatalogCache(); }
    // Pause saves the categories and the behaviour file; resume only reports.
    void handleApplicationState(Qt::ApplicationState state) { m_lifecycle.handleApplicationState(state); }
    bool upkeepRunning() const { return m_lifecycle.upkeepRunning(); }
    // Read from the context, not from m_lifecycle. The destructor tests it so that dispose() is
    // not run a second time when an owner has already called it.
    bool isDisposed() const { return m_context.disposed; }
    // May be called well before destruction. The parts still exist afterwards, as they are members
    // and go only with the repository.
    void dispose() { m_lifecycle.dispose(); }

    // State a screen above the catalogue keeps per line (the curated Home memo
    // and its match cache): it lives and ends with this repository.
    std::any& curatedHomeSlot() { return m_curatedHomeSlot; }

    // Catalogue queries.
    CatalogQueries& queries() { return m_queries; }
    int countSectionTitles(const QString& type) const { return m_queries.countSectionTitles(type); }
    QCoro::Task<RowList> loadMovieList() { return m_queries.loadMovieList(); }
    QCoro::Task<RowList> loadSeriesList() { return m_queries.loadSeriesList(); }
    QCoro::Task<RowList> loadLiveCategories() { return m_queries.loadLiveCategories(); }
    QCoro::Task<RowList> loadVodCategories() { return m_queries.loadVodCategories(); }
    QCoro::Task<RowList> loadSeriesCategories() { return m_queries.loadSeriesCategories(); }
    QHash<QString, int> categoryItemCounts(const QString& type) { return m_queries.categoryItemCounts(type); }
    // Goes straight to m_indexes, the same object that m_lists, m_liveCache, m_queries and
    // m_liveLoads were given, so an index asked for here comes from the one those parts use.
    CategoryIndexPtr categoryIndexFor(const QString& type, const RowList& list) {
        return m_indexes.categoryIndexFor(type, list);
    }
    bool hasLiveCategoryRows(const QString& categoryId) const { return m_queries.hasLiveCategoryRows(categoryId); }
    QStringList categoryNamesOfItem(const QString& type, const CatalogRow& row) {
        return m_queries.categoryNamesOfItem(type, row);
    }
    ResolvedFavoriteCategory resolveFavoriteCategory(const QString& type, const std::optional<QString>& id) const {
        return m_queries.resolveFavoriteCategory(type, id);
    }
    // No value is a different answer from an empty result; callers have to test for it before
    // looking up rows.
    std::optional<RowsById> catalogueRowsByIds(const QString& type, const QSet<QString>& ids) const {
        return m_queries.catalogueRowsByIds(type, ids);
    }
    RowPtr findCatalogRecord(const QString& streamId) const { return m_queries.findCatalogRecord(streamId); }
    RowList pickSectionList(const QString& type) { return m_queries.pickSectionList(type); }
    QCoro::Task<RowList> loadLiveForSearch() { return m_queries.loadLiveForSearch(); }
    QCoro::Task<RowList> loadMoviesForSearch() { return m_queries.loadMoviesForSearch(); }
    QCoro::Task<RowList> loadSeriesForSearch() { return m_queries.loadSeriesForSearch(); }
    QCoro::Task<QJsonObject> fetchMovieInfo(QString vodId) { return m_queries.fetchMovieInfo(std::move(vodId)); }
    QCoro::Task<QJsonObject> fetchSeriesInfo(QString seriesId) {
        return m_queries.fetchSeriesInfo(std::move(seriesId));
    }
    // Can yield no value, unlike fetchSeriesInfo, which yields an object in any case; check before
    // use.
    QCoro::Task<std::optional<QJsonObject>> refreshSeriesInfo(QString seriesId) {
        return m_queries.refreshSeriesInfo(std::move(seriesId));
    }

    // Live category loads.
    LiveCategoryLoads& liveCategoryLoads() { return m_liveLoads; }
    QCoro::Task<RowList> loadLiveCategoryChannels(QString categoryId) {
        return m_liveLoads.loadLiveCategoryChannels(std::move(categoryId));
    }
    // Stands among the loads but asks m_liveCache, not m_liveLoads: it answers at once, where
    // loadLiveCategoryChannels gives a task to await.
    RowList cachedLiveCategoryChannels(const QString& categoryId) const {
        return m_liveCache.cachedLiveCategoryChannels(categoryId);
    }
    QCoro::Task<RowList> loadCategoryItems(QString categoryId, QString type) {
        return m_liveLoads.loadCategoryItems(std::move(categoryId), std::move(type));
    }
    QCoro::Task<RowList> fetchLiveCategoryShared(QString categoryId) {
        return m_liveLoads.fetchLiveCategoryShared(std::move(categoryId));
    }

    // Guide tables.
    GuideTables& guideTables() { return m_guideTables; }
    QCoro::Task<QJsonArray> loadGuideTable(QString streamId) {
        return m_guideTables.loadGuideTable(std::move(streamId));
    }
    // useCache is true by default here, while fetchAction and fetchActionOutcome default to false.
    QCoro::Task<QJsonArray> loadShortEpg(QString streamId, bool useCache = true) {
        return m_guideTables.loadShortEpg(std::move(streamId), useCache);
    }

    // Catalogue load and refresh.
    CatalogRefresher& refresher() { return m_refresher; }
    bool listNeedsRefresh(const QString& action) const { return m_refresher.listNeedsRefresh(action); }
    // The plain test, answered by liveListsStale(). The refresher has a liveListsNeedRefresh() of
    // its own, a task that belongs to the refresh hook; this method does not call that one.
    bool liveListsNeedRefresh() const { return m_refresher.liveListsStale(); }
    bool firstCategoryRowsFresh() const { return m_refresher.firstCategoryRowsFresh(); }
    bool vodListsNeedRefresh() const { return m_refresher.vodListsNeedRefresh(); }
    bool hasCachedLiveRows(const QString& categoryId) const { return m_refresher.hasCachedLiveRows(categoryId); }
    bool isPlaybackActive() const { return m_refresher.isPlaybackActive(); }
    QCoro::Task<> initLiveDataFromCache() { return m_refresher.initLiveDataFromCache(); }
    // The default is written both here and in CatalogRefresher. This call passes the argument on
    // each time, so the one here decides for callers of the repository; change both together. The
    // same goes for refreshAllLists.
    QCoro::Task<LivePrep> prepareLiveSection(bool refreshCategories = true) {
        return m_refresher.prepareLiveSection(refreshCategories);
    }
    QCoro::Task<LivePrep> retryLivePreparation() { return m_refresher.retryLivePreparation(); }
    QCoro::Task<> refreshAllLists(bool onlyStale = false) { return m_refresher.refreshAllLists(onlyStale); }
    QCoro::Task<> refreshInBackground() { return m_refresher.refreshInBackground(); }
    // Calls the refresher itself, not links().refresh, so a hook supplied to the constructor is
    // not consulted.
    QCoro::Task<> refreshCatalogInBackground() { return m_refresher.refreshCatalogInBackground(); }
    QCoro::Task<bool> refreshCatalogManually() { return m_refresher.refreshCatalogManually(); }
    void noteSearchDataReady() const { m_refresher.noteSearchDataReady(); }

signals:
    // Each of these signals is raised by connection only: the constructor ties it to the signal of
    // the same name in CatalogLoadReports. A new one needs its connect line there too, or it stays
    // silent.
    void loadProgress(const QVariantMap& event);
    void loadStateChanged(const QMap<QString, QString>& state);
    void refreshRevisionChanged(int revision);
    void catalogChanged(bool changed);
    void lastFailureChanged(const std::optional<CatalogFailure>& failure);
    void providerReachChanged(const std::optional<CatalogFailure>& unreachable);
    void liveListArrived();

private:
    // First member, so it is built before the parts that are given a reference to it and destroyed
    // after them.
    CatalogContext m_context;
    // Empty until a screen stores something in it. It is declared ahead of the parts, so its
    // content is destroyed after them; the destructor of a stored object must not call back into
    // the repository.
    std::any m_curatedHomeSlot;

    // Built in this order, each on the parts above it, and ended in the
    // reverse one. The bulk lists, the disk cache and the live category cache
    // use one another: each is handed the ones below it before they are
    // built, and calls them only once the repository is made.
    CatalogLoadReports m_reports;
    // Takes m_reports, so it has to stay below it.
    ProviderActionCache m_actions;
    // Absent from the constructor's initialiser list because it is given nothing; it is still
    // built at this place, ahead of m_lists, which takes a reference to it.
    CategoryIndexes m_indexes;
    // Gets references to m_disk and m_liveCache while neither is built. Its constructor may keep
    // them but must not call through them; the same holds for m_disk and its reference to
    // m_liveCache.
    BulkLists m_lists;
    CatalogDiskCache m_disk;
    LiveCategoryCache m_liveCache;
    CatalogQueries m_queries;
    LiveCategoryLoads m_liveLoads;
    GuideTables m_guideTables;
    // Its address goes into the context as the refresh hook when no other was given. The parts
    // declared above it outlive it, so they must not use that link while the repository is being
    // destroyed.
    CatalogRefresher m_refresher;
    // Last, so it is the first part to go, while the ones it was given still exist. The
    // constructor's body starts its upkeep task once all members are built.
    CatalogLifecycle m_lifecycle;
};

} // namespace kvio
