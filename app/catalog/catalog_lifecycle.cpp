#include "catalog/catalog_lifecycle.h"

#include "catalog/catalog_files.h"
#include "catalog/catalog_log.h"
#include "catalog/catalog_repository.h"
#include "catalog/catalog_scope.h"
#include "catalog/repository_helpers.h"
#include "catalog/worker_task.h"
#include "core/detached.h"
#include "core/parental_store.h"
#include "core/storage_errors.h"
#include "core/with_timeout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace kvio {

using catalog_log::debugLine;
using catalog_log::typeNameOf;
using repository_helpers::kMinuteMs;

namespace a = catalog_actions;
namespace f = catalog_files;

CatalogLifecycle::CatalogLifecycle(CatalogRepository& repo) : m_repo(repo) {}

QCoro::Task<> CatalogLifecycle::beginCatalogUpkeep() {
    QPointer<CatalogRepository> repo(&m_repo);
    co_await m_repo.ensureDiskCacheLoaded();
    if (!repo || m_disposed) {
        co_return;
    }
    co_await readBehaviourFile();
    if (!repo || m_disposed) {
        co_return;
    }
    // Read again only when the disk load did not: a second read would bring
    // back fetch times the bulk-file scan has just dropped.
    if (!m_repo.diskCache().metadataLoaded()) {
        co_await m_repo.loadCacheMetadata();
        if (!repo || m_disposed) {
            co_return;
        }
    }
    startUpkeepTimers();
}

void CatalogLifecycle::startUpkeepTimers() {
    QPointer<CatalogRepository> repo(&m_repo);
    m_categoriesSaveTimer = appClock().every(Millis(10 * kMinuteMs), [repo] {
        if (repo && repo->categoriesDirty()) {
            startDetached(repo->queueCategoriesSave());
        }
    });
    m_infoPruneTimer = appClock().every(Millis(60 * kMinuteMs), [repo] {
        if (!repo) {
            return;
        }
        const QDateTime now = appClock().now();
        repo->providerActions().pruneInfoCache(now);
    });
    m_autoRefreshTimer = appClock().every(Millis(15 * kMinuteMs), [repo, this] {
        if (repo) {
            startDetached(autoRefreshTick());
        }
    });
    QObject::disconnect(m_lifecycleListener);
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        m_lifecycleListener = QObject::connect(gui, &QGuiApplication::applicationStateChanged, &m_repo,
                                               &CatalogRepository::handleApplicationState);
    }
}

QCoro::Task<> CatalogLifecycle::autoRefreshTick() {
    if (!m_repo.diskCache().metadataLoaded() || m_disposed) {
        co_return;
    }
    bool needed = false;
    for (const QString& action : {a::kLiveStreams, a::kLiveCategories, a::kVodStreams, a::kSeries}) {
        if (!m_repo.isListFresh(action) && !m_repo.isBulkBackedOff(action)) {
            needed = true;
        }
    }
    if (!needed) {
        co_return;
    }
    debugLine(QStringLiteral("Auto-refresh: a list is older than the refresh interval"));
    if (m_autoRefreshRunning || !m_repo.links().refresh) {
        co_return;
    }
    QPointer<CatalogRepository> repo(&m_repo);
    m_autoRefreshRunning = true;
    try {
        co_await m_repo.links().refresh->refreshCatalogInBackground();
    } catch (...) {
        debugLine(QStringLiteral("Auto-refresh failed: ") + typeNameOf(std::current_exception()));
    }
    if (repo) {
        m_autoRefreshRunning = false;
    }
}

void CatalogLifecycle::handleApplicationState(Qt::ApplicationState state) {
    if (m_disposed) {
        return;
    }
    if (state == Qt::ApplicationSuspended || state == Qt::ApplicationHidden) {
        startDetached(m_repo.queueCategoriesSave());
        writeBehaviourFile();
    } else if (state == Qt::ApplicationActive) {
        const bool playing = m_repo.links().playback && m_repo.links().playback->playbackActive();
        debugLine(QStringLiteral("resumed stale=%1 playing=%2")
                      .arg(m_repo.isLiveDataStale() ? QStringLiteral("true") : QStringLiteral("false"),
                           playing ? QStringLiteral("true") : QStringLiteral("false")));
    }
}

QCoro::Task<> CatalogLifecycle::startCatalogRepository() {
    QPointer<CatalogRepository> repo(&m_repo);
    if (!m_repo.diskCache().diskCategoriesLoaded()) {
        debugLine(QStringLiteral("Loading cache from disk..."));
        co_await m_repo.ensureDiskCacheLoaded();
        if (!repo) {
            co_return;
        }
    }
    if (!m_repo.diskCache().metadataLoaded()) {
        co_await m_repo.loadCacheMetadata();
        if (!repo) {
            co_return;
        }
    }
    debugLine(QStringLiteral("Cache loading complete"));
}

QCoro::Task<CacheFreshness> CatalogLifecycle::checkCatalogCache() {
    QPointer<CatalogRepository> repo(&m_repo);
    if (!m_repo.diskCache().diskCategoriesLoaded()) {
        co_await m_repo.ensureDiskCacheLoaded();
        if (!repo) {
            co_return CacheFreshness{};
        }
    }
    if (!m_repo.diskCache().metadataLoaded()) {
        co_await m_repo.loadCacheMetadata();
        if (!repo) {
            co_return CacheFreshness{};
        }
    }
    CacheFreshness freshness;
    const auto categories = m_repo.cachedResponse(a::kLiveCategories);
    freshness.hasCategories = categories && categories->isList();
    const auto first = m_repo.firstLiveCategoryId();
    if (freshness.hasCategories) {
        if (!first || m_repo.categoryChannelCache().find(*first)) {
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
    if (m_repo.links().configRestore) {
        try {
            co_await withTimeout<void>(m_repo.links().configRestore->configRestored(), Millis(600), [] {
                return std::make_exception_ptr(CatalogFailure(QStringLiteral("timeout")));
            });
        } catch (...) {
            // The stored refresh interval applies.
        }
        if (!repo) {
            co_return CacheFreshness{};
        }
    }
    if (m_repo.links().refresh) {
        try {
            freshness.isStale = co_await m_repo.links().refresh->liveListsNeedRefresh();
        } catch (...) {
            freshness.isStale = true;
        }
        if (!repo) {
            co_return CacheFreshness{};
        }
    } else {
        freshness.isStale = m_repo.isLiveDataStale();
    }
    debugLine(QStringLiteral("fresh=%1 categories=%2 rows=%3 stale=%4 cat=%5 onDisk=%6 intervalH=%7")
                  .arg(freshness.isFresh())
                  .arg(freshness.hasCategories)
                  .arg(freshness.hasRows)
                  .arg(freshness.isStale)
                  .arg(first.value_or(QString()))
                  .arg(m_repo.diskCache().listsOnDiskCount())
                  .arg(m_repo.catalogRefreshInterval().count() / (60 * kMinuteMs)));
    co_return freshness;
}

QCoro::Task<> CatalogLifecycle::readBehaviourFile() {
    try {
        const QString path = QDir(m_repo.catalogDirectory()).filePath(f::kBehaviour);
        if (QFileInfo::exists(path)) {
            // Read only to know it parses; nothing in it is used.
            QJsonDocument::fromJson(co_await readFileInWorker(path));
        }
    } catch (...) {
        debugLine(QStringLiteral("Error loading user favorites: ") + typeNameOf(std::current_exception()));
    }
}

void CatalogLifecycle::writeBehaviourFile() {
    startDetached(saveUserBehavior());
}

QCoro::Task<> CatalogLifecycle::saveUserBehavior() {
    QString path;
    try {
        path = QDir(m_repo.catalogDirectory()).filePath(f::kBehaviour);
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

void CatalogLifecycle::dispose() {
    if (m_disposed) {
        return;
    }
    if (activeCatalogLine() == m_repo.lineSession()) {
        setActiveCatalogLine(nullptr);
    }
    startDetached(m_repo.queueCategoriesSave());
    m_disposed = true;
    m_repo.bulkLists().releaseLists();
    m_repo.categoryChannelCache().clear();
    m_repo.guideTables().clear();
    m_repo.providerActions().clearListBytes();
    writeBehaviourFile();
    m_repo.loadReports().dropLastFailureNotifier();
    m_autoRefreshTimer.reset();
    m_categoriesSaveTimer.reset();
    m_infoPruneTimer.reset();
    QObject::disconnect(m_lifecycleListener);
}

} // namespace kvio
