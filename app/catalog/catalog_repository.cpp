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

} // namespace

CatalogRepository::CatalogRepository(std::shared_ptr<CatalogLine> line, CatalogRepositoryLinks links, QObject* parent)
    : QObject(parent), m_line(std::move(line)), m_links(links) {
    if (m_line) {
        registerKnownSecret(m_line->password());
    }
    m_reports = std::make_unique<CatalogLoadReports>(*this);
    m_actions = std::make_unique<ProviderActionCache>(*this);
    m_disk = std::make_unique<CatalogDiskCache>(*this);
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
    if (!m_disk->metadataLoaded()) {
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
    if (!m_disk->metadataLoaded() || m_disposed) {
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
    if (!m_disk->diskCategoriesLoaded()) {
        debugLine(QStringLiteral("Loading cache from disk..."));
        co_await ensureDiskCacheLoaded();
        if (!self) {
            co_return;
        }
    }
    if (!m_disk->metadataLoaded()) {
        co_await loadCacheMetadata();
        if (!self) {
            co_return;
        }
    }
    debugLine(QStringLiteral("Cache loading complete"));
}

QCoro::Task<CacheFreshness> CatalogRepository::checkCatalogCache() {
    QPointer self(this);
    if (!m_disk->diskCategoriesLoaded()) {
        co_await ensureDiskCacheLoaded();
        if (!self) {
            co_return CacheFreshness{};
        }
    }
    if (!m_disk->metadataLoaded()) {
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
                  .arg(m_disk->listsOnDiskCount())
                  .arg(catalogRefreshInterval().count() / (60 * kMinuteMs)));
    co_return freshness;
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
    m_reports->dropLastFailureNotifier();
    m_autoRefreshTimer.reset();
    m_categoriesSaveTimer.reset();
    m_infoPruneTimer.reset();
    QObject::disconnect(m_lifecycleListener);
}

} // namespace kvio
