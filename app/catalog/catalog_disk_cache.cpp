/*
 * Keeps a line's catalogue between runs, restoring answers, fetch times and lists from its folder
 * and writing them back through serial queues. A start runs in a fixed order: categories, metadata
 * stamps, the first live category's rows, then a scan that starts the list reads one after
 * another. A list read from disk goes into BulkLists only while the list there is empty, so rows
 * that arrived earlier win. The sets of lists found on disk, empty or corrupt are shared by scan,
 * read, retry and save. Coroutines that use members after suspending first check a watch, because
 * the object may be gone by then.
 */
#include "catalog/catalog_disk_cache.h"

#include "catalog/bulk_lists.h"
#include "catalog/catalog_context.h"
#include "catalog/catalog_files.h"
#include "catalog/catalog_load_reports.h"
#include "catalog/catalog_log.h"
#include "catalog/live_category_cache.h"
#include "catalog/provider_action_cache.h"
#include "catalog/repository_helpers.h"
#include "core/worker_task.h"
#include "core/detached.h"
#include "core/storage_errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace kvio {

using catalog_log::debugLine;
using catalog_log::typeNameOf;
using repository_helpers::nothing;
using repository_helpers::valueTask;

namespace a = catalog_actions;
namespace f = catalog_files;

namespace {

// Size bound in bytes: the scan parses a 16-byte file itself, while a 17-byte file is only
// recorded and left to the worker. A retry skips files below the same bound.
constexpr int kSmallFileBytes = 17;

// Tells unusable content from other failures. Rethrowing is how the type is got back out of an
// exception_ptr, so the pointer must not be null. Only the three types caught by name mark a file
// as corrupt; after any other error it stays open to a retry.
bool isCorruptingError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CatalogFormatError&) {
        return true;
    } catch (const std::range_error&) {
        return true;
    } catch (const std::out_of_range&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Counterpart of answerFromJson(). A null row is written as JSON null rather than skipped, so the
// array keeps one element per row and the others keep their positions.
QJsonValue answerToJson(const DecodedCatalog& answer) {
    if (!answer.isList()) {
        return answer.value;
    }
    QJsonArray array;
    for (const RowPtr& row : *answer.list) {
        array.append(row ? QJsonValue(row->toJson()) : QJsonValue());
    }
    return array;
}

// An array comes back as a row list, with an empty leave-out set and no category index. Anything
// else keeps a null list, which is what isList() tests.
DecodedCatalog answerFromJson(const QJsonValue& value) {
    if (value.isArray()) {
        return DecodedCatalog{rowsOfJsonArray(value.toArray(), {}), {}};
    }
    return DecodedCatalog{nullptr, value};
}

} // namespace

CatalogDiskCache::CatalogDiskCache(const CatalogContext& context, ProviderActionCache& actions,
                                   CatalogLoadReports& reports, BulkLists& lists, LiveCategoryCache& liveCache)
    : m_context(context), m_actions(actions), m_reports(reports), m_lists(lists), m_liveCache(liveCache) {}

bool CatalogDiskCache::lineHasServerAndUser() const {
    const std::shared_ptr<CatalogLine>& line = m_context.line;
    return line && !line->serverUrl().isEmpty() && !line->username().isEmpty();
}

QString CatalogDiskCache::catalogDirectory() const {
    const std::shared_ptr<CatalogLine>& line = m_context.line;
    // The kvio:: prefix is needed: inside the class the member of the same name hides the free
    // function, and the plain name would not find it. Without a line the scope key is an empty
    // string.
    return kvio::catalogDirectory(line ? line->lineScopeKey() : QString());
}

QString CatalogDiskCache::fileOf(const QString& action) const {
    // Any action other than the live and VOD lists ends up at the series file, so callers must
    // pass one of the three bulk actions.
    const QString& name = action == a::kLiveStreams  ? f::kLiveStreams
                          : action == a::kVodStreams ? f::kVodStreams
                                                     : f::kSeries;
    return QDir(catalogDirectory()).filePath(name);
}

// No value means that no size was recorded. A small empty list found by the scan gets no entry,
// whereas an empty list saved in this run does.
std::optional<qint64> CatalogDiskCache::listFileSize(const QString& action) const {
    const auto it = m_listFileSizes.constFind(action);
    if (it == m_listFileSizes.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

QCoro::Task<> CatalogDiskCache::ensureDiskCacheLoaded() {
    // With the line still incomplete the loaded flag stays false, so a call made after the server
    // and user are set can still load.
    if (m_diskCategoriesLoaded || !lineHasServerAndUser()) {
        co_return;
    }
    const CatalogWatch alive = m_context.watch();
    co_await m_diskCategoriesLoad.join([alive, this]() { return alive ? loadCategoriesFromDisk() : nothing(); });
}

// Waits until the disk read of one list has ended, whatever its result: the state is also
// completed when the read failed or there was no file. Callers must look at the list itself
// afterwards.
QCoro::Task<> CatalogDiskCache::awaitDiskLoad(QString action) {
    const CatalogWatch alive = m_context.watch();
    if (!m_diskCategoriesLoaded) {
        co_await ensureDiskCacheLoaded();
        if (!alive) {
            co_return;
        }
    }
    // The states are created by the scan at the end of the categories load, so they can only be
    // looked up after that load. The local pointer keeps the state alive even if a retry replaces
    // the entry in the hash meanwhile.
    if (AsyncStatePtr<void> load = m_diskLoads.value(action)) {
        co_await awaitState(load);
    }
}

QCoro::Task<> CatalogDiskCache::loadCategoriesFromDisk() {
    const CatalogWatch alive = m_context.watch();
    std::exception_ptr error;
    try {
        const QDir dir(catalogDirectory());
        QString path = dir.filePath(f::kCategories);
        // The categories-only file is a fallback: it is read only when the main file does not
        // exist, not when the main file turns out to be unusable.
        if (!QFileInfo::exists(path) && QFileInfo::exists(dir.filePath(f::kCategoriesOnly))) {
            path = dir.filePath(f::kCategoriesOnly);
        }
        if (QFileInfo::exists(path)) {
            const QByteArray bytes = co_await readFileInWorker(path);
            const DecodedCatalog decoded = co_await decodeCatalogJson(bytes);
            if (!alive) {
                co_return;
            }
            if (decoded.value.isObject()) {
                const QJsonObject object = decoded.value.toObject();
                const QJsonObject cache = object.value(QStringLiteral("cache")).toObject();
                for (auto it = cache.begin(); it != cache.end(); ++it) {
                    // Keys with a '?' are neither saved nor restored; the check here also drops
                    // such entries from a file that already holds them.
                    if (!it.key().contains(QLatin1Char('?'))) {
                        m_actions.restoreResponse(it.key(), answerFromJson(it.value()));
                    }
                }
                const QJsonObject stamps = object.value(QStringLiteral("timestamps")).toObject();
                for (auto it = stamps.begin(); it != stamps.end(); ++it) {
                    // A stamp that does not parse is skipped, and its answer stays restored
                    // without a time.
                    const auto time = parseCatalogTime(it.value().toString());
                    if (!it.key().contains(QLatin1Char('?')) && time) {
                        m_actions.restoreResponseStamp(it.key(), *time);
                    }
                }
            }
        }
        // The order from here on matters. The stamps must be in place before the scan, because the
        // scan may drop one and the live list read takes its fetch time from them. The first
        // category's rows are put in before the large lists start to load.
        m_diskCategoriesLoaded = true;
        co_await loadCacheMetadataNow();
        if (!alive) {
            co_return;
        }
        loadLiveInitial();
        scanBulkFiles();
        co_return;
    } catch (...) {
        error = std::current_exception();
    }
    if (alive) {
        debugLine(QStringLiteral("Error loading cache from disk: ") + typeNameOf(error));
        // A failed load also counts as done, so ensureDiskCacheLoaded() does not repeat it on each
        // call.
        m_diskCategoriesLoaded = true;
    }
}

QCoro::Task<> CatalogDiskCache::loadCacheMetadata() {
    if (!lineHasServerAndUser()) {
        co_return;
    }
    co_await loadCacheMetadataNow();
}

QCoro::Task<> CatalogDiskCache::loadCacheMetadataNow() {
    const CatalogWatch alive = m_context.watch();
    // Set before anything is read: the flag says that the metadata was looked at, and holds for a
    // missing or unreadable file too.
    m_metadataLoaded = true;
    bool rewrite = false;
    try {
        QFile file(QDir(catalogDirectory()).filePath(f::kMetadata));
        if (!file.exists()) {
            co_return;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            throw FileSystemError(QStringLiteral("cannot read the metadata file"));
        }
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
        if (!doc.isObject()) {
            co_return;
        }
        const QJsonObject object = doc.object();
        // Going through QVariant accepts the version both as text and as a number: "3.0" and 3
        // each give a string that starts with '3'.
        const bool current =
            object.value(QStringLiteral("version")).toVariant().toString().startsWith(QLatin1Char('3'));
        const QStringList stamped = {a::kLiveStreams, a::kLiveCategories, a::kVodStreams, a::kSeries};
        QHash<QString, QDateTime> found;
        const QJsonValue okAt = object.value(QStringLiteral("ok_at"));
        if (current && okAt.isObject()) {
            for (const QString& action : stamped) {
                if (const auto time = parseCatalogTime(okAt.toObject().value(action).toString())) {
                    found.insert(action, *time);
                }
            }
        } else if (const auto time = parseCatalogTime(object.value(QStringLiteral("lastFullCacheTime")).toString())) {
            // The older layout has one time for everything, so it is given to all four actions.
            // With lastFullCacheTime at 09:00, each of them is stamped 09:00.
            for (const QString& action : stamped) {
                found.insert(action, *time);
            }
        }
        for (auto it = found.constBegin(); it != found.constEnd(); ++it) {
            const auto known = m_lists.listFetchStamp(it.key());
            // A stamp already known in memory is replaced only by an equal or later one. If the
            // live list was fetched at 10:00 and the file says 09:00, 10:00 stays.
            if (!known || *known <= it.value()) {
                m_lists.setListFetchStamp(it.key(), it.value());
            }
        }
        // Only an older file that yielded at least one time is rewritten in the current layout; a
        // file without a usable time is left as it is.
        rewrite = !current && !found.isEmpty();
    } catch (...) {
        debugLine(QStringLiteral("Error loading cache metadata: ") + typeNameOf(std::current_exception()));
    }
    if (rewrite && alive) {
        co_await queueMetadataSave();
    }
}

// Puts the saved rows of the first live category into the live cache, so they are there before the
// full live list has been read. It reads on the calling thread, without suspending.
void CatalogDiskCache::loadLiveInitial() {
    try {
        QFile file(QDir(catalogDirectory()).filePath(f::kLiveInitial));
        if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
            return;
        }
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
        if (!doc.isObject()) {
            return;
        }
        const QJsonObject object = doc.object();
        const auto okAt = parseCatalogTime(object.value(QStringLiteral("ok_at")).toString());
        const QString categoryId = object.value(QStringLiteral("category_id")).toVariant().toString();
        const auto first = m_liveCache.firstLiveCategoryId();
        // The file is taken only if its version is 1, it has rows and a valid time, and its
        // category is still the first one. Rows already cached for that category are newer or
        // equal in use and are not replaced; a missing "v" reads as -1 and is refused.
        if (object.value(QStringLiteral("v")).toInt(-1) != 1 || !object.value(QStringLiteral("rows")).isArray() ||
            !okAt || !first || categoryId != *first || m_liveCache.categoryChannelCache().find(categoryId)) {
            return;
        }
        QJsonArray maps;
        for (const QJsonValue& row : object.value(QStringLiteral("rows")).toArray()) {
            if (row.isObject()) {
                maps.append(row);
            }
        }
        m_liveCache.putCategoryChannels(categoryId, rowsOfJsonArray(maps, heavyItemFields()), *okAt, false);
    } catch (...) {
        debugLine(QStringLiteral("Reading the first bouquet failed: ") + typeNameOf(std::current_exception()));
    }
}

void CatalogDiskCache::scanBulkFiles() {
    // The states inserted below are never removed, so a filled hash means that the scan has
    // already run and its reads were started.
    if (!m_diskLoads.isEmpty()) {
        return;
    }
    for (const QString& action : bulkActions()) {
        try {
            const QFileInfo info(fileOf(action));
            if (!info.exists()) {
                continue;
            }
            const qint64 size = info.size();
            if (size < kSmallFileBytes) {
                QFile file(info.filePath());
                if (!file.open(QIODevice::ReadOnly)) {
                    continue;
                }
                const auto list = parseSmallListFile(file.readAll());
                // A small file is judged at once: content that is no list loses its fetch stamp,
                // so the list no longer counts as fetched at that time, and an empty list is noted
                // as empty rather than as on disk. Only a list with rows goes on to be loaded.
                if (!list) {
                    dropListFetchStamp(action);
                } else if (list->isEmpty()) {
                    m_listsEmptyOnDisk.insert(action);
                } else {
                    m_listsOnDisk.insert(action);
                    m_listFileSizes.insert(action, size);
                }
            } else {
                m_listsOnDisk.insert(action);
                m_listFileSizes.insert(action, size);
            }
        } catch (...) {
            // One unreadable file leaves the others to scan.
        }
    }
    m_diskScanDone = true;
    QList<std::pair<QString, AsyncStatePtr<void>>> loads;
    // All states are inserted before the first read starts, so awaitDiskLoad() can already wait
    // for a list whose turn comes later. Actions without a file get one too; their read returns at
    // once.
    for (const QString& action : bulkActions()) {
        auto state = makeAsyncState<void>();
        m_diskLoads.insert(action, state);
        loads.push_back({action, state});
    }
    startDetached(runDiskLoads(std::move(loads)));
}

void CatalogDiskCache::dropListFetchStamp(const QString& action) {
    // The metadata file is rewritten only if there was a stamp to forget.
    if (m_lists.forgetListFetchStamp(action)) {
        startDetached(queueMetadataSave());
    }
}

QCoro::Task<> CatalogDiskCache::runDiskLoads(QList<std::pair<QString, AsyncStatePtr<void>>> loads) {
    const CatalogWatch alive = m_context.watch();
    // One after another, live first: one large decode at a time, and the live list arrives first.
    for (auto& [action, state] : loads) {
        if (alive) {
            co_await loadBulkFromDisk(action);
        }
        // Completed even when the object is gone, since otherwise a waiter would never resume.
        // This is possible because the coroutine owns its list of states and touches no member
        // here.
        state->setValue();
    }
}

// Reads one list in a worker and hands it to BulkLists. Failures are handled here and do not reach
// the caller, so the next list in the chain still gets its turn.
QCoro::Task<> CatalogDiskCache::loadBulkFromDisk(QString action) {
    const CatalogWatch alive = m_context.watch();
    if (!m_listsOnDisk.contains(action)) {
        co_return;
    }
    const QString name = QFileInfo(fileOf(action)).fileName();
    std::exception_ptr error;
    try {
        const DecodedCatalog decoded = co_await decodeListFileInWorker(fileOf(action));
        const RowList& rows = decoded.list;
        if (!alive || m_context.disposed) {
            co_return;
        }
        if (!rows) {
            throw CatalogFormatError(QStringLiteral("not a list"));
        }
        // A file of 17 bytes or more can still hold an empty array, for instance one padded with
        // spaces. The scan recorded it by size alone, so it is moved to the empty set here.
        if (rows->isEmpty()) {
            if (m_lists.listFor(action)->isEmpty()) {
                m_listsOnDisk.remove(action);
                m_listsEmptyOnDisk.insert(action);
            }
            co_return;
        }
        // Checked after the worker is done, because a fetch may have filled the list in the
        // meantime; those rows must not be overwritten by the file's.
        if (m_lists.listFor(action)->isEmpty()) {
            if (action == a::kLiveStreams) {
                // Without a known fetch time the live list is dated to the epoch, which makes it
                // look as old as possible. The first category is seeded only after the list is
                // set.
                m_lists.setBulkList(action, rows,
                                    m_lists.listFetchStamp(action).value_or(QDateTime::fromMSecsSinceEpoch(0)),
                                    decoded.index);
                m_liveCache.seedFirstLiveCategory();
            } else {
                m_lists.setBulkList(action, rows, {}, decoded.index);
            }
            m_reports.signalCatalogChanged();
        }
        co_return;
    } catch (...) {
        error = std::current_exception();
    }
    if (!alive) {
        co_return;
    }
    debugLine(QStringLiteral("Reading ") + name + QStringLiteral(" failed: ") + typeNameOf(error));
    // Only bad content marks the file as corrupt, and only while no rows are in memory. The mark
    // stops retryBulkDiskRead() from decoding the same bytes again until a save succeeds; after
    // another kind of error the list stays marked as on disk.
    if (!m_context.disposed && m_lists.listFor(action)->isEmpty() && isCorruptingError(error)) {
        m_listsCorruptOnDisk.insert(action);
        m_listsOnDisk.remove(action);
        dropListFetchStamp(action);
    }
}

// Gives a list that is still empty in memory another read from disk. It does nothing for a list
// known to be empty or corrupt there.
QCoro::Task<> CatalogDiskCache::retryBulkDiskRead(QString action) {
    const CatalogWatch alive = m_context.watch();
    if (m_context.disposed || !m_lists.listFor(action)->isEmpty() || m_listsEmptyOnDisk.contains(action)) {
        co_return;
    }
    try {
        if (AsyncStatePtr<void> load = m_diskLoads.value(action)) {
            co_await awaitState(load);
        }
        // Everything is checked again after the wait, as the earlier read may just have filled the
        // list or found the file corrupt.
        if (!alive || m_context.disposed || !m_lists.listFor(action)->isEmpty() ||
            m_listsCorruptOnDisk.contains(action)) {
            co_return;
        }
        const QFileInfo info(fileOf(action));
        if (!info.exists() || info.size() < kSmallFileBytes) {
            co_return;
        }
        // loadBulkFromDisk() returns at once for an action missing from this set, so the file must
        // be entered before the call. The size is taken anew because the file may have appeared or
        // changed since the scan.
        m_listsOnDisk.insert(action);
        m_listFileSizes.insert(action, info.size());
        // A fresh state replaces the completed one, so that awaitDiskLoad() waits for this second
        // read as well.
        auto state = makeAsyncState<void>();
        m_diskLoads.insert(action, state);
        co_await loadBulkFromDisk(action);
        state->setValue();
    } catch (...) {
        // A failed retry leaves the network tier to load the list.
    }
}

// Saves the provider's bytes as they came. Bytes passed in take precedence over those kept by the
// action cache, which are taken out of it; with neither there is nothing to write and the result
// is false.
QCoro::Task<bool> CatalogDiskCache::queueBulkFileSave(QString action, bool empty, std::optional<QByteArray> bytes) {
    QByteArray data;
    if (bytes) {
        data = *bytes;
    } else if (auto kept = m_actions.takeListBytes(action)) {
        data = *kept;
    } else {
        co_return false;
    }
    if (m_context.disposed) {
        co_return false;
    }
    // Each action has its own queue, so two saves of one list cannot overlap while different lists
    // need not wait for each other. The object may be gone when the turn comes, hence the watch
    // inside the queued function.
    const CatalogWatch alive = m_context.watch();
    // The bytes move on to the save, which frees them off the loop.
    co_return co_await m_listFileWrites[action].enqueue<bool>(
        [alive, this, action, data = std::move(data), empty]() mutable {
            return alive ? saveBulkFile(action, std::move(data), empty) : valueTask(false);
        });
}

QCoro::Task<bool> CatalogDiskCache::saveBulkFile(QString action, QByteArray bytes, bool empty) {
    const CatalogWatch alive = m_context.watch();
    QString name = action;
    std::exception_ptr error;
    try {
        const QString path = fileOf(action);
        name = QFileInfo(path).fileName();
        co_await writeFileInWorker(path, bytes);
        // The size must be read before the bytes are moved away on the next line, as it is
        // recorded only after the watch has been checked.
        const qsizetype size = bytes.size();
        releaseInWorker(std::move(bytes));
        if (!alive) {
            co_return false;
        }
        // The bookkeeping changes only after the write succeeded; a failed save leaves the sets
        // describing the previous state. A good write also lifts the corrupt mark, so the list may
        // be read from disk again.
        m_listFileSizes.insert(action, size);
        m_listsCorruptOnDisk.remove(action);
        if (empty) {
            m_listsOnDisk.remove(action);
            m_listsEmptyOnDisk.insert(action);
        } else {
            m_listsOnDisk.insert(action);
            m_listsEmptyOnDisk.remove(action);
        }
        co_return true;
    } catch (...) {
        error = std::current_exception();
    }
    debugLine(QStringLiteral("Saving ") + name + QStringLiteral(" failed: ") + typeNameOf(error));
    co_return false;
}

// The content is gathered when the queued save runs, not when it is queued, so a save that had to
// wait writes the stamps as they are by then.
QCoro::Task<> CatalogDiskCache::queueMetadataSave() {
    const CatalogWatch alive = m_context.watch();
    co_await m_metadataChain.enqueue<void>([alive, this]() { return alive ? saveCacheMetadata() : nothing(); });
}

// All values are copied into the JSON object before the first suspension, and no member is used
// after it, so no watch is needed here. A failed write is only logged.
QCoro::Task<> CatalogDiskCache::saveCacheMetadata() {
    QJsonObject okAt;
    const QHash<QString, QDateTime>& stamps = m_lists.listFetchStamps();
    for (auto it = stamps.constBegin(); it != stamps.constEnd(); ++it) {
        okAt.insert(it.key(), catalogTimeText(it.value()));
    }
    // The single time of the older layout is still written, taken from the live list, or as null
    // when that has no stamp.
    const auto live = stamps.constFind(a::kLiveStreams);
    const QJsonObject object{
        {QStringLiteral("version"), QStringLiteral("3.0")},
        {QStringLiteral("ok_at"), okAt},
        {QStringLiteral("lastFullCacheTime"),
         live == stamps.constEnd() ? QJsonValue() : QJsonValue(catalogTimeText(*live))},
        {QStringLiteral("liveStreamsCount"), m_lists.listFor(a::kLiveStreams)->size()},
        {QStringLiteral("vodStreamsCount"), m_lists.listFor(a::kVodStreams)->size()},
        {QStringLiteral("seriesCount"), m_lists.listFor(a::kSeries)->size()},
    };
    try {
        co_await writeFileInWorker(QDir(catalogDirectory()).filePath(f::kMetadata),
                                   QJsonDocument(object).toJson(QJsonDocument::Compact));
    } catch (...) {
        debugLine(QStringLiteral("Error saving cache metadata: ") + typeNameOf(std::current_exception()));
    }
}

QCoro::Task<bool> CatalogDiskCache::queueCategoriesSave() {
    const CatalogWatch alive = m_context.watch();
    co_return co_await m_categoriesSaveChain.enqueue<bool>(
        [alive, this]() { return alive ? saveCategoriesFile() : valueTask(false); });
}

QCoro::Task<bool> CatalogDiskCache::saveCategoriesFile() {
    // Nothing has changed since the last write, which counts as success. Of several saves queued
    // together, the later ones usually end here.
    if (!m_actions.categoriesDirty()) {
        co_return true;
    }
    const CatalogWatch alive = m_context.watch();
    // Cleared before the answers are collected, not after the write: an answer that arrives while
    // the worker writes sets the flag again and is saved next time.
    m_actions.setCategoriesDirty(false);
    std::exception_ptr error;
    try {
        QJsonObject cache;
        QJsonObject stamps;
        const QHash<QString, DecodedCatalog>& responses = m_actions.responses();
        for (auto it = responses.constBegin(); it != responses.constEnd(); ++it) {
            if (it.key().contains(QLatin1Char('?'))) {
                continue;
            }
            cache.insert(it.key(), answerToJson(it.value()));
            if (const auto stamp = m_actions.responseStamp(it.key())) {
                stamps.insert(it.key(), catalogTimeText(*stamp));
            }
        }
        const QJsonObject object{{QStringLiteral("cache"), cache},
                                 {QStringLiteral("timestamps"), stamps},
                                 {QStringLiteral("version"), QStringLiteral("3.0")}};
        co_await writeFileInWorker(QDir(catalogDirectory()).filePath(f::kCategories),
                                   QJsonDocument(object).toJson(QJsonDocument::Compact));
        co_return true;
    } catch (...) {
        error = std::current_exception();
    }
    if (alive) {
        // The flag goes back up after a failure, so that the next queued save tries again instead
        // of returning early.
        m_actions.setCategoriesDirty(true);
    }
    debugLine(QStringLiteral("Error saving the categories: ") + typeNameOf(error));
    co_return false;
}

void CatalogDiskCache::scheduleLiveInitialSave(const QString& categoryId, RowList rows, const QDateTime& fetchedAt) {
    // At most one write waits at a time. If three calls come before it runs, the first queues it
    // and the other two only replace the content, so the third one's rows are written.
    const bool writeWaiting = m_liveInitialPending.has_value();
    m_liveInitialPending = LiveInitialContent{categoryId, std::move(rows), fetchedAt};
    if (writeWaiting) {
        return;
    }
    const CatalogWatch alive = m_context.watch();
    startDetached(m_liveInitialChain.enqueue<void>([alive, this]() { return alive ? writeLiveInitial() : nothing(); }));
}

QCoro::Task<> CatalogDiskCache::writeLiveInitial() {
    if (!m_liveInitialPending) {
        co_return;
    }
    // The content is taken out before the write suspends. A call that arrives during the write
    // then finds nothing pending and queues another write, so its rows are not lost.
    const LiveInitialContent content = std::move(*m_liveInitialPending);
    m_liveInitialPending.reset();
    if (m_context.disposed) {
        co_return;
    }
    try {
        QJsonArray rows;
        // The heavy fields stay out of this file in either memory mode, which keeps it small and
        // quick to read at start.
        const QSet<QString>& leaveOut = lowMemoryHeavyFields();
        for (const RowPtr& row : *content.rows) {
            if (!row) {
                continue;
            }
            QJsonObject object;
            for (int i = 0; i < row->size(); ++i) {
                const QString key = row->keyAt(i);
                // Both spellings of the stream address key are left out too, so rows restored from
                // this file come without one.
                if (key != QLatin1String("streamUrl") && key != QLatin1String("stream_url") &&
                    !leaveOut.contains(key)) {
                    object.insert(key, row->valueAt(i).toJson());
                }
            }
            rows.append(object);
        }
        const QJsonObject object{{QStringLiteral("v"), 1},
                                 {QStringLiteral("category_id"), content.categoryId},
                                 {QStringLiteral("ok_at"), catalogTimeText(content.fetchedAt)},
                                 {QStringLiteral("rows"), rows}};
        co_await writeFileInWorker(QDir(catalogDirectory()).filePath(f::kLiveInitial),
                                   QJsonDocument(object).toJson(QJsonDocument::Compact));
    } catch (...) {
        debugLine(QStringLiteral("Saving the first bouquet failed: ") + typeNameOf(std::current_exception()));
    }
}

} // namespace kvio
