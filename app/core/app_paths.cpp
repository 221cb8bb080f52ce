/*
 * Finds the app's folders, under one root if the environment names it and otherwise at the
 * platform's standard places, and makes them on request. Files are replaced through a part file
 * that is complete on disk before it takes the target's name.
 */
#include "core/app_paths.h"

#include "core/storage_errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kvio {

namespace {
// The path comes back even when the folder could not be made; dataFolderWriteProblem tests for
// that case.
QString ensured(const QString& path) {
    QDir().mkpath(path);
    return path;
}

QString homeRoot() {
    return qEnvironmentVariable("KESTRIVIO_HOME");
}

QString located(const char* sub, QStandardPaths::StandardLocation location) {
    const QString root = homeRoot();
    if (!root.isEmpty()) {
        return ensured(QDir(root).filePath(QString::fromLatin1(sub)));
    }
    return ensured(QStandardPaths::writableLocation(location));
}
// A full disk says so by its own type: its cure is space, not a restart.
[[noreturn]] void throwWriteFailure(const QString& message, int error) {
    if (error == ENOSPC || error == EDQUOT) {
        throw StorageFullError(message);
    }
    throw FileSystemError(message);
}

} // namespace

QString appDataDir() {
    return located("data", QStandardPaths::AppDataLocation);
}

QString appCacheDir() {
    return located("cache", QStandardPaths::CacheLocation);
}

QString appDocumentsDir() {
    const QString root = homeRoot();
    if (!root.isEmpty()) {
        return ensured(QDir(root).filePath(QStringLiteral("documents")));
    }
    return ensured(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

QString appTempDir() {
    return located("tmp", QStandardPaths::TempLocation);
}

void writeFileAtomically(const QString& path, const QByteArray& data, bool ownerOnly) {
    // Beside the target, and so on the same file system, which rename needs.
    const QString part = path + QStringLiteral(".part");
    QFile file(part);
    if (ownerOnly) {
        // A left-over part file may carry wider rights; a new one gets them from the start.
        QFile::remove(part);
    }
    // Cleared because a failure that sets no errno would otherwise report an older one, and a
    // stale ENOSPC would pass for a full disk.
    errno = 0;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throwWriteFailure(QStringLiteral("cannot open %1: %2").arg(part, file.errorString()), errno);
    }
    if (ownerOnly && ::fchmod(file.handle(), S_IRUSR | S_IWUSR) != 0) {
        file.close();
        QFile::remove(part);
        throw FileSystemError(QStringLiteral("cannot restrict %1").arg(part));
    }
    errno = 0;
    // The order matters: write fills Qt's buffer, flush hands it to the system, fsync puts it on
    // disk. Renaming before that could leave the final name on incomplete data after a crash.
    if (file.write(data) != data.size() || !file.flush() || ::fsync(file.handle()) != 0) {
        // Saved at once, since close and remove may change errno.
        const int error = errno;
        const QString why = file.errorString();
        file.close();
        QFile::remove(part);
        throwWriteFailure(QStringLiteral("cannot write %1: %2").arg(part, why), error);
    }
    file.close();
    // POSIX rename replaces an existing target in one step, while QFile::rename refuses when the
    // target exists. If it fails, the old file is still in place.
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        const QString why = QString::fromLocal8Bit(std::strerror(error));
        QFile::remove(part);
        throwWriteFailure(QStringLiteral("cannot replace %1: %2").arg(path, why), error);
    }
}

void removeLeftOverPart(const QString& path) {
    QFile::remove(path + QStringLiteral(".part"));
}

// Tries a real file instead of reading permission bits, which do not show a read-only mount.
std::optional<QString> dataFolderWriteProblem() {
    const QString folder = appDataDir();
    if (!QFileInfo(folder).isDir()) {
        return QStringLiteral("%1 cannot be made").arg(folder);
    }
    // Made the way every write makes its part file.
    QFile probe(QDir(folder).filePath(QStringLiteral(".write-probe")));
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return QStringLiteral("%1 cannot be written: %2").arg(folder, probe.errorString());
    }
    probe.close();
    probe.remove();
    return std::nullopt;
}

} // namespace kvio
