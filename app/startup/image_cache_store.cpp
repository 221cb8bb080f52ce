/*
 * Serves network images from decoded pictures in memory, then files on disk, then a download.
 * Requests come in through networkImageAtWidth, which picks the process's manager; getImage checks
 * memory and otherwise asks getBytes, which reads a fresh file or joins a download that needs a
 * slot. They work on one State, held by shared pointer so that a running download can outlive its
 * manager. It has no lock: disk and decode jobs receive copies, and whatever touches it must stay
 * on one thread. Until setUpImageCache has succeeded, images go to a fallback manager in the
 * temporary folder.
 */
#include "startup/image_cache_store.h"

#include "core/app_paths.h"
#include "core/async_state.h"
#include "core/crypto.h"
#include "core/detached.h"
#include "core/key_value_store.h"
#include "core/shared_task.h"
#include "core/with_timeout.h"
#include "core/worker_task.h"
#include "net/http_errors.h"
#include "net/http_overrides.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QThreadPool>
#include <QtConcurrent>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <deque>
#include <stdexcept>

namespace kvio {

QString ImageCacheFileSystem::createFile(const QString& name) const {
    QDir().mkpath(m_folder);
    const QString root = QDir::cleanPath(QDir(m_folder).absolutePath());
    const QString candidate = QDir::cleanPath(root + QLatin1Char('/') + name);
    // The slash after the root matters: "../images2/x" cleans to a sibling folder that shares the
    // prefix "images" but fails this test. With the root /c/images, "a/../b.img" passes as
    // /c/images/b.img, while "../x.img" cleans to /c/x.img, fails, and ends below as
    // /c/images/x.img.
    if (!QDir::isAbsolutePath(name) && candidate.startsWith(root + QLatin1Char('/'))) {
        return candidate;
    }
    QString last = name.section(QLatin1Char('/'), -1);
    if (last.isEmpty() || last == QLatin1String(".") || last == QLatin1String("..")) {
        last = QStringLiteral("_");
    }
    return root + QLatin1Char('/') + last;
}

// Held by the manager and by each download coroutine, so it is freed when the last of them lets
// go.
struct ImageCacheManager::State {
    QHash<QString, Entry> entries;
    bool loaded = false;
    // Slots in use. A slot passed straight to a waiter stays counted, so this doesn't change at
    // the handover.
    int running = 0;
    int peak = 0;
    std::deque<AsyncStatePtr<void>> waiting;
    // One running download per address, with the callers waiting for it.
    struct Download {
        SharedTask<QByteArray> task;
        CancelToken stop;
        // Callers still waiting for the outcome; when it drops to zero during the download,
        // getBytes cancels the stop token.
        int waiters = 0;
    };
    QHash<QString, std::shared_ptr<Download>> downloads;
    // Costs are image sizes in bytes, so the maximum set by the constructor is a byte budget.
    QCache<QString, QImage> memory;
    std::optional<HttpClient> client;
};

namespace {

// The keys must match those loadIndex reads. Times keep their milliseconds, so the order of last
// use survives a restart even for images touched within one second.
QJsonObject entryJson(const ImageCacheManager::Entry& e) {
    return {{QStringLiteral("url"), e.url},
            {QStringLiteral("file"), e.file},
            {QStringLiteral("touched"), e.touched.toString(Qt::ISODateWithMs)},
            {QStringLiteral("valid_till"), e.validTill.toString(Qt::ISODateWithMs)},
            {QStringLiteral("length"), e.length}};
}

// Hands out download slots; a released slot goes to the longest waiter. A
// download whose callers all gave up leaves the queue at once, so the posters
// a fast scroll passed never hold up the ones in view.
QCoro::Task<> acquireSlot(std::shared_ptr<ImageCacheManager::State> s, int limit, CancelToken stop) {
    // With a limit of 10, the eleventh download queues here. It doesn't raise the count when its
    // turn comes, because releaseSlot left the slot counted for it. An exception from the wait
    // means that no slot is held.
    if (s->running >= limit) {
        auto turn = makeAsyncState<void>();
        s->waiting.push_back(turn);
        // The state owns the download whose token holds this callback, so a strong pointer here
        // would form a ring.
        std::weak_ptr<ImageCacheManager::State> weak = s;
        CancelRegistration leave(stop, [weak, turn] {
            if (auto state = weak.lock()) {
                std::erase(state->waiting, turn);
            }
            // A turn that is already done owns a slot. Its download goes on, sees the cancelled
            // token inside its try block and gives the slot back there.
            if (!turn->isDone()) {
                turn->setError(std::make_exception_ptr(HttpCancelledError()));
            }
        });
        co_await awaitState(turn);
    } else {
        ++s->running;
    }
    s->peak = std::max(s->peak, s->running);
}

void releaseSlot(const std::shared_ptr<ImageCacheManager::State>& s) {
    if (!s->waiting.empty()) {
        auto next = s->waiting.front();
        // Removed before it is woken, so the queue is already right should the waiter resume
        // inside setValue.
        s->waiting.pop_front();
        next->setValue();
        return;
    }
    --s->running;
}

} // namespace

ImageCacheManager::ImageCacheManager(QString key, QString indexPath, ImageCacheFileSystem fileSystem,
                                     ImageCachePolicy policy, std::optional<HttpClient> client)
    : m_key(std::move(key)), m_indexPath(std::move(indexPath)), m_fileSystem(std::move(fileSystem)), m_policy(policy),
      m_state(std::make_shared<State>()) {
    m_state->memory.setMaxCost(policy.memoryBytes);
    m_state->client = std::move(client);
}

// Running downloads are not stopped here; they keep the state alive through their own pointer.
ImageCacheManager::~ImageCacheManager() {
    // Downloads still waiting for a slot end without an image.
    for (auto& turn : m_state->waiting) {
        turn->setError(std::make_exception_ptr(std::runtime_error("Image cache closed")));
    }
    m_state->waiting.clear();
}

namespace {

void loadIndex(ImageCacheManager::State& s, const QString& path) {
    if (s.loaded) {
        return;
    }
    // Set before the file is opened, so a missing index is not looked for again and entries added
    // later are not overwritten by a second load.
    s.loaded = true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    // An unreadable index counts as empty: its files are cleared with the next clear.
    const QJsonArray objects =
        QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("objects")).toArray();
    for (const auto& value : objects) {
        const QJsonObject o = value.toObject();
        ImageCacheManager::Entry e{
            o.value(QStringLiteral("url")).toString(), o.value(QStringLiteral("file")).toString(),
            QDateTime::fromString(o.value(QStringLiteral("touched")).toString(), Qt::ISODateWithMs),
            QDateTime::fromString(o.value(QStringLiteral("valid_till")).toString(), Qt::ISODateWithMs),
            o.value(QStringLiteral("length")).toInteger()};
        // An entry without an address could not be found again, and one without a file name has
        // nothing to read, so both are dropped. When an address occurs twice, the later entry
        // wins.
        if (!e.url.isEmpty() && !e.file.isEmpty()) {
            s.entries.insert(e.url, e);
        }
    }
}

QByteArray indexBytes(const QHash<QString, ImageCacheManager::Entry>& entries) {
    QJsonArray objects;
    for (const auto& e : entries) {
        objects.append(entryJson(e));
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("objects"), objects}}).toJson(QJsonDocument::Compact);
}

void writeIndex(const QByteArray& bytes, const QString& path) {
    try {
        QDir().mkpath(QFileInfo(path).absolutePath());
        writeFileAtomically(path, bytes);
    } catch (...) {
        // The next save writes the whole index again.
    }
}

// Writes on the calling thread; emptyCache first waits for the disk thread so that the two cannot
// overlap.
void saveIndex(const ImageCacheManager::State& s, const QString& path) {
    writeIndex(indexBytes(s.entries), path);
}

// The cache's file writes, one after another on one thread of their own, so
// that two saves of the index never race for its part file.
QThreadPool& diskThread() {
    static QThreadPool pool;
    pool.setMaxThreadCount(1);
    return pool;
}
// The function runs off the loop, so it must capture values and not references into State. The
// returned future can be awaited.
template <typename F> auto onDiskThread(F fn) {
    return QtConcurrent::run(&diskThread(), std::move(fn));
}

} // namespace

QList<ImageCacheManager::Entry> ImageCacheManager::entries() const {
    loadIndex(*m_state, m_indexPath);
    return m_state->entries.values();
}

int ImageCacheManager::peakDownloads() const {
    return m_state->peak;
}

QCoro::Task<QByteArray> ImageCacheManager::getBytes(QString url, std::optional<CancelToken> cancel) {
    auto s = m_state;
    loadIndex(*s, m_indexPath);
    const QDateTime now = appClock().now();
    if (auto it = s->entries.find(url); it != s->entries.end()) {
        QFile file(m_fileSystem.createFile(it->file));
        // A stale entry, or one whose file has gone, falls through to the download, which then
        // replaces it.
        if (it->validTill > now && file.open(QIODevice::ReadOnly)) {
            // Changed in memory only; the new time reaches the disk with the next index write.
            it->touched = now;
            co_return file.readAll();
        }
    }
    // Checked after the disk lookup, so a caller that has already cancelled still gets a fresh
    // file but doesn't start or join a download.
    if (cancel && cancel->isCancelled()) {
        throw HttpCancelledError();
    }
    auto& shared = s->downloads[url];
    // A download that all its callers gave up is not joined: it is ending.
    if (!shared || shared->stop.isCancelled()) {
        shared = std::make_shared<State::Download>();
    }
    // A copy, because the reference into the hash may dangle once other requests insert or remove
    // addresses during the wait.
    auto download = shared;
    // Copied before the first suspension: the download may go on after the manager is destroyed,
    // so it must not use this.
    const QString indexPath = m_indexPath;
    const ImageCacheFileSystem fileSystem = m_fileSystem;
    const ImageCachePolicy policy = m_policy;
    const CancelToken stop = download->stop;
    auto joined = download->task.join([s, url, indexPath, fileSystem, policy, stop]() -> QCoro::Task<QByteArray> {
        // Outside the try block, since a failed wait has no slot to release.
        co_await acquireSlot(s, policy.maxDownloads, stop);
        HttpResponse response;
        try {
            if (stop.isCancelled()) {
                throw HttpCancelledError();
            }
            HttpClient client = s->client ? *s->client : createHttpClient();
            HttpRequest request;
            request.url = QUrl(url);
            request.followRedirects = true;
            // 32 MiB; the LL suffix keeps the multiplication in 64 bits.
            request.maxBodyBytes = 32LL * 1024 * 1024;
            request.overallTimeout = policy.downloadTimeout;
            request.cancel = stop;
            response = co_await client.send(std::move(request));
        } catch (...) {
            releaseSlot(s);
            throw;
        }
        // The slot covers only the transfer, so a slow disk doesn't hold up the next download.
        releaseSlot(s);
        // Nothing is stored for a failed answer, so the next request for the address tries again.
        if (response.status != 200 || response.body.isEmpty()) {
            throw std::runtime_error("Image download failed");
        }
        const QDateTime at = appClock().now();
        // The hash gives a name of fixed length without separators, whatever the address contains,
        // and the same address overwrites its own file. Freshness comes from the policy alone: by
        // default the entry goes stale 30 days after this moment.
        Entry entry{url, sha256Hex(url.toUtf8()) + QStringLiteral(".img"), at, at.addMSecs(policy.stalePeriod.count()),
                    response.body.size()};
        // Written (and synced) by the disk thread: a sync on a busy disk
        // takes tens of milliseconds, which the loop of a scrolling grid has not.
        const bool written = co_await onDiskThread([path = fileSystem.createFile(entry.file), body = response.body] {
            try {
                writeFileAtomically(path, body);
                return true;
            } catch (...) {
                return false;
            }
        });
        // A full or read-only disk doesn't cost the caller its image: the bytes are returned, and
        // without an entry the next request downloads them again.
        if (!written) {
            co_return response.body;
        }
        s->entries.insert(url, entry);
        // Stale objects go first, then the least recently used beyond the limit.
        QList<Entry> all = s->entries.values();
        std::sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return a.touched > b.touched; });
        QStringList doomed;
        for (qsizetype i = 0; i < all.size(); ++i) {
            // The list is sorted by last use, newest first. With 201 fresh entries and a limit of
            // 200, only index 200, the one unused for longest, is removed.
            if (i >= policy.maxObjects || all[i].validTill <= at) {
                doomed.append(fileSystem.createFile(all[i].file));
                s->entries.remove(all[i].url);
            }
        }
        // The entries are shared with the loop's copy, not copied; written out there too.
        co_await onDiskThread([doomed, entries = s->entries, indexPath] {
            for (const QString& file : doomed) {
                QFile::remove(file);
            }
            writeIndex(indexBytes(entries), indexPath);
        });
        co_return response.body;
    });
    // This caller's wait: the download's outcome, or its own cancel first.
    auto outcome = makeAsyncState<QByteArray>();
    // Each caller gets an outcome of its own, so one caller's cancel ends its wait without failing
    // the others.
    detail::forwardResult<QByteArray>(std::move(joined), outcome);
    ++download->waiters;
    std::optional<CancelRegistration> leave;
    if (cancel) {
        leave.emplace(*cancel, [outcome] {
            outcome->setError(std::make_exception_ptr(HttpCancelledError()));
        });
    }
    std::exception_ptr failure;
    QByteArray bytes;
    try {
        bytes = co_await awaitState(outcome);
    } catch (...) {
        // Kept rather than thrown on at once, because the bookkeeping below has to run after a
        // failure or a cancel too.
        failure = std::current_exception();
    }
    leave.reset();
    // With two callers, the first cancel takes the count from 2 to 1 and the download goes on; the
    // second takes it to 0 and stops it.
    if (--download->waiters == 0 && download->task.isRunning()) {
        // Nobody waits for it any more.
        download->stop.cancel();
    }
    // Compared by identity: after a cancel, a new caller may already have put a fresh download
    // under this address, and that one must stay.
    if (s->downloads.value(url) == download && (!download->task.isRunning() || download->stop.isCancelled())) {
        s->downloads.remove(url);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return bytes;
}

QCoro::Task<QImage> ImageCacheManager::getImage(QString url, int width, std::optional<CancelToken> cancel) {
    // The address goes in last because it may contain sequences such as "%20", which a later arg
    // call would take for a placeholder. Each width has its own entry.
    const QString memoryKey = QStringLiteral("%1@%2").arg(width).arg(url);
    if (QImage* cached = m_state->memory.object(memoryKey)) {
        // A copy: co_return of a non-const lvalue moves it, out of the cache.
        co_return QImage(*cached);
    }
    auto s = m_state;
    QByteArray bytes = co_await getBytes(url, cancel);
    // A poster that scrolled away while its bytes came is not decoded; the
    // others decode on a pool thread, not on the loop.
    if (cancel && cancel->isCancelled()) {
        throw HttpCancelledError();
    }
    // Mutable because QBuffer needs a non-const pointer to the bytes, which must outlive the
    // reader.
    QImage image = co_await QtConcurrent::run(&workerPool(), [bytes = std::move(bytes), width]() mutable {
        QBuffer buffer(&bytes);
        QImageReader reader(&buffer);
        const QSize size = reader.size();
        // Scales down only, and during decoding, which saves memory. A 1000 by 1500 image at width
        // 300 becomes 300 by 450; the lower bound of 1 keeps a very flat image from rounding to
        // height zero. A width of zero or less keeps the full size.
        if (size.isValid() && width > 0 && size.width() > width) {
            reader.setScaledSize(QSize(width, qMax(1, qRound(double(size.height()) * width / size.width()))));
        }
        return reader.read();
    });
    if (image.isNull()) {
        throw std::runtime_error("Image could not be decoded");
    }
    // The cache owns the new object and deletes it at once if it costs more than the whole budget,
    // so the local image is returned instead. At 4 bytes a pixel, a 300 by 450 poster costs
    // 540,000 bytes, and 11 of them fit in the default 6 MiB.
    s->memory.insert(memoryKey, new QImage(image), qMax<qsizetype>(1, image.sizeInBytes()));
    co_return image;
}

void ImageCacheManager::emptyCache() {
    // A save still being written must not land after this one.
    diskThread().waitForDone();
    // Without this, an index not yet read would be overwritten as empty while its files stayed
    // behind.
    loadIndex(*m_state, m_indexPath);
    for (const auto& e : std::as_const(m_state->entries)) {
        QFile::remove(m_fileSystem.createFile(e.file));
    }
    m_state->entries.clear();
    saveIndex(*m_state, m_indexPath);
}

void ImageCacheManager::clearMemoryCache() {
    m_state->memory.clear();
}

qint64 ImageCacheManager::memoryBytes() const {
    return m_state->memory.totalCost();
}

namespace {

struct ImageCacheGlobals {
    std::optional<ImageCacheStore> store;
    // Made on first need by defaultImageCacheManager and kept, so that all callers share its slots
    // and downloads.
    std::shared_ptr<ImageCacheManager> fallback;
};
ImageCacheGlobals& globals() {
    static ImageCacheGlobals g;
    return g;
}

template <typename Visit> void walkFiles(const QString& folder, Visit visit) {
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // Links are passed over, so clearing doesn't delete them and sizes don't include their
        // targets.
        if (!info.isSymLink()) {
            visit(info);
        }
    }
}

} // namespace

ImageCacheStore createImageCacheStore(const QString& folder, std::optional<HttpClient> client) {
    QDir().mkpath(folder);
    auto manager = std::make_shared<ImageCacheManager>(
        QString::fromLatin1(kImageCacheKey), QDir(folder).filePath(QString::fromLatin1(kImageCacheIndexFile)),
        ImageCacheFileSystem(folder), ImageCachePolicy{}, std::move(client));
    return ImageCacheStore{folder, std::move(manager)};
}

const std::optional<ImageCacheStore>& imageCacheStore() {
    return globals().store;
}

std::shared_ptr<ImageCacheManager> defaultImageCacheManager() {
    auto& g = globals();
    if (g.store) {
        return g.store->manager;
    }
    if (!g.fallback) {
        const QString folder = QDir(appTempDir()).filePath(QStringLiteral("libCachedImageData"));
        g.fallback = std::make_shared<ImageCacheManager>(QStringLiteral("image_cache"),
                                                         QDir(folder).filePath(QStringLiteral("image_cache.json")),
                                                         ImageCacheFileSystem(folder));
    }
    return g.fallback;
}

QCoro::Task<> setUpImageCache() {
    try {
        const QString base = appCacheDir();
        if (base.isEmpty()) {
            throw std::runtime_error("Unable to get application cache directory");
        }
        globals().store = createImageCacheStore(QDir(base).filePath(QStringLiteral("images")));
    } catch (...) {
        // With no store, defaultImageCacheManager falls back to the temporary folder, so a failure
        // here doesn't stop images from loading.
        globals().store.reset();
    }
    co_return;
}

qint64 StoreImageCacheControl::cacheSize() const {
    const auto& store = imageCacheStore();
    return store ? imageCacheSize(*store) : 0;
}

qint64 StoreImageCacheControl::clearCache() {
    const auto& store = imageCacheStore();
    return store ? clearImageCache(*store) : 0;
}

bool StoreImageCacheControl::isOpen() const {
    return imageCacheStore().has_value();
}

void StoreImageCacheControl::emptyDownloadCache() {
    // Acts only on the fallback; an open store is emptied through clearCache.
    if (!imageCacheStore()) {
        const auto manager = defaultImageCacheManager();
        manager->emptyCache();
        manager->clearMemoryCache();
    }
}

qint64 imageCacheSize(const ImageCacheStore& store) {
    if (!QFileInfo(store.folder).isDir()) {
        return 0;
    }
    qint64 total = 0;
    walkFiles(store.folder, [&total](const QFileInfo& info) { total += qMax<qint64>(0, info.size()); });
    return total;
}

qint64 clearImageCache(const ImageCacheStore& store) {
    const qint64 before = imageCacheSize(store);
    store.manager->emptyCache();
    store.manager->clearMemoryCache();
    if (QFileInfo(store.folder).isDir()) {
        QStringList doomed;
        walkFiles(store.folder, [&doomed](const QFileInfo& info) {
            // Spares the index that emptyCache has just written, and files beside it whose names
            // begin the same way. Other files go, including those no entry lists.
            if (!info.fileName().startsWith(QLatin1String(kImageCacheIndexFile))) {
                doomed << info.absoluteFilePath();
            }
        });
        // Deleted after the walk, so the folder doesn't change under the iterator.
        for (const auto& path : doomed) {
            QFile::remove(path);
        }
    }
    const qint64 after = imageCacheSize(store);
    // The space freed as measured on disk, never negative: files written meanwhile may leave the
    // folder larger than before.
    return before > after ? before - after : 0;
}

QCoro::Task<> migrateImageCacheOnce() {
    if (!globals().store) {
        co_return;
    }
    try {
        const KeyValueStore kv;
        if ((co_await kv.readStoredString(QString::fromLatin1(kImageCacheMovedKey))).has_value()) {
            co_return;
        }
        // No earlier image store exists on this platform: only the flag is written.
        co_await kv.writeStoredString(QString::fromLatin1(kImageCacheMovedKey), QStringLiteral("1"));
    } catch (...) {
        // The next run tries again.
    }
}

void resetImageCacheForTests() {
    globals().store.reset();
    globals().fallback.reset();
}

int decodeWidthFor(const QWidget* context, double logicalWidth) {
    const double ratio = context ? context->devicePixelRatioF() : 1.0;
    // A logical width of 160 at ratio 1.5 gives 240; 20 at ratio 1 is raised to 64, and 1920 at
    // ratio 2 is cut from 3840 to 1920.
    return std::clamp(int(std::lround(logicalWidth * ratio)), 64, 1920);
}

QCoro::Task<QImage> networkImageAtWidth(QString url, int width, std::optional<CancelToken> cancel) {
    // The local pointer keeps the manager alive until the image has arrived.
    auto manager = defaultImageCacheManager();
    co_return co_await manager->getImage(std::move(url), width, std::move(cancel));
}

QCoro::Task<> precacheArtwork(const QWidget* context, QString url) {
    // The widget is read only before the first wait, so it may be destroyed while the image loads.
    const double logical = context && context->screen() ? context->screen()->geometry().width() : 1920.0;
    const int width = decodeWidthFor(context, logical);
    try {
        co_await networkImageAtWidth(std::move(url), width);
    } catch (...) {
        // Shown later through the normal load.
    }
}

void ImageCachePosterSource::loadImage(const QString& url, int decodeWidth, QObject* context,
                                       std::function<void(QImage image)> done) {
    CancelToken gone;
    if (context) {
        // The destroyed signal cancels a copy of the token, which stops this caller's wait in
        // getBytes.
        QObject::connect(context, &QObject::destroyed, [gone]() mutable { gone.cancel(); });
    }
    // Everything is passed as a parameter because a coroutine copies its parameters into its
    // frame, while captures would die with the temporary lambda at the first suspension.
    startDetached([](QString url, int width, QPointer<QObject> context, std::function<void(QImage)> done,
                     CancelToken gone) -> QCoro::Task<> {
        QImage image;
        try {
            image = co_await networkImageAtWidth(url, width, gone);
        } catch (...) {
            // No image: the poster keeps its placeholder.
            image = QImage();
        }
        // The context may have been destroyed during the wait; done may refer to it, so it is
        // called only while the context lives.
        if (context) {
            done(image);
        }
    }(url, decodeWidth, QPointer<QObject>(context), std::move(done), gone));
}

} // namespace kvio
