/*
 * Runs a catalogue line from loading to disposal: it brings in the disk cache, keeps timers for
 * saving, pruning and refreshing, and reports how fresh the cached data is. Loading must come
 * before the timers, because a refresh tick does nothing until the metadata is there. The methods
 * are coroutines that may resume after their object has gone, so they take a watch first and test
 * it after an await before touching members. Disposal saves first, then sets the shared disposed
 * flag, empties the caches and stops the timers.
 */
#include "catalog/catalog_lifecycle.h"

#include "catalog/bulk_lists.h"
#include "catalog/catalog_context.h"
#include "catalog/catalog_disk_cache.h"
#include "catalog/catalog_files.h"
#include "catalog/catalog_load_reports.h"
#include "catalog/catalog_log.h"
#include "catalog/catalog_scope.h"
#include "catalog/guide_tables.h"
#include "catalog/live_category_cache.h"
#include "catalog/provider_action_cache.h"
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

namespace kvio {

using catalog_log::debugLine;
using catalog_log::typeNameOf;
using repository_helpers::kMinuteMs;

namespace a = catalog_actions;
namespace f = catalog_files;

// The collaborators are held by reference and not owned, so they must outlive this object.
CatalogLifecycle::CatalogLifecycle(CatalogContext& context, ProviderActionCache& actions, CatalogLoadReports& reports,
                                   CatalogDiskCache& disk, BulkLists& lists, LiveCategoryCache& liveCache,
                                   GuideTables& guide)
    : m_context(context), m_actions(actions), m_reports(reports), m_disk(disk), m_lists(lists), m_liveCache(liveCache),
      m_guide(guide) {}

CatalogLifecycle::~CatalogLifecycle() {
    // The listener's lambda holds a bare this and the connection has no receiver object to end it,
    // so a later state change would call into freed memory without this.
    QObject::disconnect(m_lifecycleListener);
}

bool CatalogLifecycle::isDisposed() const {
    return m_context.disposed;
}

QCoro::Task<> CatalogLifecycle::beginCatalogUpkeep() {
    // The watch lives in the coroutine's own frame, so it can be tested even when this object is
    // gone. It must be tested before m_context.disposed, which is reached through the object.
    const CatalogWatch alive = m_context.watch();
    co_await m_disk.ensureDiskCacheLoaded();
    if (!alive || m_context.disposed) {
        co_return;
    }
    co_await readBehaviourFile();
    if (!alive || m_context.disposed) {
        co_return;
    }
    // Read again only when the disk load did not: a second read would bring
    // back fetch times the bulk-file scan has just dropped.
    if (!m_disk.metadataLoaded()) {
        co_await m_disk.loadCacheMetadata();
        if (!alive || m_context.disposed) {
            co_return;
        }
    }
    startUpkeepTimers();
}

// Each timer callback tests the watch before it uses a member, as a tick may come after the line
// is gone.
void CatalogLifecycle::startUpkeepTimers() {
    const CatalogWatch alive = m_context.watch();
    m_categoriesSaveTimer = appClock().every(Millis(10 * kMinuteMs), [alive, this] {
        // Saves only when something has changed since, so an idle app does not rewrite the file
        // every ten minutes.
        if (alive && m_actions.categoriesDirty()) {
            startDetached(m_disk.queueCategoriesSave());
        }
    });
    m_infoPruneTimer = appClock().every(Millis(60 * kMinuteMs), [alive, this] {
        if (!alive) {
            return;
        }
        const QDateTime now = appClock().now();
        m_actions.pruneInfoCache(now);
    });
    m_autoRefreshTimer = appClock().every(Millis(15 * kMinuteMs), [alive, this] {
        if (alive) {
            startDetached(autoRefreshTick());
        }
    });
    // Drops an earlier connection first, so that a second start does not handle each state change
    // twice.
    QObject::disconnect(m_lifecycleListener);
    // The cast gives null when the application object is not a QGuiApplication, and then no state
    // changes are followed.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        m_lifecycleListener = QObject::connect(gui, &QGuiApplication::applicationStateChanged,
                                               [this](Qt::ApplicationState state) { handleApplicationState(state); });
    }
}

QCoro::Task<> CatalogLifecycle::autoRefreshTick() {
    // Until the metadata is loaded the age of the lists is not known, and each would be judged
    // without its stored fetch time.
    if (!m_disk.metadataLoaded() || m_context.disposed) {
        co_return;
    }
    bool needed = false;
    for (const QString& action : {a::kLiveStreams, a::kLiveCategories, a::kVodStreams, a::kSeries}) {
        // A list counts when it is out of date and not backed off. If the one stale list is backed
        // off, this tick starts nothing.
        if (!m_lists.isListFresh(action) && !m_lists.isBulkBackedOff(action)) {
            needed = true;
        }
    }
    if (!needed) {
        co_return;
    }
    debugLine(QStringLiteral("Auto-refresh: a list is older than the refresh interval"));
    // A refresh may last longer than the 15 minutes between ticks; the flag keeps a second one
    // from starting beside it.
    if (m_autoRefreshRunning || !m_context.links.refresh) {
        co_return;
    }
    const CatalogWatch alive = m_context.watch();
    m_autoRefreshRunning = true;
    // Failures end here, so the flag below is cleared after them too and the next tick can try
    // again.
    try {
        co_await m_context.links.refresh->refreshCatalogInBackground();
    } catch (...) {
        debugLine(QStringLiteral("Auto-refresh failed: ") + typeNameOf(std::current_exception()));
    }
    // The refresh may have outlived this object, in which case there is no flag left to clear.
    if (alive) {
        m_autoRefreshRunning = false;
    }
}

void CatalogLifecycle::handleApplicationState(Qt::ApplicationState state) {
    if (m_context.disposed) {
        return;
    }
    // The system may end a suspended or hidden app without further notice, so unsaved state is
    // written now.
    if (state == Qt::ApplicationSuspended || state == Qt::ApplicationHidden) {
        startDetached(m_disk.queueCategoriesSave());
        writeBehaviourFile();
    } else if (state == Qt::ApplicationActive) {
        // Coming back to the front is logged and starts no refresh; that is left to the timer.
        const bool playing = m_context.links.playback && m_context.links.playback->playbackActive();
        debugLine(QStringLiteral("resumed stale=%1 playing=%2")
                      .arg(m_lists.isLiveDataStale() ? QStringLiteral("true") : QStringLiteral("false"),
                           playing ? QStringLiteral("true") : QStringLiteral("false")));
    }
}

// Loads just what is not there yet, so it can be called again at little cost.
QCoro::Task<> CatalogLifecycle::startCatalogRepository() {
    const CatalogWatch alive = m_context.watch();
    if (!m_disk.diskCategoriesLoaded()) {
        debugLine(QStringLiteral("Loading cache from disk..."));
        co_await m_disk.ensureDiskCacheLoaded();
        if (!alive) {
            co_return;
        }
    }
    // Asked after the first load and not before, as that load may have brought in the metadata as
    // well.
    if (!m_disk.metadataLoaded()) {
        co_await m_disk.loadCacheMetadata();
        if (!alive) {
            co_return;
        }
    }
    debugLine(QStringLiteral("Cache loading complete"));
}

// Loads the cache if needed, then answers three questions: whether there are categories, whether
// the first one has rows, and whether the lists are stale. If the line goes away during a wait, a
// default CacheFreshness is returned.
QCoro::Task<CacheFreshness> CatalogLifecycle::checkCatalogCache() {
    const CatalogWatch alive = m_context.watch();
    if (!m_disk.diskCategoriesLoaded()) {
        co_await m_disk.ensureDiskCacheLoaded();
        if (!alive) {
            co_return CacheFreshness{};
        }
    }
    if (!m_disk.metadataLoaded()) {
        co_await m_disk.loadCacheMetadata();
        if (!alive) {
            co_return CacheFreshness{};
        }
    }
    CacheFreshness freshness;
    const auto categories = m_actions.cachedResponse(a::kLiveCategories);
    freshness.hasCategories = categories && categories->isList();
    const auto first = m_liveCache.firstLiveCategoryId();
    if (freshness.hasCategories) {
        // With no first category there are no rows to wait for, so this counts as having them.
        // Otherwise its channels must be cached.
        if (!first || m_liveCache.categoryChannelCache().find(*first)) {
            freshness.hasRows = true;
        } else {
            try {
                // A first category without cached channels still counts as filled while it is
                // locked. If the lock cannot be read, the rows are taken as missing.
                freshness.hasRows =
                    ParentalStore::instance().isLockedNow(catalogScope(), QStringLiteral("live"), *first);
            } catch (...) {
                freshness.hasRows = false;
            }
        }
    }
    if (m_context.links.configRestore) {
        try {
            // Waits at most 600 milliseconds, so a slow restore delays the answer but cannot block
            // it. A time-out and a failed restore are handled alike.
            co_await withTimeout<void>(m_context.links.configRestore->configRestored(), Millis(600), [] {
                return std::make_exception_ptr(CatalogFailure(QStringLiteral("timeout")));
            });
        } catch (...) {
            // The stored refresh interval applies.
        }
        if (!alive) {
            co_return CacheFreshness{};
        }
    }
    if (m_context.links.refresh) {
        try {
            freshness.isStale = co_await m_context.links.refresh->liveListsNeedRefresh();
        } catch (...) {
            // When the question itself fails the lists count as stale.
            freshness.isStale = true;
        }
        if (!alive) {
            co_return CacheFreshness{};
        }
    } else {
        // Without a refresh hook the lists' own age check decides.
        freshness.isStale = m_lists.isLiveDataStale();
    }
    debugLine(QStringLiteral("fresh=%1 categories=%2 rows=%3 stale=%4 cat=%5 onDisk=%6 intervalH=%7")
                  .arg(freshness.isFresh())
                  .arg(freshness.hasCategories)
                  .arg(freshness.hasRows)
                  .arg(freshness.isStale)
                  .arg(first.value_or(QString()))
                  .arg(m_disk.listsOnDiskCount())
                  .arg(m_lists.catalogRefreshInterval().count() / (60 * kMinuteMs)));
    co_return freshness;
}

QCoro::Task<> CatalogLifecycle::readBehaviourFile() {
    try {
        // Getting the folder can throw as well, so it stands inside the try. Nothing after the
        // read uses a member, which is why no watch is needed here.
        const QString path = QDir(m_disk.catalogDirectory()).filePath(f::kBehaviour);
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
    // The path and bytes are made before the wait and copied into the job, so the write needs
    // nothing from this object once it is under way.
    QString path;
    try {
        path = QDir(m_disk.catalogDirectory()).filePath(f::kBehaviour);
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
            // A short write counts as a failure too. The file is closed when it goes out of scope.
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
                throw FileSystemError(QStringLiteral("cannot write the behaviour file"));
            }
        });
    } catch (...) {
        debugLine(QStringLiteral(" Error saving user favorites: ") + typeNameOf(std::current_exception()));
    }
}

// Does its work once; later calls return at the flag.
void CatalogLifecycle::dispose() {
    if (m_context.disposed) {
        return;
    }
    // Another line may have become active in the meantime, and that one must stay.
    if (activeCatalogLine() == m_context.line) {
        setActiveCatalogLine(nullptr);
    }
    // Started before the flag is set and the caches are emptied below, while the categories are
    // still there to be saved.
    startDetached(m_disk.queueCategoriesSave());
    // Set before the lists are released, so that code which checks the flag stops using them.
    m_context.disposed = true;
    m_lists.releaseLists();
    m_liveCache.categoryChannelCache().clear();
    m_guide.clear();
    m_actions.clearListBytes();
    writeBehaviourFile();
    m_reports.dropLastFailureNotifier();
    // Resetting the handles ends the periodic work, and the disconnect ends the reaction to state
    // changes.
    m_autoRefreshTimer.reset();
    m_categoriesSaveTimer.reset();
    m_infoPruneTimer.reset();
    QObject::disconnect(m_lifecycleListener);
}

} // namespace kvio
