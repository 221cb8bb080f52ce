/*
 * Fetches the package an update decision points to into a private cache folder and, when the
 * decision carries a SHA-256, checks the result before giving it its final name. downloadUpdate
 * returns an intact earlier file of the same version without a request; otherwise it sends one
 * request per redirect or restart and streams the accepted body into a ".part" file. File names
 * built from the version tie the steps together: a later call finds the partial file by its name
 * and resumes it, and cleanUpdateFiles reads the version back to decide what to delete. Failures
 * reach the caller as UpdateDownloadException with a short code.
 */
#include "update/update_downloader.h"

#include "core/app_paths.h"
#include "core/worker_task.h"
#include "net/http_errors.h"
#include "net/http_overrides.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace kvio {

namespace {

// The pattern in cleanUpdateFiles spells this prefix out again, so the two must change together.
const QString kPrefix = QStringLiteral("kestrivio-update-");

// Other 3xx answers are not followed: a 304 ends the download as "http_304".
bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The folder exists as a real directory of ours with mode 0700 afterwards.
void preparePrivateFolder(const QString& folder) {
    // Only the parent is made here, so that the folder itself comes from mkdir below and has mode
    // 0700 from its first moment.
    QDir().mkpath(QFileInfo(folder).absolutePath());
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        throw UpdateDownloadException(QStringLiteral("network"));
    }
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link fails S_ISDIR even when it points to a
    // directory. This is what settles the EEXIST case let through above.
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        throw UpdateDownloadException(QStringLiteral("network"));
    }
    if ((info.st_mode & 0777) != 0700) {
        ::chmod(path.constData(), 0700);
    }
}

// Opens a plain file without following a link in its place.
int openNoFollow(const QString& file, int flags) {
    return ::open(QFile::encodeName(file).constData(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Empty for a missing entry, a link or a directory, so callers use it both as the size and as the
// test that a plain file is there.
std::optional<qint64> plainFileLength(const QString& file) {
    struct stat info {};
    if (::lstat(QFile::encodeName(file).constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return qint64(info.st_size);
}

void removeFile(const QString& file) {
    ::unlink(QFile::encodeName(file).constData());
}

// The complete files of one version, whatever extension the address they
// came from gave them (partial files excluded).
QStringList targetsOfVersion(const QString& folder, const QString& version) {
    QStringList found;
    // The closing dot keeps versions apart: the stem for 12 ends in "12." and does not match a
    // file of version 123.
    const QString stem = kPrefix + version + QLatin1Char('.');
    const QStringList names = QDir(folder).entryList({stem + QLatin1Char('*')}, QDir::Files | QDir::System | QDir::Hidden);
    for (const QString& name : names) {
        if (!name.endsWith(QLatin1String(".part"))) {
            found << folder + QLatin1Char('/') + name;
        }
    }
    return found;
}

// The partial file of one transfer; closed with the object.
class PartFile {
public:
    // Appending continues at the end of the file, which is where the resume offset was measured;
    // otherwise old content is cut to zero before the first write.
    PartFile(const QString& path, bool append) {
        m_fd = openNoFollow(path, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC));
        if (m_fd < 0) {
            throw UpdateDownloadException(QStringLiteral("network"));
        }
    }
    ~PartFile() { close(); }
    void write(QByteArrayView bytes) {
        const char* data = bytes.data();
        qsizetype left = bytes.size();
        while (left > 0) {
            // write may take fewer bytes than offered, so the loop moves on by what was taken: of
            // 8192 bytes with 4096 written, the second half goes in the next round.
            const ssize_t written = ::write(m_fd, data, size_t(left));
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw UpdateDownloadException(QStringLiteral("network"));
            }
            data += written;
            left -= written;
        }
    }
    void close() {
        if (m_fd >= 0) {
            ::close(m_fd);
            // Makes a second close harmless: the destructor also runs after an explicit close, and
            // by then the number may belong to another open file.
            m_fd = -1;
        }
    }

private:
    int m_fd = -1;
};

} // namespace

QString updateFolderPath() {
    return appCacheDir() + QStringLiteral("/updates");
}

// Takes what follows the last dot of the path, in lower case and with everything but a-z removed,
// so no slash can get into the file name. "/App.DEB" gives "deb", "/v1.2/get" gives "get" by way
// of "2/get", and "/" leaves nothing and falls back to "msix".
QString updatePackageExtension(const QUrl& destination) {
    const QString path = destination.path();
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    QString extension = (dot < 0 ? path : path.mid(dot + 1)).toLower();
    static const QRegularExpression other(QStringLiteral("[^a-z]"));
    extension.remove(other);
    return extension.isEmpty() ? QStringLiteral("msix") : extension;
}

bool verifyPackageFile(const QString& file, const QString& expectedSha256, std::optional<qint64> expectedSize) {
    // The length comes first because it is cheap: a file of the wrong size is turned down without
    // being read.
    const auto length = plainFileLength(file);
    if (!length || (expectedSize && *length != *expectedSize)) {
        return false;
    }
    const int fd = openNoFollow(file, O_RDONLY);
    if (fd < 0) {
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    bool ok = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    while (ok) {
        const ssize_t got = ::read(fd, buffer.data(), size_t(buffer.size()));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero is the end of the file and keeps ok true; a negative result is a read error and
        // fails the check.
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        ok = EVP_DigestUpdate(context.get(), buffer.constData(), size_t(got)) == 1;
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (!ok || EVP_DigestFinal_ex(context.get(), digest, &digestLength) != 1) {
        return false;
    }
    const QByteArray hex = QByteArray(reinterpret_cast<const char*>(digest), int(digestLength)).toHex();
    // toHex writes lower case, so the expected value is lowered too and may come in either case.
    return QString::fromLatin1(hex) == expectedSha256.toLower();
}

UpdateDownloader::UpdateDownloader(UpdateDownloaderOptions options) : m_options(std::move(options)) {
    if (m_options.folder.isEmpty()) {
        m_options.folder = updateFolderPath();
    }
    if (!m_options.makeClient) {
        m_options.makeClient = [] { return createHttpClient(); };
    }
}

std::optional<qint64> folderFreeSpace(const QString& folder) {
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0) {
        return std::nullopt;
    }
    // f_bavail counts the blocks open to unprivileged users in units of f_frsize: 1000 blocks of
    // 4096 bytes give 4096000.
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

namespace {

// Decisions without a version code all share the name "next". It holds no digits, so
// cleanUpdateFiles deletes such files whatever its limit is.
QString versionText(const UpdateDecision& decision) {
    return decision.versionCode ? QString::number(*decision.versionCode) : QStringLiteral("next");
}

QString targetFor(const QString& folder, const UpdateDecision& decision, const QUrl& address) {
    const QString extension =
        decision.method == UpdateMethod::appInstaller ? updatePackageExtension(address) : QStringLiteral("apk");
    return folder + QLatin1Char('/') + kPrefix + versionText(decision) + QLatin1Char('.') + extension;
}

} // namespace

// The name expected from the decision's own address. After a redirect downloadUpdate may return a
// file with another extension, so use the path it returns.
QString UpdateDownloader::updateTargetFile(const UpdateDecision& decision) const {
    return targetFor(m_options.folder, decision, decision.destination.value_or(QUrl()));
}

QCoro::Task<QString> UpdateDownloader::downloadUpdate(UpdateDecision decision, CancelToken cancel,
                                                      Progress progress, QStringList hosts) {
    // The downloader may go before the download ends: everything it holds is copied here.
    const UpdateDownloaderOptions options = m_options;
    Clock& clock = options.clock ? *options.clock : appClock();
    // Uses the object itself, so it has to stay ahead of the first co_await. The partial file is
    // named after the original address, not a redirect's, so the next attempt finds it again.
    const QString target = updateTargetFile(decision);
    if (!decision.destination || !isTrustedDestination(*decision.destination, hosts)) {
        throw UpdateDownloadException(QStringLiteral("untrusted_destination"));
    }
    if (cancel.isCancelled()) {
        throw UpdateDownloadException(QStringLiteral("cancelled"));
    }
    const QString partial = target + QStringLiteral(".part");
    const auto report = [&progress](qint64 received, std::optional<qint64> total) {
        if (progress) {
            progress(received, total);
        }
    };

    // Only a file that matches the decision's hash is reused. The others are removed below, once
    // the folder is known to be ours, so a version does not pile up under several extensions.
    const QStringList earlier = targetsOfVersion(options.folder, versionText(decision));
    for (const QString& file : earlier) {
        if (decision.sha256 && verifyPackageFile(file, *decision.sha256, decision.size)) {
            const qint64 length = plainFileLength(file).value_or(0);
            report(length, length);
            co_return file;
        }
    }
    preparePrivateFolder(options.folder);
    for (const QString& file : earlier) {
        removeFile(file);
    }
    // An empty result means the space is unknown, and the checks that use it are then skipped.
    const auto freeSpace = [&options]() -> std::optional<qint64> {
        return options.freeSpace ? options.freeSpace(options.folder) : folderFreeSpace(options.folder);
    };
    // Without a size nothing above the ceiling is written.
    const qint64 limit = decision.size ? *decision.size : options.ceiling;

    qint64 offset = plainFileLength(partial).value_or(0);
    if (!plainFileLength(partial)) {
        removeFile(partial); // something that is not a plain file
    }
    // A partial file with nothing left to ask for is dropped: at size 1000 and offset 1000 the
    // range would start past the last byte.
    if (decision.size && offset >= *decision.size) {
        removeFile(partial);
        offset = 0;
    }
    if (decision.size) {
        const auto free = freeSpace();
        // Only the missing part needs room: with size 1000 and offset 400 that is 600 bytes plus
        // the margin.
        if (free && *free < *decision.size - offset + kSpaceMargin) {
            throw UpdateDownloadException(QStringLiteral("no_space"));
        }
    }
    // Taken once before the loop, so redirects and a restart share one time budget. It is compared
    // after each chunk written.
    const qint64 deadline = clock.elapsedMs() + options.deadline.count();
    HttpClient client = options.makeClient();
    // Cancelling ends the running request at once; the mark turns its failure into "cancelled".
    bool cancelled = false;
    // A token of its own lets the callback set the mark before it stops the request, so the
    // handlers below already see it when the request fails.
    CancelToken requestCancel;
    CancelRegistration registration(cancel, [&cancelled, requestCancel]() mutable {
        cancelled = true;
        requestCancel.cancel();
    });
    if (cancelled) {
        throw UpdateDownloadException(QStringLiteral("cancelled"));
    }

    QUrl url = *decision.destination;
    int redirects = 0;
    bool restarted = false;
    try {
        for (;;) {
            // Fresh for each request. The file is opened only once a head is accepted, so a
            // redirect or an error answer leaves the partial file as it was.
            std::optional<PartFile> file;
            bool accepted = false;
            bool resumed = false;
            qint64 start = 0;
            qint64 received = 0;
            std::optional<qint64> total;

            HttpRequest request;
            request.url = url;
            // Offsets, sizes and the hash all count the bytes of the package itself, so the body
            // must not arrive compressed.
            request.headers.set("Accept-Encoding", "identity");
            if (offset > 0) {
                request.range = HttpRange{offset, std::nullopt};
            }
            request.cancel = requestCancel;
            request.connectTimeout = options.connectLimit;
            request.headTimeout = options.headerLimit;
            request.bodyTimeout = options.idleLimit;
            request.overallTimeout = Millis(0);
            request.maxBodyBytes = limit;
            request.onHead = [&](const HttpResponse& head) {
                // A 206 counts only if it starts exactly at our offset. The dash matters: for
                // offset 400 the prefix "bytes 400-" does not match "bytes 4000-".
                resumed = head.status == 206 && offset >= 1 &&
                          head.headers.valueOr("Content-Range").startsWith("bytes " + QByteArray::number(offset) + '-');
                accepted = head.status == 200 || resumed;
                if (!accepted) {
                    return;
                }
                // A 200 to a range request brings the whole file again, so counting starts at zero
                // and the partial file is truncated instead of extended.
                start = resumed ? offset : 0;
                bool known = false;
                const qint64 length = head.headers.valueOr("Content-Length").toLongLong(&known);
                if (known && length > 0) {
                    // Refused before a byte is written: more than expected,
                    // more than the ceiling, or more than the disk can take.
                    if (start + length > limit) {
                        throw UpdateDownloadException(QStringLiteral("too_large"));
                    }
                    const auto free = freeSpace();
                    if (free && *free < length + kSpaceMargin) {
                        throw UpdateDownloadException(QStringLiteral("no_space"));
                    }
                }
                // On a resumed transfer Content-Length covers only the rest: 600 bytes after
                // offset 400 make a total of 1000. Without a usable length the decision's size
                // stands in, which may be empty.
                total = known && length > 0 ? std::optional<qint64>(length + start) : decision.size;
                file.emplace(partial, resumed);
            };
            request.onBody = [&](QByteArrayView chunk) {
                if (!accepted) {
                    return; // drained
                }
                // Checked before writing, for bodies whose length was not announced or is wrong:
                // with limit 1000, start 400 and 500 received, a chunk of 200 is refused.
                if (start + received + chunk.size() > limit) {
                    throw UpdateDownloadException(QStringLiteral("too_large"));
                }
                file->write(chunk);
                received += chunk.size();
                report(start + received, total);
                // The progress callback just above may itself have cancelled. The chunk is already
                // on disk, so a later attempt can resume after it.
                if (cancelled) {
                    throw UpdateDownloadException(QStringLiteral("cancelled"));
                }
                if (clock.elapsedMs() > deadline) {
                    throw UpdateDownloadException(QStringLiteral("deadline"));
                }
            };
            const HttpResponse response = co_await client.send(std::move(request));
            if (isRedirect(response.status)) {
                const QList<QByteArray> locations = response.headers.values("Location");
                // With a limit of 3, three redirects are followed and the fourth fails.
                if (redirects >= options.redirectLimit) {
                    throw UpdateDownloadException(QStringLiteral("too_many_redirects"));
                }
                // Anything but exactly one Location gives an empty address, which the test below
                // refuses. A relative one is resolved against the current address, and each hop
                // must pass the same host check as the first.
                const QUrl next = locations.size() == 1 ? url.resolved(QUrl::fromEncoded(locations.first()))
                                                        : QUrl();
                if (!next.isValid() || !isTrustedDestination(next, hosts)) {
                    throw UpdateDownloadException(QStringLiteral("untrusted_redirect"));
                }
                url = next;
                ++redirects;
                continue;
            }
            if (response.status == 416 && offset > 0 && !restarted) {
                // The partial file is already whole (or the server's copy changed):
                // start over once from the first byte.
                removeFile(partial);
                offset = 0;
                restarted = true;
                continue;
            }
            if (!accepted) {
                throw UpdateDownloadException(QStringLiteral("http_%1").arg(response.status));
            }
            file->close();
            if (cancelled) {
                throw UpdateDownloadException(QStringLiteral("cancelled"));
            }
            // The worker gets its own copies of the path, hash and size, and hashing a large file
            // there does not hold up the calling thread.
            const bool intact = !decision.sha256 || co_await runInWorker([partial, sha256 = *decision.sha256,
                                                                           size = decision.size] {
                return verifyPackageFile(partial, sha256, size);
            });
            if (!intact) {
                // Damaged or changed: nothing of it is kept, nor resumed from.
                removeFile(partial);
                throw UpdateDownloadException(QStringLiteral("checksum_mismatch"));
            }
            // Named after the address that served it: a redirect to ".deb" gives a ".deb".
            const QString served = targetFor(options.folder, decision, url);
            // Both names are in the same folder, so the rename is a single step: the final name
            // never shows a half-written package.
            if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(served).constData()) != 0) {
                throw UpdateDownloadException(QStringLiteral("network"));
            }
            co_return served;
        }
    } catch (const UpdateDownloadException& error) {
        // The mark wins over the caught error, because a cancelled request can surface as any of
        // these failures.
        throw UpdateDownloadException(cancelled ? QStringLiteral("cancelled") : error.code());
    } catch (const HttpTimeoutError&) {
        throw UpdateDownloadException(cancelled ? QStringLiteral("cancelled") : QStringLiteral("timeout"));
    } catch (const HttpBodyTooLargeError&) {
        throw UpdateDownloadException(cancelled ? QStringLiteral("cancelled") : QStringLiteral("too_large"));
    } catch (...) {
        throw UpdateDownloadException(cancelled ? QStringLiteral("cancelled") : QStringLiteral("network"));
    }
}

// Deletes complete and partial files alike, as the pattern looks only at the start of the name.
// With keepAbove 12, versions up to 12 go and 13 stays; without it every file with the prefix
// goes.
void UpdateDownloader::cleanUpdateFiles(std::optional<qint64> keepAbove) const {
    QDir folder(m_options.folder);
    if (!folder.exists()) {
        return;
    }
    static const QRegularExpression versioned(QStringLiteral("^kestrivio-update-(\\d+)"));
    const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        // Links are let through whatever they point to, even nothing, since unlink removes the
        // link and not its target.
        if (entry.isSymLink() ? false : !entry.isFile()) {
            continue;
        }
        const QString name = entry.fileName();
        if (!name.startsWith(kPrefix)) {
            continue;
        }
        const auto match = versioned.match(name);
        bool ok = false;
        // A number too large for 64 bits leaves ok false, so the file is treated like one without
        // a version and deleted.
        const qint64 version = match.hasMatch() ? match.captured(1).toLongLong(&ok) : 0;
        if (keepAbove && ok && version > *keepAbove) {
            continue;
        }
        if (::unlink(QFile::encodeName(entry.absoluteFilePath()).constData()) != 0) {
            return;
        }
    }
}

} // namespace kvio
