/*
 * Declares the disk side of one line's catalogue, which other parts use to load, wait for and save
 * its files. Loading starts with ensureDiskCacheLoaded(), and the queries on lists found on disk
 * give meaningful answers only once diskScanDone() is true or a save has succeeded. Saves go
 * through queues, so callers may ask for them at any time without overlapping writes to one file.
 */
#pragma once

#include "catalog/catalog_row.h"
#include "core/async_state.h"
#include "core/serial_queue.h"
#include "core/shared_task.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <map>
#include <optional>
#include <utility>

namespace kvio {

class BulkLists;
class CatalogContext;
class CatalogLoadReports;
class LiveCategoryCache;
class ProviderActionCache;

// The line's catalogue folder: the categories file, the fetch times, the
// three list files (read one after another at start, each written through its
// own chain) and the first live category's rows.
class CatalogDiskCache {
public:
    // The live category cache is built after this part (it writes the first
    // category's file through it): it is only kept until it is called.
    CatalogDiskCache(const CatalogContext& context, ProviderActionCache& actions, CatalogLoadReports& reports,
                     BulkLists& lists, LiveCategoryCache& liveCache);

    QString catalogDirectory() const;
    QCoro::Task<> ensureDiskCacheLoaded();
    QCoro::Task<> awaitDiskLoad(QString action);
    QCoro::Task<bool> queueBulkFileSave(QString action, bool empty, std::optional<QByteArray> bytes = {});
    QCoro::Task<> queueMetadataSave();
    QCoro::Task<> loadCacheMetadata();
    QCoro::Task<> retryBulkDiskRead(QString action);
    QCoro::Task<bool> queueCategoriesSave();
    void scheduleLiveInitialSave(const QString& categoryId, RowList rows, const QDateTime& fetchedAt);
    bool diskCategoriesLoaded() const { return m_diskCategoriesLoaded; }
    bool metadataLoaded() const { return m_metadataLoaded; }
    bool diskScanDone() const { return m_diskScanDone; }
    bool isListOnDisk(const QString& action) const { return m_listsOnDisk.contains(action); }
    int listsOnDiskCount() const { return int(m_listsOnDisk.size()); }
    bool diskLoadStarted(const QString& action) const { return m_diskLoads.contains(action); }
    bool isListEmptyOnDisk(const QString& action) const { return m_listsEmptyOnDisk.contains(action); }
    bool isListCorruptOnDisk(const QString& action) const { return m_listsCorruptOnDisk.contains(action); }
    std::optional<qint64> listFileSize(const QString& action) const;

private:
    // The rows waiting to be written, with the category they belong to and the time they were
    // fetched.
    struct LiveInitialContent {
        QString categoryId;
        RowList rows;
        QDateTime fetchedAt;
    };

    bool lineHasServerAndUser() const;
    QString fileOf(const QString& action) const;
    QCoro::Task<> loadCategoriesFromDisk();
    QCoro::Task<> loadCacheMetadataNow();
    void loadLiveInitial();
    void scanBulkFiles();
    QCoro::Task<> runDiskLoads(QList<std::pair<QString, AsyncStatePtr<void>>> loads);
    QCoro::Task<> loadBulkFromDisk(QString action);
    QCoro::Task<bool> saveBulkFile(QString action, QByteArray bytes, bool empty);
    QCoro::Task<> saveCacheMetadata();
    QCoro::Task<bool> saveCategoriesFile();
    QCoro::Task<> writeLiveInitial();
    void dropListFetchStamp(const QString& action);

    // The context and the four parts below are held by reference and not owned, so they must
    // outlive this object's use of them.
    const CatalogContext& m_context;
    ProviderActionCache& m_actions;
    CatalogLoadReports& m_reports;
    BulkLists& m_lists;
    LiveCategoryCache& m_liveCache;
    QHash<QString, qint64> m_listFileSizes;
    bool m_metadataLoaded = false;
    // Also true after a failed load: it means that the attempt is over, not that categories were
    // found.
    bool m_diskCategoriesLoaded = false;
    // One completion state per bulk action, filled by the scan; a retry replaces its entry.
    // Entries stay after completion, so waiting on a finished read returns at once.
    QHash<QString, AsyncStatePtr<void>> m_diskLoads;
    // Lists with rows on disk. An action is moved between this set and the next one when a read or
    // a save shows whether the list is empty.
    QSet<QString> m_listsOnDisk;
    QSet<QString> m_listsEmptyOnDisk;
    QSet<QString> m_listsCorruptOnDisk;
    bool m_diskScanDone = false;
    // A std::map keeps its elements in place when others are added, so a queue in use is not moved
    // when another action gets its own.
    std::map<QString, SerialQueue> m_listFileWrites;
    SerialQueue m_liveInitialChain;
    // Has a value exactly while a write is queued but has not started; scheduleLiveInitialSave()
    // relies on this to queue only one.
    std::optional<LiveInitialContent> m_liveInitialPending;
    SerialQueue m_metadataChain;
    SerialQueue m_categoriesSaveChain;
    SharedTask<void> m_diskCategoriesLoad;
};

} // namespace kvio
