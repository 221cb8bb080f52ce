#pragma once

#include "core/cancel_token.h"
#include "core/clock.h"
#include "net/http_client.h"
#include "update/update_decision.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

namespace kvio {

// The downloader's one error; code is a short lower-case text
// ("cancelled", "timeout", "http_416", ...).
class UpdateDownloadException : public std::runtime_error {
public:
    explicit UpdateDownloadException(QString code)
        : std::runtime_error(("UpdateDownloadException(" + code + ")").toStdString()), m_code(std::move(code)) {}
    const QString& code() const { return m_code; }

private:
    QString m_code;
};

// The private folder of update packages: "updates" in the per-user cache
// folder, readable by the owner only, so no other user can plant or swap a
// file there.
QString updateFolderPath();

struct UpdateDownloaderOptions {
    QString folder;                                              // updateFolderPath() when empty
    std::function<std::optional<qint64>(const QString&)> freeSpace; // none: unknown
    std::function<HttpClient()> makeClient;                      // createHttpClient() when empty
    Clock* clock = nullptr;                                      // the app clock when null
    Millis connectLimit{15000};
    Millis headerLimit{30000};
    Millis idleLimit{30000};
    Millis deadline{20 * 60 * 1000};
    int redirectLimit = 3;
    // The most a decision without a size may download.
    qint64 ceiling = qint64(1) << 30;
};

// Fetches an installer package into the update folder with resume across
// attempts, following redirects only to trusted https hosts. It never writes
// more than the decision's size (or the ceiling without one), nor more than
// the folder's free space allows: a longer Content-Length is refused at the
// head. A package whose SHA-256 differs from the decision's is deleted at once.
class UpdateDownloader {
public:
    using Progress = std::function<void(qint64 received, std::optional<qint64> total)>;
    static constexpr qint64 kSpaceMargin = 16 * 1024 * 1024;

    explicit UpdateDownloader(UpdateDownloaderOptions options = {});

    // The complete target file, or throws UpdateDownloadException. Its
    // extension comes from the address the package was served from, after
    // redirects.
    QCoro::Task<QString> downloadUpdate(UpdateDecision decision, CancelToken cancel, Progress progress,
                                        QStringList hosts);
    // Deletes old update files; versions above keepAbove stay. Never fails.
    void cleanUpdateFiles(std::optional<qint64> keepAbove) const;
    // The target named from the decision's own address; its partial file is
    // this name and ".part".
    QString updateTargetFile(const UpdateDecision& decision) const;
    const QString& folder() const { return m_options.folder; }

private:
    UpdateDownloaderOptions m_options;
};

// The package's extension from the destination's path: its letters after
// the last ".", lower-cased; "msix" when none remain.
QString updatePackageExtension(const QUrl& destination);
bool verifyPackageFile(const QString& file, const QString& expectedSha256, std::optional<qint64> expectedSize);
// The bytes the current user may still write in the folder's file system
// (statvfs); none when it cannot be asked.
std::optional<qint64> folderFreeSpace(const QString& folder);

} // namespace kvio
