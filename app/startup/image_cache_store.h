#pragma once

#include "ui_kit/platform_services.h"

#include "core/clock.h"
#include "net/http_client.h"
#include "ui_kit/poster_image.h"

#include <QCache>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QString>

#include <memory>
#include <optional>

namespace kvio {

// Where the cache keeps one object: always a file inside its folder.
class ImageCacheFileSystem {
public:
    explicit ImageCacheFileSystem(QString folder) : m_folder(std::move(folder)) {}
    const QString& folder() const { return m_folder; }
    // The file for an object name; a name that would leave the folder keeps
    // only its last component ("_" for an empty one, "." or "..").
    QString createFile(const QString& name) const;

private:
    QString m_folder;
};

struct ImageCachePolicy {
    Millis stalePeriod{30LL * 24 * 3600 * 1000};
    int maxObjects = 200;
    int maxDownloads = 10;
    // A download's whole time, so a body that trickles in cannot keep its slot.
    Millis downloadTimeout{30000};
    // Decoded images kept in memory, in bytes: about one 1080p screen of grid
    // posters and a row more (a screen of them is about 4.6 MB). The posters on
    // screen hold their own pictures anyway; an older one decodes again from its file.
    qsizetype memoryBytes = 6 * 1024 * 1024;
};

// Network images on disk: an index of objects (address, file, last use,
// stale time) in a JSON file beside them, downloads limited in number, and
// decoded images kept in memory by address and width.
class ImageCacheManager {
public:
    struct Entry {
        QString url;
        QString file;
        QDateTime touched;
        QDateTime validTill;
        qint64 length = 0;
    };

    ImageCacheManager(QString key, QString indexPath, ImageCacheFileSystem fileSystem, ImageCachePolicy policy = {},
                      std::optional<HttpClient> client = std::nullopt);
    ~ImageCacheManager();

    const QString& key() const { return m_key; }
    const QString& indexPath() const { return m_indexPath; }
    const ImageCacheFileSystem& fileSystem() const { return m_fileSystem; }
    const ImageCachePolicy& policy() const { return m_policy; }

    // The bytes of the image, from disk when fresh, else downloaded (an
    // answer other than 200 fails). Requests for one address share a download.
    // A cancelled caller stops waiting at once (HttpCancelledError); the
    // download itself ends when every caller waiting for it has cancelled.
    QCoro::Task<QByteArray> getBytes(QString url, std::optional<CancelToken> cancel = std::nullopt);
    // Decoded at most width pixels wide, from memory when already decoded.
    QCoro::Task<QImage> getImage(QString url, int width, std::optional<CancelToken> cancel = std::nullopt);
    // Every object of the index is removed with its file.
    void emptyCache();
    void clearMemoryCache();
    // The bytes of the decoded images kept in memory (at most the policy's memoryBytes).
    qint64 memoryBytes() const;

    QList<Entry> entries() const;
    // Most downloads that ran at once so far.
    int peakDownloads() const;

    struct State;

private:
    QString m_key;
    QString m_indexPath;
    ImageCacheFileSystem m_fileSystem;
    ImageCachePolicy m_policy;
    std::shared_ptr<State> m_state;
};

struct ImageCacheStore {
    QString folder;
    std::shared_ptr<ImageCacheManager> manager;
};

inline constexpr const char* kImageCacheKey = "kestrivio_images";
inline constexpr const char* kImageCacheIndexFile = "kestrivio_images.json";
inline constexpr const char* kImageCacheMovedKey = "kvio_image_cache_moved_v1";

ImageCacheStore createImageCacheStore(const QString& folder, std::optional<HttpClient> client = std::nullopt);
// The process's store, set by setUpImageCache; absent when its set-up failed.
const std::optional<ImageCacheStore>& imageCacheStore();
// The manager every network image goes through: the store's, else a
// default one in the download folder "libCachedImageData" of the temporary
// folder (which the settings screen then measures).
std::shared_ptr<ImageCacheManager> defaultImageCacheManager();
QCoro::Task<> setUpImageCache();
qint64 imageCacheSize(const ImageCacheStore& store);
qint64 clearImageCache(const ImageCacheStore& store);
QCoro::Task<> migrateImageCacheOnce();
void resetImageCacheForTests();

int decodeWidthFor(const QWidget* context, double logicalWidth);
QCoro::Task<QImage> networkImageAtWidth(QString url, int width, std::optional<CancelToken> cancel = std::nullopt);
QCoro::Task<> precacheArtwork(const QWidget* context, QString url);

// The store's size and clearing, for the settings screen.
class StoreImageCacheControl final : public ImageCacheControl {
public:
    qint64 cacheSize() const override;
    qint64 clearCache() override;
    bool isOpen() const override;
    void emptyDownloadCache() override;
};

// The posters' source over the default manager. A poster whose context goes
// (its tile, with its screen) stops its download.
class ImageCachePosterSource final : public PosterImageSource {
public:
    void loadImage(const QString& url, int decodeWidth, QObject* context,
                   std::function<void(QImage image)> done) override;
};

} // namespace kvio
