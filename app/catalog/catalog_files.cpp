/*
 * Gives the catalogue its folder on disk, its text form for times, and file reads and writes that
 * run on a worker. A folder is made per line key, and the first request for one also clears out
 * the earlier layout's files. The file calls are coroutines that take their arguments by value, so
 * the path and bytes outlive a caller that moves on.
 */
#include "catalog/catalog_files.h"

#include "catalog/worker_task.h"
#include "core/app_paths.h"
#include "core/storage_errors.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <mutex>

namespace kvio {

QString catalogDirectory(const QString& lineKey) {
    // Hexadecimal digits must be lower case: "ABCDEF0123456789" does not match and throws.
    static const QRegularExpression keyPattern(QStringLiteral("^[0-9a-f]{16}$"));
    if (!keyPattern.match(lineKey).hasMatch()) {
        throw FileSystemError(QStringLiteral("no catalogue folder for this line"));
    }
    deleteLegacyCatalogFiles();
    const QString path = QDir(appDataDir()).filePath(QStringLiteral("catalog/") + lineKey);
    if (!QDir().mkpath(path)) {
        throw FileSystemError(QStringLiteral("cannot create the catalogue folder"));
    }
    return path;
}

void deleteLegacyCatalogFiles() {
    static std::once_flag once;
    std::call_once(once, [] {
        const QDir root(appDataDir());
        // A name that is not there makes remove return false, which is ignored. kLiveInitial is
        // not in this list.
        for (const QString& name : {catalog_files::kCategories, catalog_files::kCategoriesOnly,
                                    catalog_files::kLiveStreams, catalog_files::kVodStreams, catalog_files::kSeries,
                                    catalog_files::kMetadata, catalog_files::kBehaviour}) {
            QFile::remove(root.filePath(name));
        }
    });
}

QString catalogTimeText(const QDateTime& time) {
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

std::optional<QDateTime> parseCatalogTime(const QString& text) {
    // A text without a zone is read as local time, the form catalogTimeText writes.
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid()) {
        return std::nullopt;
    }
    return time;
}

QCoro::Task<> writeFileInWorker(QString path, QByteArray bytes) {
    // The bytes go with the job, so a large list's are freed by the worker.
    co_await runInWorker([path, bytes = std::move(bytes)] { writeFileAtomically(path, bytes); });
}

QCoro::Task<QByteArray> readFileInWorker(QString path) {
    co_return co_await runInWorker([path] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            throw FileSystemError(QStringLiteral("cannot read %1").arg(QFileInfo(path).fileName()));
        }
        return file.readAll();
    });
}

} // namespace kvio
