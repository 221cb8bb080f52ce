/*
 * Checks an image cache that keeps downloaded bytes in a folder with a JSON index and decoded
 * pictures in memory. A typical test opens a store or a manager on a fresh folder, asks for bytes
 * or pictures by address, then compares what came back, how often the scripted server was asked
 * and what lies in the folder. A request is answered from memory, from the file the index names or
 * from the network, so a server count that stays put shows nothing was downloaded again. The last
 * tests share one process-wide store, opened by setUpImageCache, and reset it at both ends so that
 * no state leaks between them.
 */
#include "core/app_paths.h"
#include "core/key_value_store.h"
#include "startup/image_cache_store.h"
#include "support/fake_clock.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// Encodes a picture of one colour in memory: the buffer writes straight into bytes, so no file is
// needed.
QByteArray pngBytes(int width, int height, QColor color = Qt::red) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Serves a PNG at every path; the delay keeps downloads running together.
struct ImageServer {
    explicit ImageServer(Millis delay = Millis(0))
        : server([this, delay](const ReceivedRequest& request) {
              // Counted before the reply is chosen, so a 404 counts as a served request too. The
              // key is the request target, which is why tests look up paths such as "/p/1.png" and
              // not whole addresses.
              ++served[request.target];
              if (request.target.startsWith("/missing")) {
                  return ScriptedReply{httpResponse(404, "no"), false, delay};
              }
              return ScriptedReply{httpResponse(200, body, {{"Content-Type", "image/png"}}), false, delay};
          }) {
        QVERIFY(server.listen());
    }
    // The picture is twice as wide as it is high, so a scaled result is easy to check: width 10
    // must give height 5. The body and the counts are declared before the server because its
    // handler uses both; members are destroyed in reverse order, so they outlive it.
    QByteArray body = pngBytes(40, 20);
    QHash<QByteArray, int> served;
    ScriptedHttpServer server;
};

// Allows 32 connections to a host, more than the ten downloads the cache runs at once. With a
// narrower client, the peak measured in runsAtMostTenDownloadsAtOnce could come from the client's
// limit instead of the cache's.
HttpClient wideClient() {
    HttpClientOptions options;
    options.maxConnectionsPerHost = 32;
    return HttpClient(options);
}

// Adds up the files directly in the folder; subfolders are not entered. The clearing test uses it
// as an independent measure to hold against imageCacheSize.
qint64 filesSize(const QString& folder) {
    qint64 total = 0;
    for (const auto& info : QDir(folder).entryInfoList(QDir::Files)) {
        total += info.size();
    }
    return total;
}

} // namespace

class ImageCacheTest : public QObject {
    Q_OBJECT

private slots:
    // The second column is the expected path relative to the image folder. Steps that climb out
    // are dropped and the last part is kept, so "sub/../../../y.png" becomes "y.png", while
    // "sub/z.png" stays inside and keeps its subfolder. A name with nothing usable left, such as
    // "..", "." or "../", becomes "_", so the result is never the folder itself or its parent.
    void createFileStaysInsideTheFolder_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file");
        QTest::newRow("plain") << "a.jpg"
                               << "a.jpg";
        QTest::newRow("parent") << "../x.png"
                                << "x.png";
        QTest::newRow("dot dot") << ".."
                                 << "_";
        QTest::newRow("dot") << "."
                             << "_";
        QTest::newRow("absolute") << "/etc/passwd"
                                  << "passwd";
        QTest::newRow("deep escape") << "sub/../../../y.png"
                                     << "y.png";
        QTest::newRow("inner folder") << "sub/z.png"
                                      << "sub/z.png";
        QTest::newRow("trailing slash") << "../"
                                        << "_";
    }
    void createFileStaysInsideTheFolder() {
        QFETCH(QString, name);
        QFETCH(QString, file);
        const QString folder = freshFolder(QStringLiteral("fs"));
        const ImageCacheFileSystem fs(folder + QStringLiteral("/images"));
        // The expected root is made absolute and cleaned first, because the comparison below is on
        // plain strings and would fail on a mere difference in spelling.
        const QString root = QDir::cleanPath(QDir(folder + QStringLiteral("/images")).absolutePath());
        QCOMPARE(fs.createFile(name), root + QLatin1Char('/') + file);
        // Asking for a path also has to leave the folder in place, so a caller can write to the
        // returned path at once.
        QVERIFY(QFileInfo(root).isDir());
    }

    // A width is rounded to the nearest whole number and then held between 64 and 1920. So 100.4
    // gives 100 and 100.5 gives 101, while 10 is raised to 64 and 4000 is lowered to 1920; both
    // bounds are themselves allowed.
    void decodeWidthRoundsAndClamps_data() {
        QTest::addColumn<double>("logical");
        QTest::addColumn<int>("expected");
        QTest::newRow("rounds down") << 100.4 << 100;
        QTest::newRow("rounds up") << 100.5 << 101;
        QTest::newRow("below") << 10.0 << 64;
        QTest::newRow("lower bound") << 64.0 << 64;
        QTest::newRow("upper bound") << 1920.0 << 1920;
        QTest::newRow("above") << 4000.0 << 1920;
    }
    void decodeWidthRoundsAndClamps() {
        QFETCH(double, logical);
        QFETCH(int, expected);
        // With a null first argument the logical width counts one to one, so the table needs no
        // screen scale.
        QCOMPARE(decodeWidthFor(nullptr, logical), expected);
    }

    void aMissingFolderHasNothingToClear() {
        // This store is put together by hand with a null manager, so measuring has to work from
        // the folder alone, and a folder that is not there measures 0.
        const ImageCacheStore store{freshFolder(QStringLiteral("gone")) + QStringLiteral("/never"), nullptr};
        QCOMPARE(imageCacheSize(store), 0);
        auto real = createImageCacheStore(store.folder);
        // The folder is removed behind the back of an open store. Clearing must then report 0
        // bytes freed instead of failing.
        QDir(store.folder).removeRecursively();
        QCOMPARE(clearImageCache(real), 0);
    }

    void downloadsOnceThenServesFromDisk() {
        ImageServer images;
        const auto store = createImageCacheStore(freshFolder(QStringLiteral("once")), wideClient());
        const QString url = images.server.url(QStringLiteral("/p/1.png"));
        QCOMPARE(await(store.manager->getBytes(url)), images.body);
        // The second request must come from disk: the bytes are equal and the count below is still
        // 1.
        QCOMPARE(await(store.manager->getBytes(url)), images.body);
        QCOMPARE(images.served.value("/p/1.png"), 1);
        QVERIFY(QFileInfo::exists(store.folder + QStringLiteral("/kestrivio_images.json")));

        // A new process reads the index and still finds the file.
        ImageCacheManager again(QStringLiteral("kestrivio_images"), store.manager->indexPath(),
                                ImageCacheFileSystem(store.folder), {}, wideClient());
        // The second manager shares only the index path and the folder with the first. Its answer
        // without a new request proves that the index was already on disk when the earlier
        // download finished.
        QCOMPARE(await(again.getBytes(url)), images.body);
        QCOMPARE(images.served.value("/p/1.png"), 1);

        // The bytes are already cached, so this only decodes and scales: 40 by 20 at width 10
        // gives 10 by 5. The lower bound of 64 belongs to decodeWidthFor; getImage takes the width
        // as given.
        const QImage decoded = await(store.manager->getImage(url, 10));
        QCOMPARE(decoded.width(), 10);
        QCOMPARE(decoded.height(), 5);
        // Never upscaled.
        QCOMPARE(await(store.manager->getImage(url, 400)).width(), 40);
    }

    // The memory cache hands out copies: the picture is still there the
    // third time it is asked for (from the network, then twice from memory).
    void aPictureAskedThreeTimesStaysInMemory() {
        ImageServer images;
        const auto store = createImageCacheStore(freshFolder(QStringLiteral("thrice")), wideClient());
        const QString url = images.server.url(QStringLiteral("/p/3.png"));
        // The server count alone would not notice a picture lost from memory, since the file on
        // disk could still answer. Checking each answer for null and for its size catches a cache
        // that gives its own picture away on the second ask and has an empty one left for the
        // third.
        for (int ask = 1; ask <= 3; ++ask) {
            const QImage image = await(store.manager->getImage(url, 20));
            QVERIFY2(!image.isNull(), qPrintable(QStringLiteral("ask %1").arg(ask)));
            QCOMPARE(image.size(), QSize(20, 10));
        }
        QCOMPARE(images.served.value("/p/3.png"), 1);
    }

    // Decoded pictures past the memory budget go, the least recently used
    // first; one that went and is asked again decodes the same picture anew.
    void decodedPicturesStayWithinTheirBudget_data() {
        // The number of decoded pictures the memory budget has room for. With 0 nothing may be
        // held, yet each request must still return its picture; with 10 nothing has to go.
        QTest::addColumn<int>("room");
        QTest::newRow("none") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("three") << 3;
        QTest::newRow("all ten") << 10;
    }
    void decodedPicturesStayWithinTheirBudget() {
        QFETCH(int, room);
        constexpr int kPictures = 10;
        ImageServer images;
        // The cost of one picture is measured by decoding the served body, so the budget fits the
        // pixel format the decoder picks. At four bytes a pixel it would be 40 * 20 * 4 = 3200
        // bytes, and room for three would be 9600.
        const qsizetype each = QImage::fromData(images.body).sizeInBytes();
        ImageCachePolicy policy;
        policy.memoryBytes = room * each;
        const QString folder = freshFolder(QStringLiteral("budget"));
        ImageCacheManager manager(QStringLiteral("kestrivio_images"), QDir(folder).filePath("kestrivio_images.json"),
                                  ImageCacheFileSystem(folder), policy, wideClient());
        QList<QImage> first;
        for (int i = 0; i < kPictures; ++i) {
            // Width 40 is the picture's own width, so nothing is scaled and each picture costs
            // exactly the measured size. Waiting for one before asking for the next fixes the
            // order of use.
            first << await(manager.getImage(images.server.url(QStringLiteral("/b/%1.png").arg(i)), 40));
            QVERIFY(manager.memoryBytes() <= policy.memoryBytes);
        }
        // Equality, not just an upper bound: the budget must be filled. A cache that dropped more
        // than it had to would pass the check in the loop but fail here.
        QCOMPARE(manager.memoryBytes(), qint64(room) * each);
        // Without their files, only the pictures still in memory come back
        // without a download. The newest are asked first, so no answer
        // pushes out one that is still to be asked.
        for (const auto& entry : manager.entries()) {
            // The index still lists these pictures, but their files are gone. An entry without its
            // file must lead to a new download, so a count of 2 marks a picture that had left
            // memory.
            QVERIFY(QFile::remove(ImageCacheFileSystem(folder).createFile(entry.file)));
        }
        for (int i = kPictures - 1; i >= 0; --i) {
            const QString path = QStringLiteral("/b/%1.png").arg(i);
            const QImage again = await(manager.getImage(images.server.url(path), 40));
            QCOMPARE(again, first[i]);
            // With room for three, pictures 9, 8 and 7 are still in memory and stay at one
            // request. Picture 6 and the older ones are downloaded a second time.
            const bool kept = i >= kPictures - room;
            QCOMPARE(images.served.value(path.toUtf8()), kept ? 1 : 2);
            QVERIFY(manager.memoryBytes() <= policy.memoryBytes);
        }
    }

    void aFailedDownloadStoresNothing() {
        ImageServer images;
        const auto store = createImageCacheStore(freshFolder(QStringLiteral("fail")), wideClient());
        // A 404 has to reach the caller as an error with a text. Its body must not be kept as an
        // image, or later requests would be answered with it.
        QVERIFY(!failureOf(store.manager->getBytes(images.server.url(QStringLiteral("/missing.png")))).isEmpty());
        QVERIFY(store.manager->entries().isEmpty());
    }

    void objectsGoStaleAfterThirtyDays() {
        // The fake clock is in place before the store exists, so the download is stamped with fake
        // time and the days below pass at once.
        ScopedFakeClock clock;
        ImageServer images;
        const auto store = createImageCacheStore(freshFolder(QStringLiteral("stale")), wideClient());
        const QString url = images.server.url(QStringLiteral("/s.png"));
        await(store.manager->getBytes(url));
        // The LL suffix keeps the product in 64 bits: 29 days are 2,505,600,000 milliseconds, more
        // than a 32-bit int can hold.
        clock->advance(Millis(29LL * 24 * 3600 * 1000));
        await(store.manager->getBytes(url));
        QCOMPARE(images.served.value("/s.png"), 1);
        // This makes exactly 30 days since the download, and the object already counts as stale.
        // The read on day 29 did not extend its life, otherwise the count would stay at 1.
        clock->advance(Millis(1LL * 24 * 3600 * 1000));
        await(store.manager->getBytes(url));
        QCOMPARE(images.served.value("/s.png"), 2);
    }

    void keepsAtMostTwoHundredObjects() {
        ImageServer images;
        const auto store = createImageCacheStore(freshFolder(QStringLiteral("many")), wideClient());
        // Each download is finished before the next begins, so the order of age is certain. The
        // five past the limit push out the oldest entries.
        for (int i = 0; i < 205; ++i) {
            await(store.manager->getBytes(images.server.url(QStringLiteral("/m/%1.png").arg(i))));
        }
        QCOMPARE(store.manager->entries().size(), 200);
        // The index and 200 image files.
        QCOMPARE(QDir(store.folder).entryList(QDir::Files).size(), 201);
        // The oldest went first.
        const auto kept = store.manager->entries();
        QVERIFY(std::none_of(kept.begin(), kept.end(),
                             [](const auto& e) { return e.url.endsWith(QLatin1String("/m/0.png")); }));
    }

    void runsAtMostTenDownloadsAtOnce() {
        // The delay holds each reply back long enough for downloads to pile up, so the limit is
        // really reached.
        ImageServer images(Millis(150));
        const auto store = createImageCacheStore(freshFolder(QStringLiteral("ten")), wideClient());
        QList<std::shared_ptr<Outcome<QByteArray>>> runs;
        for (int i = 0; i < 25; ++i) {
            // Each address is different, because requests for the same address would share one
            // download and lower the peak.
            runs << startTask(store.manager->getBytes(images.server.url(QStringLiteral("/c/%1.png").arg(i))));
        }
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(runs.begin(), runs.end(), [](const auto& r) { return r->done; }), 20000);
        // The fifteen that had to wait for a slot must finish as well, so a queued download that
        // is forgotten shows up as a timeout above or as an error here.
        for (const auto& run : runs) {
            QCOMPARE(run->error, QString());
        }
        // Exactly 10: a higher peak breaks the limit, and a lower one means that slots stay
        // unused.
        QCOMPARE(store.manager->peakDownloads(), 10);
    }

    // A poster whose body trickles in ends at the download limit and gives
    // its slot to the next one.
    void aTricklingDownloadEndsAtItsLimit() {
        TricklingHttpServer trickling(Millis(50), 100000);
        QVERIFY(trickling.listen());
        ImageServer images;
        ImageCachePolicy policy;
        // With a single slot the second download can only start once the first has given its slot
        // back.
        policy.maxDownloads = 1;
        policy.downloadTimeout = Millis(600);
        const QString folder = freshFolder(QStringLiteral("trickle"));
        ImageCacheManager manager(QStringLiteral("kestrivio_images"), QDir(folder).filePath("kestrivio_images.json"),
                                  ImageCacheFileSystem(folder), policy, wideClient());
        auto slow = startTask(manager.getBytes(trickling.url(QStringLiteral("/slow.png"))));
        auto next = startTask(manager.getBytes(images.server.url(QStringLiteral("/next.png"))));
        QTRY_VERIFY_WITH_TIMEOUT(slow->done && next->done, 15000);
        QCOMPARE(slow->error, QStringLiteral("Request timed out"));
        QCOMPARE(next->error, QString());
        QCOMPARE(*next->value, images.body);
        // Only the complete picture is in the index; the part that had trickled in before the
        // limit is not stored.
        QCOMPARE(manager.entries().size(), 1);
        // Ending the download must also close its connection, not merely stop waiting for it.
        QTRY_COMPARE(trickling.openConnectionCount(), 0);
        QCOMPARE(ImageCachePolicy{}.downloadTimeout, Millis(30000));
    }

    void requestsForOneAddressShareADownload() {
        // The delay keeps the first download running while the second request for the same address
        // arrives and joins it.
        ImageServer images(Millis(100));
        const auto store = createImageCacheStore(freshFolder(QStringLiteral("share")), wideClient());
        const QString url = images.server.url(QStringLiteral("/one.png"));
        auto first = startTask(store.manager->getBytes(url));
        auto second = startTask(store.manager->getBytes(url));
        QTRY_VERIFY_WITH_TIMEOUT(first->done && second->done, 10000);
        QCOMPARE(images.served.value("/one.png"), 1);
        QCOMPARE(*second->value, images.body);
    }

    void clearingKeepsTheIndexFile() {
        ImageServer images;
        const auto store = createImageCacheStore(freshFolder(QStringLiteral("clear")), wideClient());
        for (int i = 0; i < 3; ++i) {
            await(store.manager->getBytes(images.server.url(QStringLiteral("/k/%1.png").arg(i))));
        }
        // A file the index does not know, and a temporary file beside the index.
        QFile stray(store.folder + QStringLiteral("/stray.bin"));
        QVERIFY(stray.open(QIODevice::WriteOnly));
        stray.write(QByteArray(100, 'x'));
        stray.close();
        QFile part(store.folder + QStringLiteral("/kestrivio_images.json.tmp"));
        QVERIFY(part.open(QIODevice::WriteOnly));
        // These two bytes are what is subtracted as 2 below. Clearing keeps this file, so they
        // must not count as freed.
        part.write("{}");
        part.close();
        const QString index = store.folder + QStringLiteral("/kestrivio_images.json");
        const qint64 indexBefore = QFileInfo(index).size();
        // What clearing should delete: the three images and the 100 stray bytes, without the index
        // and the temporary file.
        const qint64 imagesBytes = filesSize(store.folder) - indexBefore - 2;
        // The reported size covers each file in the folder, including the two that clearing leaves
        // behind.
        QCOMPARE(imageCacheSize(store), filesSize(store.folder));

        const qint64 freed = clearImageCache(store);
        QVERIFY(QFileInfo::exists(index));
        QVERIFY(QFileInfo::exists(part.fileName()));
        QCOMPARE(QDir(store.folder).entryList(QDir::Files).size(), 2);
        // The index is rewritten without its entries and so gets shorter, and that difference
        // counts as freed too. If it shrank from 900 to 20 bytes, 880 would be added to the size
        // of the deleted files.
        QCOMPARE(freed, imagesBytes + (indexBefore - QFileInfo(index).size()));
        QVERIFY(store.manager->entries().isEmpty());
    }

    void namesFromTheIndexNeverLeaveTheFolder() {
        ImageServer images;
        const QString base = freshFolder(QStringLiteral("confined"));
        const QString folder = base + QStringLiteral("/images");
        QVERIFY(QDir().mkpath(folder));
        QFile outside(base + QStringLiteral("/outside.img"));
        QVERIFY(outside.open(QIODevice::WriteOnly));
        outside.write("not an image of ours");
        outside.close();
        const QString url = images.server.url(QStringLiteral("/t.png"));
        // An index that points its object outside the folder.
        QFile index(folder + QStringLiteral("/kestrivio_images.json"));
        QVERIFY(index.open(QIODevice::WriteOnly));
        // The entry looks sound apart from its path: it is valid until tomorrow, and its length of
        // 20 matches the outside file. Only keeping names inside the folder can stop that file
        // from being served. The three values go into one arg call, so a percent sign in the
        // address is not taken for a placeholder.
        index.write(QStringLiteral("{\"objects\":[{\"url\":\"%1\",\"file\":\"../outside.img\",\"touched\":\"%2\","
                                   "\"valid_till\":\"%3\",\"length\":20}]}")
                        .arg(url, QDateTime::currentDateTime().toString(Qt::ISODateWithMs),
                             QDateTime::currentDateTime().addDays(1).toString(Qt::ISODateWithMs))
                        .toUtf8());
        index.close();
        const auto store = createImageCacheStore(folder, wideClient());
        // The name "../outside.img" becomes "outside.img" inside the folder, where no such file
        // exists, so the picture is downloaded once.
        QCOMPARE(await(store.manager->getBytes(url)), images.body);
        QCOMPARE(images.served.value("/t.png"), 1);
        clearImageCache(store);
        QVERIFY(QFileInfo::exists(outside.fileName()));
        // The unchanged size shows that neither the download nor the clearing wrote to the outside
        // file.
        QCOMPARE(QFileInfo(outside.fileName()).size(), 20);
    }

    void migrationOnlyWritesItsFlagOnce() {
        resetImageCacheForTests();
        const KeyValueStore kv;
        // Without a store nothing happens.
        await(migrateImageCacheOnce());
        // The flag must stay unset here. If it were written without a store, the later call would
        // take the migration as done.
        QVERIFY(!await(kv.readStoredString(QString::fromLatin1(kImageCacheMovedKey))));
        await(setUpImageCache());
        QVERIFY(imageCacheStore().has_value());
        QCOMPARE(imageCacheStore()->folder, QDir(appCacheDir()).filePath(QStringLiteral("images")));
        await(migrateImageCacheOnce());
        QCOMPARE(await(kv.readStoredString(QString::fromLatin1(kImageCacheMovedKey))), std::optional<QString>("1"));
        // The stored value is replaced by a marker. A second migration that wrote again would turn
        // it back into "1", so finding "kept" proves that the flag is written once.
        await(kv.writeStoredString(QString::fromLatin1(kImageCacheMovedKey), QStringLiteral("kept")));
        await(migrateImageCacheOnce());
        QCOMPARE(await(kv.readStoredString(QString::fromLatin1(kImageCacheMovedKey))), std::optional<QString>("kept"));
        resetImageCacheForTests();
    }

    void postersLoadThroughTheCache() {
        ImageServer images;
        resetImageCacheForTests();
        await(setUpImageCache());
        ImageCachePosterSource posters;
        setPosterImageSource(&posters);
        QImage got;
        bool called = false;
        QObject context;
        // The callback writes to locals by reference, so the test waits for it before they go out
        // of scope.
        posterImageSource()->loadImage(images.server.url(QStringLiteral("/poster.png")), 20, &context,
                                       [&](QImage image) {
                                           got = image;
                                           called = true;
                                       });
        QTRY_VERIFY_WITH_TIMEOUT(called, 10000);
        QCOMPARE(got.width(), 20);
        QVERIFY(QFileInfo::exists(imageCacheStore()->folder + QStringLiteral("/kestrivio_images.json")));
        // The global pointer refers to a local object and has to be cleared before this function
        // returns.
        setPosterImageSource(nullptr);
        resetImageCacheForTests();
    }

    // A poster whose tile goes stops waiting; the download stops once no
    // tile waits for it, and the stalled server sees its connection close.
    void postersThatGoCancelTheirDownload() {
        // Ten minutes, far longer than the test runs, so a connection can only close because the
        // client gives up.
        ImageServer stalled(Millis(600000));
        resetImageCacheForTests();
        await(setUpImageCache());
        ImageCachePosterSource posters;
        const QString url = stalled.server.url(QStringLiteral("/stall.png"));
        int called = 0;
        auto first = std::make_unique<QObject>();
        auto second = std::make_unique<QObject>();
        posters.loadImage(url, 20, first.get(), [&](QImage) { ++called; });
        posters.loadImage(url, 20, second.get(), [&](QImage) { ++called; });
        // Two posters of one address lead to a single request, so both wait for the same download.
        QTRY_COMPARE(stalled.server.requests().size(), 1);
        QCOMPARE(stalled.server.openConnectionCount(), 1);
        first.reset();
        // Lets a cancellation triggered by the first poster's end take effect before the check.
        // The connection must stay open, because the second poster still waits.
        flushEvents();
        QCOMPARE(stalled.server.openConnectionCount(), 1);
        second.reset();
        QTRY_COMPARE(stalled.server.openConnectionCount(), 0);
        // A poster that is gone must not be called back, not even with an empty picture.
        QCOMPARE(called, 0);
        // A later poster of the same address downloads afresh.
        auto third = std::make_unique<QObject>();
        posters.loadImage(url, 20, third.get(), [&](QImage) { ++called; });
        // The count of 2 shows that the cancelled download was forgotten and not joined again.
        QTRY_COMPARE(stalled.server.requests().size(), 2);
        third.reset();
        QTRY_COMPARE(stalled.server.openConnectionCount(), 0);
        resetImageCacheForTests();
    }

    // The settings screen's view of the store: its size, and clearing it.
    void cacheControlMeasuresAndClears() {
        resetImageCacheForTests();
        StoreImageCacheControl control;
        QCOMPARE(control.cacheSize(), 0);
        // No store: the settings screen measures the download folder instead.
        QVERIFY(!control.isOpen());
        QVERIFY(defaultImageCacheManager());
        // Emptying the download folder has to work while no store is open.
        control.emptyDownloadCache();
        await(setUpImageCache());
        QVERIFY(control.isOpen());
        QFile file(imageCacheStore()->folder + QStringLiteral("/a.img"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The index does not know this file, yet it must be measured and cleared like the others.
        // The checks below use bounds because an index file may add to the size and remain after
        // clearing.
        file.write(QByteArray(1000, 'x'));
        file.close();
        QVERIFY(control.cacheSize() >= 1000);
        QVERIFY(control.clearCache() >= 1000);
        QVERIFY(control.cacheSize() < 1000);
        resetImageCacheForTests();
    }
};

KVIO_WIDGET_TEST_MAIN(ImageCacheTest)
#include "test_image_cache.moc"
