/*
 * Turns the four Home rows into a JSON object and keeps one such file per catalogue scope. On a
 * save, homeSnapshotContent filters the rows through the parental locks, homeSnapshotSignature
 * condenses the result for comparison, and writeHomeSnapshot stores it and prunes the folder.
 * Reads and writes both find their file through homeSnapshotFile, which reports an unavailable
 * folder as an empty path. The store holds no state of its own.
 */
#include "screens/home/home_snapshot_store.h"

#include "catalog/worker_task.h"
#include "core/app_paths.h"
#include "core/crypto.h"
#include "core/parental_store.h"
#include "core/storage_errors.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace kvio {

namespace {

// These keys must match the array keys of homeSnapshotContent, since a key missing there reads as
// an empty array and changes in that row would not alter the signature.
const char* const kRowKeys[] = {"featured", "cw", "movies", "series"};

QJsonArray allowedItems(const HomeShelf& shelf, const ParentalStore& parental, const QString& scope) {
    QJsonArray out;
    if (!shelf.hasItems()) {
        return out;
    }
    for (const HomeItem& item : shelf.items) {
        if (isAllowedByParentalLocks(item, parental, scope)) {
            out.append(item);
        }
    }
    return out;
}

// A missing, unopenable, empty or malformed file gives none, because a failed parse leaves a
// document that is not an object.
std::optional<QJsonObject> readSnapshotFile(const QString& path) {
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject()) {
        return std::nullopt;
    }
    return doc.object();
}

} // namespace

// Without a PIN the category locks are not consulted at all, so every item passes.
bool isAllowedByParentalLocks(const HomeItem& item, const ParentalStore& parental, const QString& scope) {
    if (!parental.hasPin()) {
        return true;
    }
    return !parental.isCategoryLocked(scope, parentalKindOf(item), homeItemCategory(item));
}

QJsonObject homeSnapshotContent(const HomeRows& rows, const ParentalStore& parental, const QString& lockScope) {
    return QJsonObject{{QStringLiteral("v"), 1},
                       {QStringLiteral("curated"), rows.featuredIsCurated},
                       {QStringLiteral("featured"), allowedItems(rows.featured, parental, lockScope)},
                       {QStringLiteral("cw"), allowedItems(rows.continueWatching, parental, lockScope)},
                       {QStringLiteral("movies"), allowedItems(rows.movies, parental, lockScope)},
                       {QStringLiteral("series"), allowedItems(rows.series, parental, lockScope)}};
}

// Joins scope, curated flag and one type:id:position entry per item, as in
// "scope|true|type:id:position,type:id:position". Reordering items or a new watch position changes
// it, while a changed title alone does not.
QString homeSnapshotSignature(const QString& scope, const QJsonObject& content) {
    QStringList entries;
    for (const char* key : kRowKeys) {
        for (const QJsonValue& value : content.value(QLatin1String(key)).toArray()) {
            const QJsonObject item = value.toObject();
            // Items without an "id" key are identified by "stream_id" instead.
            const QJsonValue id = item.contains(QStringLiteral("id")) ? item.value(QStringLiteral("id"))
                                                                      : item.value(QStringLiteral("stream_id"));
            entries.append(homeValueText(item.value(QStringLiteral("type"))) + QLatin1Char(':') + homeValueText(id) +
                           QLatin1Char(':') + homeValueText(item.value(QStringLiteral("position"))));
        }
    }
    const bool curated = content.value(QStringLiteral("curated")).toBool();
    return scope + QLatin1Char('|') + (curated ? QStringLiteral("true") : QStringLiteral("false")) +
           QLatin1Char('|') + entries.join(QLatin1Char(','));
}

QString HomeSnapshotStore::snapshotFolder() {
    const QString folder = QDir(appDataDir()).filePath(QStringLiteral("home"));
    if (!QDir().mkpath(folder)) {
        return {};
    }
    return folder;
}

QString HomeSnapshotStore::homeSnapshotFile(const QString& scope) {
    const QString folder = snapshotFolder();
    if (folder.isEmpty()) {
        return {};
    }
    // Hashing gives a short file name of fixed length whatever characters the scope contains, and
    // the same scope maps to the same file each time.
    const QString name = sha256Hex(scope.toUtf8()).left(20).toLower() + QStringLiteral(".json");
    return QDir(folder).filePath(name);
}

std::optional<QJsonObject> HomeSnapshotStore::readHomeSnapshot(const QString& scope) const {
    const QString path = homeSnapshotFile(scope);
    return path.isEmpty() ? std::nullopt : readSnapshotFile(path);
}

QCoro::Task<std::optional<QJsonObject>> HomeSnapshotStore::readHomeSnapshotInWorker(QString scope) const {
    // The folder is made on this thread; only the file is read in the worker.
    const QString path = homeSnapshotFile(scope);
    if (path.isEmpty()) {
        co_return std::nullopt;
    }
    co_return co_await runInWorker([path]() -> std::optional<QJsonObject> { return readSnapshotFile(path); });
}

QCoro::Task<> HomeSnapshotStore::writeHomeSnapshot(QString scope, QJsonObject content) const {
    const QString path = homeSnapshotFile(scope);
    if (path.isEmpty()) {
        throw FileSystemError(QStringLiteral("No folder for the Home snapshot"));
    }
    // The content is serialised before the worker starts, so the worker handles only its own path
    // and bytes.
    QByteArray bytes = QJsonDocument(content).toJson(QJsonDocument::Compact);
    co_await runInWorker([path, bytes = std::move(bytes)] {
        writeFileAtomically(path, bytes);
        // Pruning follows the write so that the new file already counts among the newest.
        pruneHomeSnapshots(QFileInfo(path).absolutePath());
    });
}

void HomeSnapshotStore::pruneHomeSnapshots(const QString& folder) {
    QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("*.json")}, QDir::Files);
    // QDir matches name filters without regard to case by default, so this drops names such as
    // "A.JSON" from counting and removal.
    files.removeIf([](const QFileInfo& info) { return !info.fileName().endsWith(QLatin1String(".json")); });
    if (files.size() <= kKeptFiles) {
        return;
    }
    std::stable_sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.lastModified() > b.lastModified();
    });
    // With ten files sorted newest first, indexes 8 and 9 are removed. The first failed removal
    // ends the pass, and the remaining files wait for a later write.
    for (qsizetype i = kKeptFiles; i < files.size(); ++i) {
        if (!QFile::remove(files.at(i).absoluteFilePath())) {
            return;
        }
    }
}

} // namespace kvio
