/*
 * Checks what the catalog repository takes from a line's folder at start, what it writes back, and
 * when it asks the provider instead. The usual path is to plant files through the fixture, open
 * the repository with openLoaded(), then compare its state, the files and the provider's request
 * counts. Files have to be planted before the repository opens, since the load is what is being
 * judged. Request counts tell a list read from disk from one fetched again. Writes that may finish
 * after the awaited call are polled with the QTRY macros.
 */
#include "catalog/catalog_files.h"
#include "catalog/catalog_repository.h"
#include "catalog_test_line.h"
#include "core/app_paths.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace f = kvio::catalog_files;

namespace {

// Both the planting in initTestCase() and the checks in firstStartMakesTheLineFolder() walk this
// list, so a name added here is covered by both.
const QStringList kLegacyNames = {"iptv_categories.json",  "iptv_categories_only.json", "iptv_live_streams.json",
                                  "iptv_vod_streams.json", "iptv_series.json",          "full_cache_metadata.json",
                                  "user_behavior.json"};

QByteArray json(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Bytes that do not parse, or whose top level is no object, give an empty object. Polling checks
// can therefore call this while a file is absent or half written and simply find the key missing.
QJsonObject readJson(const QByteArray& bytes) {
    return QJsonDocument::fromJson(bytes).object();
}

// The categories argument is pasted in as raw JSON, so it must already be a valid JSON value. The
// second entry has a parameter in its key and shares the stamp, so when it is refused the reason
// is its key and not its age.
QByteArray categoriesFile(const QByteArray& liveCategories, const QString& stamp) {
    return "{\"cache\":{\"get_live_categories\":" + liveCategories +
           ",\"get_vod_info?vod_id=1\":{\"info\":{}}},\"timestamps\":{\"get_live_categories\":\"" + stamp.toUtf8() +
           "\",\"get_vod_info?vod_id=1\":\"" + stamp.toUtf8() + "\"},\"version\":\"3.0\"}";
}

} // namespace

// QtTest runs the slots in the order they are declared, and initTestCase() plants its files once
// for the whole class, so only the first repository opened finds them in the app's folder. Tests
// that need files of their own write them through their own fixture.
class CatalogDiskCacheTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the tests. A failed QVERIFY here makes QtTest skip every test of the class.
    void initTestCase() {
        // The earlier layout's files, in the app's folder and in the user's documents.
        for (const QString& name : kLegacyNames) {
            for (const QString& dir : {appDataDir(), appDocumentsDir()}) {
                QFile file(QDir(dir).filePath(name));
                // Opening for writing creates the file but not its folder, so both folders must
                // exist by now. Seven names in two folders make 14 files.
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write("[]");
            }
        }
    }

    void firstStartMakesTheLineFolder() {
        CatalogFixture fx;
        CatalogRepository& repo = fx.openLoaded();
        // The folder is named by the line's scope key, which gives lines with different keys
        // separate folders.
        const QString expected = QDir(appDataDir()).filePath("catalog/" + fx.line->lineScopeKey());
        QCOMPARE(repo.catalogDirectory(), expected);
        QVERIFY(QFileInfo(expected).isDir());
        // An empty folder is a finished load, not a failed one: all three steps must report done
        // although there was nothing to read.
        QVERIFY(repo.diskCategoriesLoaded() && repo.diskScanDone() && repo.metadataLoaded());
        for (const QString& action : {"get_live_streams", "get_vod_streams", "get_series"}) {
            // An absent file is a state of its own, and must not be mistaken for a list known to
            // be empty or for a damaged one.
            QVERIFY(!repo.isListOnDisk(action) && !repo.isListEmptyOnDisk(action) && !repo.isListCorruptOnDisk(action));
        }
        // Legacy files go from the app's folder only; the user's documents are not touched.
        for (const QString& name : kLegacyNames) {
            QVERIFY2(!QFile::exists(QDir(appDataDir()).filePath(name)), qPrintable(name));
            QVERIFY2(QFile::exists(QDir(appDocumentsDir()).filePath(name)), qPrintable(name));
        }
    }

    void lineKeysThatAreNotKeysGetNoFolder_data() {
        QTest::addColumn<QString>("key");
        // Joined to the folder as it stands, this key would climb out of "catalog/".
        QTest::newRow("parent path") << "../../../../etc";
        // Sixteen characters, hexadecimal but for their case, so only the upper case can be what
        // gets it refused.
        QTest::newRow("upper case") << "0123456789ABCDEF";
        QTest::newRow("too short") << "0123";
        // Only the last of the sixteen characters is wrong, so a check that stops early would let
        // it through.
        QTest::newRow("not hexadecimal") << "0123456789abcdeg";
    }
    void lineKeysThatAreNotKeysGetNoFolder() {
        QFETCH(QString, key);
        CatalogFixture fx;
        // The key is replaced before the repository opens, so that the disk load meets it.
        fx.line->keyOverride = key;
        CatalogRepository& repo = fx.open();
        // The load must still come to an end with such a key. If it never completed, whatever
        // waits for the disk first would hang.
        await(repo.ensureDiskCacheLoaded());
        // The disk tier is given up; the lists come from the network.
        QVERIFY(repo.diskCategoriesLoaded());
        fx.provider.answer("get_series", 200, generatedStreams(3));
        await(repo.ensureBulkList("get_series"));
        QCOMPARE(repo.listFor("get_series")->size(), 3);
        QVERIFY(!repo.isListOnDisk("get_series"));
        // The path is built from the raw key on purpose: this is where the list would have landed
        // had the key been used unchecked.
        QVERIFY(!QFileInfo::exists(QDir(appDataDir()).filePath("catalog/" + key + "/iptv_series.json")));
    }

    void categoriesComeFromTheFallbackFile() {
        CatalogFixture fx;
        // The current time makes the entry young enough to pass the freshness check below.
        const QString stamp = catalogTimeText(QDateTime::currentDateTime());
        // Only the fallback name is written. The main categories file stays absent until the save
        // further down creates it.
        fx.writeFile(f::kCategoriesOnly, categoriesFile(generatedCategories(4), stamp));
        CatalogRepository& repo = fx.openLoaded();
        QCOMPARE(repo.cachedResponse("get_live_categories")->list->size(), 4);
        QVERIFY(repo.isFreshResponse("get_live_categories"));
        QCOMPARE(repo.firstLiveCategoryId(), QStringLiteral("1"));
        // Entries with parameters are never taken from the file...
        QVERIFY(!repo.cachedResponse("get_vod_info?vod_id=1"));
        QVERIFY(!repo.readInfoCache("get_vod_info?vod_id=1", false));

        // ...nor written to it.
        repo.rememberResponse("get_series_info?series_id=3", {nullptr, QJsonObject{{"x", 1}}});
        // This key has no parameter, so unlike the entry above it belongs in the file. It also
        // gives the save a change to write.
        repo.rememberResponse("get_vod_categories",
                              {rowsOfJsonArray(QJsonArray{QJsonObject{{"category_id", "9"}}}, {}), {}});
        QVERIFY(await(repo.queueCategoriesSave()));
        const QJsonObject saved = readJson(fx.readFile(f::kCategories));
        QCOMPARE(saved.value("version").toString(), QStringLiteral("3.0"));
        // QJsonObject returns its keys sorted, so the order in which the entries were remembered
        // does not matter. The comparison is exact: neither of the two keys with parameters may
        // appear.
        QCOMPARE(saved.value("cache").toObject().keys(), (QStringList{"get_live_categories", "get_vod_categories"}));
        QCOMPARE(saved.value("timestamps").toObject().keys(),
                 (QStringList{"get_live_categories", "get_vod_categories"}));
        QCOMPARE(saved.value("cache")["get_vod_categories"].toArray().first()["category_id"].toString(), "9");
        // The save goes through a ".part" file beside the target, and a successful one leaves none
        // behind.
        QVERIFY(!QFile::exists(fx.file(f::kCategories) + ".part"));
    }

    void categoriesSaveWritesOnlyWhenChanged() {
        CatalogFixture fx;
        CatalogRepository& repo = fx.openLoaded();
        // With nothing changed the save reports success and yet creates no file, so a true result
        // does not prove that a file exists.
        QVERIFY(await(repo.queueCategoriesSave()));
        QVERIFY(!QFile::exists(fx.file(f::kCategories)));

        // A failed write keeps the cache dirty for the next try.
        QDir().mkpath(fx.file(f::kCategories) + ".part");
        // The folder just made has the name of the temporary file, so that file cannot be opened
        // for writing. Remembering even an empty list counts as a change, which makes the save
        // try.
        repo.rememberResponse("get_live_categories", {rowsOfJsonArray({}, {}), {}});
        QVERIFY(!await(repo.queueCategoriesSave()));
        QVERIFY(repo.categoriesDirty());
        QDir(fx.file(f::kCategories) + ".part").removeRecursively();
        // Nothing is remembered between the two attempts. The flag kept from the failed one is all
        // that makes this one write.
        QVERIFY(await(repo.queueCategoriesSave()));
        QVERIFY(!repo.categoriesDirty());
        QVERIFY(QFile::exists(fx.file(f::kCategories)));
    }

    // The older metadata holds one time for everything, and the load spreads it over separate
    // stamps per list.
    void oldMetadataIsReadAndRewritten() {
        CatalogFixture fx;
        const QDateTime at = QDateTime::currentDateTime().addSecs(-3600);
        fx.writeFile(f::kMetadata, json({{"version", "2.1"}, {"lastFullCacheTime", catalogTimeText(at)}}));
        CatalogRepository& repo = fx.openLoaded();
        for (const QString& action : {"get_live_streams", "get_live_categories", "get_vod_streams", "get_series"}) {
            // Compared to the millisecond, so the text form of a time has to keep its milliseconds
            // through writing and parsing.
            QCOMPARE(repo.listFetchStamp(action)->toMSecsSinceEpoch(), at.toMSecsSinceEpoch());
        }
        // The rewrite may land after openLoaded() has returned, so the file is polled until the
        // new version shows.
        QTRY_COMPARE(readJson(fx.readFile(f::kMetadata)).value("version").toString(), QStringLiteral("3.0"));
        const QJsonObject okAt = readJson(fx.readFile(f::kMetadata)).value("ok_at").toObject();
        // Exactly the four actions asked about above get a stamp. The single old time must not be
        // credited to other lists.
        QCOMPARE(okAt.size(), 4);
        QCOMPARE(parseCatalogTime(okAt.value("get_vod_streams").toString())->toMSecsSinceEpoch(),
                 at.toMSecsSinceEpoch());
    }

    // Files of a few bytes are the hard case: a real empty list, a short list and rubbish are
    // about the same size, so the content has to decide.
    void smallListFiles_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("emptyOnDisk");
        QTest::addColumn<bool>("onDisk");
        QTest::addColumn<bool>("stampKept");
        QTest::newRow("empty array") << QByteArray("[]") << true << false << true;
        QTest::newRow("empty array with blanks") << QByteArray(" [ ] \n") << true << false << true;
        // Six bytes, the same as the blank-padded empty array above, with the opposite result.
        // Length alone cannot tell them apart.
        QTest::newRow("small object") << QByteArray("{\"\":1}") << false << false << false;
        QTest::newRow("small garbage") << QByteArray("[{") << false << false << false;
        // Nine bytes are enough for a real list. Its row has no id, and the file still counts as
        // one.
        QTest::newRow("one small row") << QByteArray("[{\"a\":1}]") << false << true << true;
    }
    void smallListFiles() {
        QFETCH(QByteArray, content);
        QFETCH(bool, emptyOnDisk);
        QFETCH(bool, onDisk);
        QFETCH(bool, stampKept);
        CatalogFixture fx;
        const QString at = catalogTimeText(QDateTime::currentDateTime());
        // The metadata claims in each case that the list was fetched just now. Whether the claim
        // survives depends on the file written next.
        fx.writeFile(f::kMetadata, json({{"version", "3.0"}, {"ok_at", QJsonObject{{"get_series", at}}}}));
        fx.writeFile(f::kSeries, content);
        CatalogRepository& repo = fx.openLoaded();
        QCOMPARE(repo.isListEmptyOnDisk("get_series"), emptyOnDisk);
        QCOMPARE(repo.isListOnDisk("get_series"), onDisk);
        QCOMPARE(repo.listFetchStamp("get_series").has_value(), stampKept);
        if (!stampKept) {
            // The stamp has to leave the saved metadata too. Left there, it would tell the next
            // start that the list is recent although its file gives no list.
            QTRY_VERIFY(!readJson(fx.readFile(f::kMetadata)).value("ok_at").toObject().contains("get_series"));
        }
        // A known-empty list that is fresh needs no request.
        if (emptyOnDisk) {
            await(repo.ensureBulkList("get_series"));
            QCOMPARE(fx.provider.requests("get_series"), 0);
        }
    }

    void listsComeFromTheirFiles() {
        CatalogFixture fx;
        // Ten minutes old: still fresh, as the request count at the end shows, yet different from
        // the time at which the test writes the file.
        const QDateTime at = QDateTime::currentDateTime().addSecs(-600);
        fx.writeFile(f::kMetadata,
                     json({{"version", "3.0"}, {"ok_at", QJsonObject{{"get_live_streams", catalogTimeText(at)}}}}));
        fx.writeFile(f::kLiveStreams, generatedStreams(3000));
        // The metadata has no stamp for this list, and it must be readable from its file all the
        // same.
        fx.writeFile(f::kVodStreams, generatedStreams(20));
        CatalogRepository& repo = fx.openLoaded();
        QCOMPARE(repo.listFor("get_live_streams")->size(), 3000);
        QCOMPARE(repo.listFor("get_vod_streams")->size(), 20);
        // The time comes from the metadata and not from the file's own date, which would be ten
        // minutes later.
        QCOMPARE(repo.liveListTime().toMSecsSinceEpoch(), at.toMSecsSinceEpoch());
        // Measured in bytes, not rows. The comparison relies on generatedStreams() giving the same
        // bytes for the same arguments.
        QCOMPARE(*repo.listFileSize("get_vod_streams"), qint64(generatedStreams(20).size()));
        await(repo.ensureBulkList("get_live_streams"));
        QCOMPARE(fx.provider.requests("get_live_streams"), 0);
    }

    void damagedFileReadsAsAbsentAndIsFetchedAgain_data() {
        QTest::addColumn<QByteArray>("damaged");
        const QByteArray whole = generatedStreams(200);
        QTest::newRow("truncated") << whole.left(whole.size() / 2);
        // Ten bytes are swapped for five in the middle while both ends stay intact, so a look at
        // the first and last characters would not notice. It takes a parse of the whole content.
        QTest::newRow("garbage inside") << whole.left(300) + "\x01}}]]" + whole.mid(310);
        // Valid JSON of the wrong shape counts as damaged too, because a list file must hold an
        // array.
        QTest::newRow("object") << QByteArray("{\"error\":\"this is no list of movies\"}");
    }
    void damagedFileReadsAsAbsentAndIsFetchedAgain() {
        QFETCH(QByteArray, damaged);
        CatalogFixture fx;
        const QString at = catalogTimeText(QDateTime::currentDateTime());
        fx.writeFile(f::kMetadata, json({{"version", "3.0"}, {"ok_at", QJsonObject{{"get_vod_streams", at}}}}));
        fx.writeFile(f::kVodStreams, damaged);
        fx.provider.answer("get_vod_streams", 200, generatedStreams(50));
        CatalogRepository& repo = fx.openLoaded();
        // The list is marked corrupt, not on disk, and without a stamp, all at once. Had the
        // recent stamp stayed, the list would look fresh and nothing would fetch it again.
        QVERIFY(repo.isListCorruptOnDisk("get_vod_streams"));
        QVERIFY(!repo.isListOnDisk("get_vod_streams"));
        QVERIFY(!repo.listFetchStamp("get_vod_streams"));
        QVERIFY(!repo.isListFresh("get_vod_streams"));

        // Not read again: the explicit load goes to the network and rewrites the file.
        await(repo.ensureListForType("movies"));
        // One request and no more: the file known to be bad does not satisfy the load.
        QCOMPARE(fx.provider.requests("get_vod_streams"), 1);
        QCOMPARE(repo.listFor("get_vod_streams")->size(), 50);
        QVERIFY(!repo.isListCorruptOnDisk("get_vod_streams"));
        QVERIFY(repo.isListOnDisk("get_vod_streams"));
        // The file holds the provider's answer byte for byte, not a version written out again from
        // the decoded rows.
        QCOMPARE(fx.readFile(f::kVodStreams), generatedStreams(50));
        QVERIFY(repo.isListFresh("get_vod_streams"));

        // The next start reads the rewritten file.
        fx.repo->dispose();
        // The request count staying at 1 proves that these rows came from disk. The provider would
        // have served the same 50, so the size alone proves nothing.
        CatalogRepository& next = fx.openLoaded();
        QCOMPARE(next.listFor("get_vod_streams")->size(), 50);
        QCOMPARE(fx.provider.requests("get_vod_streams"), 1);
    }

    // Saves of one list are queued, so the file ends up with the content queued last.
    void bulkSavesRunInOrder() {
        CatalogFixture fx;
        CatalogRepository& repo = fx.openLoaded();
        // Both saves start before either is awaited, the large one first. If they ran side by
        // side, the 3-row save could finish early and then be overwritten by the 2000 rows.
        auto first = startTask(repo.queueBulkFileSave("get_live_streams", false, generatedStreams(2000)));
        auto second = startTask(repo.queueBulkFileSave("get_live_streams", false, generatedStreams(3)));
        QTRY_VERIFY(first->done && second->done);
        QVERIFY(*first->value && *second->value);
        QCOMPARE(fx.readFile(f::kLiveStreams), generatedStreams(3));
        QCOMPARE(*repo.listFileSize("get_live_streams"), qint64(generatedStreams(3).size()));

        // Without bytes, or once disposed, nothing is written.
        QVERIFY(!await(repo.queueBulkFileSave("get_series", false)));
        repo.dispose();
        QVERIFY(!await(repo.queueBulkFileSave("get_live_streams", false, generatedStreams(1))));
        // The refused save carried one row, so three rows here show that it did not touch the
        // file.
        QCOMPARE(fx.readFile(f::kLiveStreams), generatedStreams(3));
    }

    // A small file holds the channels of the first live category. It is used only if its category
    // is still the first one and its version is the expected one.
    void firstCategoryFile_data() {
        QTest::addColumn<QString>("category");
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("used");
        QTest::newRow("first category") << "1" << 1 << true;
        // The categories file starts with category 1, so rows saved for category 2 belong to a
        // list order that no longer holds.
        QTest::newRow("no longer the first") << "2" << 1 << false;
        QTest::newRow("other version") << "1" << 2 << false;
    }
    void firstCategoryFile() {
        QFETCH(QString, category);
        QFETCH(int, version);
        QFETCH(bool, used);
        CatalogFixture fx;
        const QString now = catalogTimeText(QDateTime::currentDateTime());
        fx.writeFile(f::kCategories, categoriesFile(generatedCategories(3), now));
        // The bare 7 is no row. It must be dropped without spoiling the rest, which is why one row
        // is expected below and not two.
        const QJsonArray rows{QJsonObject{{"stream_id", 5}, {"category_id", category}}, QJsonValue(7)};
        fx.writeFile(f::kLiveInitial,
                     json({{"v", version}, {"category_id", category}, {"ok_at", now}, {"rows", rows}}));
        CatalogRepository& repo = fx.openLoaded();
        // The lookup gives a null pointer when the file was refused, so the entry may be read only
        // inside the check that follows.
        const auto* entry = repo.categoryChannelCache().find(category);
        QCOMPARE(entry != nullptr, used);
        if (used) {
            QCOMPARE(entry->rows->size(), 1);
            QCOMPARE(entry->rows->first()->value(u"stream_id").toInteger(), 5);
        }
    }

    void firstCategoryIsWrittenWithoutHeavyFields() {
        CatalogFixture fx;
        const QString now = catalogTimeText(QDateTime::currentDateTime());
        fx.writeFile(f::kCategories, categoriesFile(generatedCategories(3), now));
        CatalogRepository& repo = fx.openLoaded();
        // Thirty rows dealt over three categories leave ten in category 1, the number expected in
        // the file.
        fx.provider.answer("get_live_streams", 200, generatedStreams(30, 3));
        await(repo.ensureBulkList("get_live_streams"));
        // Waiting for the list does not wait for this file, which is written separately, so its
        // appearance is polled.
        QTRY_VERIFY(QFile::exists(fx.file(f::kLiveInitial)));
        const QJsonObject saved = readJson(fx.readFile(f::kLiveInitial));
        QCOMPARE(saved.value("category_id").toString(), QStringLiteral("1"));
        QCOMPARE(saved.value("rows").toArray().size(), 10);
        const QJsonObject row = saved.value("rows").toArray().first().toObject();
        QVERIFY(row.contains("stream_id"));
        // A row in this file keeps what identifies the channel and leaves out long texts such as
        // the plot.
        QVERIFY(!row.contains("plot"));
    }
};

// The class is declared in a .cpp file, so the meta-object code generated for it has to be
// included here, after the class. Without that include the test does not link.
KVIO_TEST_MAIN(CatalogDiskCacheTest)
#include "test_catalog_disk_cache.moc"
