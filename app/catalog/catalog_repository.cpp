#include "catalog/catalog_repository.h"

#include "catalog/catalog_failure_of.h"
#include "catalog/catalog_files.h"
#include "catalog/catalog_log.h"
#include "catalog/catalog_scope.h"
#include "catalog/repository_helpers.h"
#include "catalog/worker_task.h"
#include "core/detached.h"
#include "core/parental_store.h"
#include "core/redactor.h"
#include "core/storage_errors.h"
#include "core/with_timeout.h"
#include "service/signed_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <typeinfo>

namespace kvio {

using catalog_log::debugLine;
using catalog_log::typeNameOf;

namespace a = catalog_actions;
namespace f = catalog_files;

using repository_helpers::emptyListAnswer;
using repository_helpers::emptyRows;
using repository_helpers::kDayMs;
using repository_helpers::kMinuteMs;
using repository_helpers::nothing;
using repository_helpers::valueTask;

namespace {

constexpr int kSmallFileBytes = 17;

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

DecodedCatalog answerFromJson(const QJsonValue& value) {
    if (value.isArray()) {
        return DecodedCatalog{rowsOfJsonArray(value.toArray(), {}), {}};
    }
    return DecodedCatalog{nullptr, value};
}

} // namespace

CatalogRepository::CatalogRepository(std::shared_ptr<CatalogLine> line, CatalogRepositoryLinks links, QObject* parent)
    : QObject(parent), m_line(std::move(line)), m_links(links) {
    m_loadState = {{QStringLiteral("categories"), QStringLiteral("pending")},
                   {QStringLiteral("live"), QStringLiteral("pending")},
                   {QStringLiteral("vod"), QStringLiteral("pending")},
                   {QStringLiteral("series"), QStringLiteral("pending")}};
    if (m_line) {
        registerKnownSecret(m_line->password());
    }
    m_actions = std::make_unique<ProviderActionCache>(*this);
    m_lists = std::make_unique<BulkLists>(*this);
    m_liveCache = std::make_unique<LiveCategoryCache>(*this);
    m_queries = std::make_unique<CatalogQueries>(*this);
    m_liveLoads = std::make_unique<LiveCategoryLoads>(*this);
    m_guideTables = std::make_unique<GuideTables>(*this);
    m_refresher = std::make_unique<CatalogRefresher>(*this);
    if (!m_links.refresh) {
        m_links.refresh = m_refresher.get();
    }
    setActiveCatalogLine(m_line);
    startDetached(beginCatalogUpkeep());
}

CatalogRepository::~CatalogRepository() {
    if (!m_disposed) {
        dispose();
    }
}

XtreamEndpoint CatalogRepository::currentEndpoint() const {
    return endpointOf(m_line.get());
}

// ---- provider actions and caches ----

// ---- disk cache ----

bool CatalogRepository::lineHasServerAndUser() const {
    return m_line && !m_line->serverUrl().isEmpty() && !m_line->username().isEmpty();
}

QString CatalogRepository::catalogDirectory() const {
    return kvio::catalogDirectory(m_line ? m_line->lineScopeKey() : QString());
}

QString CatalogRepository::fileOf(const QString& action) const {
    const QString& name = action == a::kLiveStreams  ? f::kLiveStreams
                          : action == a::kVodStreams ? f::kVodStreams
                                                     : f::kSeries;
    return QDir(catalogDirectory()).filePath(name);
}

std::optional<qint64> CatalogRepository::listFileSize(const QString& action) const {
    const auto it = m_listFileSizes.constFind(action);
    if (it == m_listFileSizes.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

QCoro::Task<> CatalogRepository::ensureDiskCacheLoaded() {
    if (m_diskCategoriesLoaded || !lineHasServerAndUser()) {
        co_return;
    }
    QPointer self(this);
    co_await m_diskCategoriesLoad.join([self]() { return self ? self->loadCategoriesFromDisk() : nothing(); });
}

QCoro::Task<> CatalogRepository::awaitDiskLoad(QString action) {
    QPointer self(this);
    if (!m_diskCategoriesLoaded) {
        co_await ensureDiskCacheLoaded();
        if (!self) {
            co_return;
        }
    }
    if (AsyncStatePtr<void> load = m_diskLoads.value(action)) {
        co_await awaitState(load);
    }
}

QCoro::Task<> CatalogRepository::loadCategoriesFromDisk() {
    QPointer self(this);
    std::exception_ptr error;
    try {
        const QDir dir(catalogDirectory());
        QString path = dir.filePath(f::kCategories);
        if (!QFileInfo::exists(path) && QFileInfo::exists(dir.filePath(f::kCategoriesOnly))) {
            path = dir.filePath(f::kCategoriesOnly);
        }
        if (QFileInfo::exists(path)) {
            const QByteArray bytes = co_await readFileInWorker(path);
            const DecodedCatalog decoded = co_await decodeCatalogJson(bytes);
            if (!self) {
                co_return;
            }
            if (decoded.value.isObject()) {
                const QJsonObject object = decoded.value.toObject();
                const QJsonObject cache = object.value(QStringLiteral("cache")).toObject();
                for (auto it = cache.begin(); it != cache.end(); ++it) {
                    if (!it.key().contains(QLatin1Char('?'))) {
                        m_actions->restoreResponse(it.key(), answerFromJson(it.value()));
                    }
                }
                const QJsonObject stamps = object.value(QStringLiteral("timestamps")).toObject();
                for (auto it = stamps.begin(); it != stamps.end(); ++it) {
                    const auto time = parseCatalogTime(it.value().toString());
                    if (!it.key().contains(QLatin1Char('?')) && time) {
                        m_actions->restoreResponseStamp(it.key(), *time);
                    }
                }
            }
        }
        m_diskCategoriesLoaded = true;
        co_await loadCacheMetadataNow();
        if (!self) {
            co_return;
        }
        loadLiveInitial();
        scanBulkFiles();
        co_return;
    } catch (...) {
        error = std::current_exception();
    }
    if (self) {
        debugLine(QStringLiteral("Error loading cache from disk: ") + typeNameOf(error));
        m_diskCategoriesLoaded = true;
    }
}

QCoro::Task<> CatalogRepository::loadCacheMetadata() {
    if (!lineHasServerAndUser()) {
        co_return;
    }
    co_await loadCacheMetadataNow();
}

QCoro::Task<> CatalogRepository::loadCacheMetadataNow() {
    QPointer self(this);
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
            for (const QString& action : stamped) {
                found.insert(action, *time);
            }
        }
        for (auto it = found.constBegin(); it != found.constEnd(); ++it) {
            const auto known = m_lists->listFetchStamp(it.key());
            if (!known || *known <= it.value()) {
                m_lists->setListFetchStamp(it.key(), it.value());
            }
        }
        rewrite = !current && !found.isEmpty();
    } catch (...) {
        debugLine(QStringLiteral("Error loading cache metadata: ") + typeNameOf(std::current_exception()));
    }
    if (rewrite && self) {
        co_await queueMetadataSave();
    }
}

void CatalogRepository::loadLiveInitial() {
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
        const auto first = firstLiveCategoryId();
        if (object.value(QStringLiteral("v")).toInt(-1) != 1 || !object.value(QStringLiteral("rows")).isArray() ||
            !okAt || !first || categoryId != *first || m_liveCache->categoryChannelCache().find(categoryId)) {
            return;
        }
        QJsonArray maps;
        for (const QJsonValue& row : object.value(QStringLiteral("rows")).toArray()) {
            if (row.isObject()) {
                maps.append(row);
            }
        }
        putCategoryChannels(categoryId, rowsOfJsonArray(maps, heavyItemFields()), *okAt, false);
    } catch (...) {
        debugLine(QStringLiteral("Reading the first bouquet failed: ") + typeNameOf(std::current_exception()));
    }
}

void CatalogRepository::scanBulkFiles() {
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
    for (const QString& action : bulkActions()) {
        auto state = makeAsyncState<void>();
        m_diskLoads.insert(action, state);
        loads.push_back({action, state});
    }
    startDetached(runDiskLoads(std::move(loads)));
}

void CatalogRepository::dropListFetchStamp(const QString& action) {
    if (m_lists->forgetListFetchStamp(action)) {
        startDetached(queueMetadataSave());
    }
}

QCoro::Task<> CatalogRepository::runDiskLoads(QList<std::pair<QString, AsyncStatePtr<void>>> loads) {
    QPointer self(this);
    // One after another, live first: one large decode at a time, and the live list arrives first.
    for (auto& [action, state] : loads) {
        if (self) {
            co_await loadBulkFromDisk(action);
        }
        state->setValue();
    }
}

QCoro::Task<> CatalogRepository::loadBulkFromDisk(QString action) {
    QPointer self(this);
    if (!m_listsOnDisk.contains(action)) {
        co_return;
    }
    const QString name = QFileInfo(fileOf(action)).fileName();
    std::exception_ptr error;
    try {
        const RowList rows = co_await decodeFileInWorker(fileOf(action));
        if (!self || m_disposed) {
            co_return;
        }
        if (!rows) {
            throw CatalogFormatError(QStringLiteral("not a list"));
        }
        if (rows->isEmpty()) {
            if (listFor(action)->isEmpty()) {
                m_listsOnDisk.remove(action);
                m_listsEmptyOnDisk.insert(action);
            }
            co_return;
        }
        if (listFor(action)->isEmpty()) {
            if (action == a::kLiveStreams) {
                setBulkList(action, rows, m_lists->listFetchStamp(action).value_or(QDateTime::fromMSecsSinceEpoch(0)));
                seedFirstLiveCategory();
            } else {
                setBulkList(action, rows);
            }
            signalCatalogChanged();
        }
        co_return;
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    debugLine(QStringLiteral("Reading ") + name + QStringLiteral(" failed: ") + typeNameOf(error));
    if (!m_disposed && listFor(action)->isEmpty() && isCorruptingError(error)) {
        m_listsCorruptOnDisk.insert(action);
        m_listsOnDisk.remove(action);
        dropListFetchStamp(action);
    }
}

QCoro::Task<> CatalogRepository::retryBulkDiskRead(QString action) {
    QPointer self(this);
    if (m_disposed || !listFor(action)->isEmpty() || m_listsEmptyOnDisk.contains(action)) {
        co_return;
    }
    try {
        if (AsyncStatePtr<void> load = m_diskLoads.value(action)) {
            co_await awaitState(load);
        }
        if (!self || m_disposed || !listFor(action)->isEmpty() || m_listsCorruptOnDisk.contains(action)) {
            co_return;
        }
        const QFileInfo info(fileOf(action));
        if (!info.exists() || info.size() < kSmallFileBytes) {
            co_return;
        }
        m_listsOnDisk.insert(action);
        m_listFileSizes.insert(action, info.size());
        auto state = makeAsyncState<void>();
        m_diskLoads.insert(action, state);
        co_await loadBulkFromDisk(action);
        state->setValue();
    } catch (...) {
        // A failed retry leaves the network tier to load the list.
    }
}

QCoro::Task<bool> CatalogRepository::queueBulkFileSave(QString action, bool empty, std::optional<QByteArray> bytes) {
    QByteArray data;
    if (bytes) {
        data = *bytes;
    } else if (auto kept = m_actions->takeListBytes(action)) {
        data = *kept;
    } else {
        co_return false;
    }
    if (m_disposed) {
        co_return false;
    }
    QPointer self(this);
    co_return co_await m_listFileWrites[action].enqueue<bool>(
        [self, action, data, empty]() { return self ? self->saveBulkFile(action, data, empty) : valueTask(false); });
}

QCoro::Task<bool> CatalogRepository::saveBulkFile(QString action, QByteArray bytes, bool empty) {
    QPointer self(this);
    QString name = action;
    std::exception_ptr error;
    try {
        const QString path = fileOf(action);
        name = QFileInfo(path).fileName();
        co_await writeFileInWorker(path, bytes);
        if (!self) {
            co_return false;
        }
        m_listFileSizes.insert(action, bytes.size());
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

QCoro::Task<> CatalogRepository::queueMetadataSave() {
    QPointer self(this);
    co_await m_metadataChain.enqueue<void>([self]() { return self ? self->saveCacheMetadata() : nothing(); });
}

QCoro::Task<> CatalogRepository::saveCacheMetadata() {
    QJsonObject okAt;
    const QHash<QString, QDateTime>& stamps = m_lists->listFetchStamps();
    for (auto it = stamps.constBegin(); it != stamps.constEnd(); ++it) {
        okAt.insert(it.key(), catalogTimeText(it.value()));
    }
    const auto live = stamps.constFind(a::kLiveStreams);
    const QJsonObject object{
        {QStringLiteral("version"), QStringLiteral("3.0")},
        {QStringLiteral("ok_at"), okAt},
        {QStringLiteral("lastFullCacheTime"),
         live == stamps.constEnd() ? QJsonValue() : QJsonValue(catalogTimeText(*live))},
        {QStringLiteral("liveStreamsCount"), listFor(a::kLiveStreams)->size()},
        {QStringLiteral("vodStreamsCount"), listFor(a::kVodStreams)->size()},
        {QStringLiteral("seriesCount"), listFor(a::kSeries)->size()},
    };
    try {
        co_await writeFileInWorker(QDir(catalogDirectory()).filePath(f::kMetadata),
                                   QJsonDocument(object).toJson(QJsonDocument::Compact));
    } catch (...) {
        debugLine(QStringLiteral("Error saving cache metadata: ") + typeNameOf(std::current_exception()));
    }
}

QCoro::Task<bool> CatalogRepository::queueCategoriesSave() {
    QPointer self(this);
    co_return co_await m_categoriesSaveChain.enqueue<bool>(
        [self]() { return self ? self->saveCategoriesFile() : valueTask(false); });
}

QCoro::Task<bool> CatalogRepository::saveCategoriesFile() {
    if (!m_actions->categoriesDirty()) {
        co_return true;
    }
    QPointer self(this);
    m_actions->setCategoriesDirty(false);
    std::exception_ptr error;
    try {
        QJsonObject cache;
        QJsonObject stamps;
        const QHash<QString, DecodedCatalog>& responses = m_actions->responses();
        for (auto it = responses.constBegin(); it != responses.constEnd(); ++it) {
            if (it.key().contains(QLatin1Char('?'))) {
                continue;
            }
            cache.insert(it.key(), answerToJson(it.value()));
            if (const auto stamp = m_actions->responseStamp(it.key())) {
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
    if (self) {
        m_actions->setCategoriesDirty(true);
    }
    debugLine(QStringLiteral("Error saving the categories: ") + typeNameOf(error));
    co_return false;
}

void CatalogRepository::scheduleLiveInitialSave(const QString& categoryId, RowList rows, const QDateTime& fetchedAt) {
    const bool writeWaiting = m_liveInitialPending.has_value();
    m_liveInitialPending = LiveInitialContent{categoryId, std::move(rows), fetchedAt};
    if (writeWaiting) {
        return;
    }
    QPointer self(this);
    startDetached(m_liveInitialChain.enqueue<void>([self]() { return self ? self->writeLiveInitial() : nothing(); }));
}

QCoro::Task<> CatalogRepository::writeLiveInitial() {
    if (!m_liveInitialPending) {
        co_return;
    }
    const LiveInitialContent content = std::move(*m_liveInitialPending);
    m_liveInitialPending.reset();
    if (m_disposed) {
        co_return;
    }
    try {
        QJsonArray rows;
        const QSet<QString>& leaveOut = lowMemoryHeavyFields();
        for (const RowPtr& row : *content.rows) {
            if (!row) {
                continue;
            }
            QJsonObject object;
            for (int i = 0; i < row->size(); ++i) {
                const QString key = row->keyAt(i);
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

// ---- load reports ----

void CatalogRepository::signalCatalogChanged() {
    if (!m_disposed) {
        emit catalogChanged(true);
    }
}

void CatalogRepository::markStartupMilestone(const QString& name) {
    if (m_startupEpoch) {
        recordStartupMilestone(name, m_startupEpoch);
    }
}

// ---- lifecycle ----

QCoro::Task<> CatalogRepository::beginCatalogUpkeep() {
    QPointer self(this);
    co_await ensureDiskCacheLoaded();
    if (!self || m_disposed) {
        co_return;
    }
    co_await readBehaviourFile();
    if (!self || m_disposed) {
        co_return;
    }
    // Read again only when the disk load did not: a second read would bring
    // back fetch times the bulk-file scan has just dropped.
    if (!m_metadataLoaded) {
        co_await loadCacheMetadata();
        if (!self || m_disposed) {
            co_return;
        }
    }
    startUpkeepTimers();
}

void CatalogRepository::startUpkeepTimers() {
    QPointer self(this);
    m_categoriesSaveTimer = appClock().every(Millis(10 * kMinuteMs), [self] {
        if (self && self->m_actions->categoriesDirty()) {
            startDetached(self->queueCategoriesSave());
        }
    });
    m_infoPruneTimer = appClock().every(Millis(60 * kMinuteMs), [self] {
        if (!self) {
            return;
        }
        const QDateTime now = appClock().now();
        self->m_actions->pruneInfoCache(now);
    });
    m_autoRefreshTimer = appClock().every(Millis(15 * kMinuteMs), [self] {
        if (self) {
            startDetached(self->autoRefreshTick());
        }
    });
    QObject::disconnect(m_lifecycleListener);
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        m_lifecycleListener =
            connect(gui, &QGuiApplication::applicationStateChanged, this, &CatalogRepository::handleApplicationState);
    }
}

QCoro::Task<> CatalogRepository::autoRefreshTick() {
    if (!m_metadataLoaded || m_disposed) {
        co_return;
    }
    bool needed = false;
    for (const QString& action : {a::kLiveStreams, a::kLiveCategories, a::kVodStreams, a::kSeries}) {
        if (!isListFresh(action) && !isBulkBackedOff(action)) {
            needed = true;
        }
    }
    if (!needed) {
        co_return;
    }
    debugLine(QStringLiteral("Auto-refresh: a list is older than the refresh interval"));
    if (m_autoRefreshRunning || !m_links.refresh) {
        co_return;
    }
    QPointer self(this);
    m_autoRefreshRunning = true;
    try {
        co_await m_links.refresh->refreshCatalogInBackground();
    } catch (...) {
        debugLine(QStringLiteral("Auto-refresh failed: ") + typeNameOf(std::current_exception()));
    }
    if (self) {
        m_autoRefreshRunning = false;
    }
}

void CatalogRepository::handleApplicationState(Qt::ApplicationState state) {
    if (m_disposed) {
        return;
    }
    if (state == Qt::ApplicationSuspended || state == Qt::ApplicationHidden) {
        startDetached(queueCategoriesSave());
        writeBehaviourFile();
    } else if (state == Qt::ApplicationActive) {
        const bool playing = m_links.playback && m_links.playback->playbackActive();
        debugLine(QStringLiteral("resumed stale=%1 playing=%2")
                      .arg(isLiveDataStale() ? QStringLiteral("true") : QStringLiteral("false"),
                           playing ? QStringLiteral("true") : QStringLiteral("false")));
    }
}

QCoro::Task<> CatalogRepository::startCatalogRepository() {
    QPointer self(this);
    if (!m_diskCategoriesLoaded) {
        debugLine(QStringLiteral("Loading cache from disk..."));
        co_await ensureDiskCacheLoaded();
        if (!self) {
            co_return;
        }
    }
    if (!m_metadataLoaded) {
        co_await loadCacheMetadata();
        if (!self) {
            co_return;
        }
    }
    debugLine(QStringLiteral("Cache loading complete"));
}

QCoro::Task<CacheFreshness> CatalogRepository::checkCatalogCache() {
    QPointer self(this);
    if (!m_diskCategoriesLoaded) {
        co_await ensureDiskCacheLoaded();
        if (!self) {
            co_return CacheFreshness{};
        }
    }
    if (!m_metadataLoaded) {
        co_await loadCacheMetadata();
        if (!self) {
            co_return CacheFreshness{};
        }
    }
    CacheFreshness freshness;
    const auto categories = m_actions->cachedResponse(a::kLiveCategories);
    freshness.hasCategories = categories && categories->isList();
    const auto first = firstLiveCategoryId();
    if (freshness.hasCategories) {
        if (!first || m_liveCache->categoryChannelCache().find(*first)) {
            freshness.hasRows = true;
        } else {
            try {
                freshness.hasRows =
                    ParentalStore::instance().isLockedNow(catalogScope(), QStringLiteral("live"), *first);
            } catch (...) {
                freshness.hasRows = false;
            }
        }
    }
    if (m_links.configRestore) {
        try {
            co_await withTimeout<void>(m_links.configRestore->configRestored(), Millis(600), [] {
                return std::make_exception_ptr(CatalogFailure(QStringLiteral("timeout")));
            });
        } catch (...) {
            // The stored refresh interval applies.
        }
        if (!self) {
            co_return CacheFreshness{};
        }
    }
    if (m_links.refresh) {
        try {
            freshness.isStale = co_await m_links.refresh->liveListsNeedRefresh();
        } catch (...) {
            freshness.isStale = true;
        }
        if (!self) {
            co_return CacheFreshness{};
        }
    } else {
        freshness.isStale = isLiveDataStale();
    }
    debugLine(QStringLiteral("fresh=%1 categories=%2 rows=%3 stale=%4 cat=%5 onDisk=%6 intervalH=%7")
                  .arg(freshness.isFresh())
                  .arg(freshness.hasCategories)
                  .arg(freshness.hasRows)
                  .arg(freshness.isStale)
                  .arg(first.value_or(QString()))
                  .arg(m_listsOnDisk.size())
                  .arg(catalogRefreshInterval().count() / (60 * kMinuteMs)));
    co_return freshness;
}

void CatalogRepository::emitLoadProgress(const QString& stage, int current, const QString& message) {
    if (m_disposed) {
        return;
    }
    emit loadProgress(QVariantMap{{QStringLiteral("stage"), stage},
                                  {QStringLiteral("current"), current},
                                  {QStringLiteral("total"), 100},
                                  {QStringLiteral("percentage"), int(std::trunc(double(current) / 100.0 * 100.0))},
                                  {QStringLiteral("message"), message}});
}

void CatalogRepository::setLoadState(const QString& key, const QString& value) {
    if (m_loadState.value(key) == value) {
        return;
    }
    m_loadState.insert(key, value);
    emit loadStateChanged(m_loadState);
}

void CatalogRepository::raiseRefreshRevision() {
    if (m_disposed) {
        return;
    }
    ++m_refreshRevision;
    emit refreshRevisionChanged(m_refreshRevision);
}

void CatalogRepository::setLastFailureNotifier(std::optional<CatalogFailure> failure) {
    if (m_disposed || m_lastFailureNotifier == failure) {
        return;
    }
    m_lastFailureNotifier = std::move(failure);
    emit lastFailureChanged(m_lastFailureNotifier);
}

QCoro::Task<> CatalogRepository::readBehaviourFile() {
    try {
        const QString path = QDir(catalogDirectory()).filePath(f::kBehaviour);
        if (QFileInfo::exists(path)) {
            // Read only to know it parses; nothing in it is used.
            QJsonDocument::fromJson(co_await readFileInWorker(path));
        }
    } catch (...) {
        debugLine(QStringLiteral("Error loading user favorites: ") + typeNameOf(std::current_exception()));
    }
}

void CatalogRepository::writeBehaviourFile() {
    startDetached(saveUserBehavior());
}

QCoro::Task<> CatalogRepository::saveUserBehavior() {
    QString path;
    try {
        path = QDir(catalogDirectory()).filePath(f::kBehaviour);
    } catch (...) {
        debugLine(QStringLiteral(" Error saving user favorites: ") + typeNameOf(std::current_exception()));
        co_return;
    }
    const QByteArray bytes =
        QJsonDocument(QJsonObject{{QStringLiteral("lastUpdate"), catalogTimeText(appClock().now())}})
            .toJson(QJsonDocument::Compact);
    try {
        // Written in place: the file only records when the app last ran.
        co_await runInWorker([path, bytes] {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
                throw FileSystemError(QStringLiteral("cannot write the behaviour file"));
            }
        });
    } catch (...) {
        debugLine(QStringLiteral(" Error saving user favorites: ") + typeNameOf(std::current_exception()));
    }
}

void CatalogRepository::dispose() {
    if (m_disposed) {
        return;
    }
    if (activeCatalogLine() == m_line) {
        setActiveCatalogLine(nullptr);
    }
    startDetached(queueCategoriesSave());
    m_disposed = true;
    m_lists->releaseLists();
    m_liveCache->categoryChannelCache().clear();
    m_guideTables->clear();
    m_actions->clearListBytes();
    writeBehaviourFile();
    m_lastFailureNotifier.reset();
    m_autoRefreshTimer.reset();
    m_categoriesSaveTimer.reset();
    m_infoPruneTimer.reset();
    QObject::disconnect(m_lifecycleListener);
}

} // namespace kvio
