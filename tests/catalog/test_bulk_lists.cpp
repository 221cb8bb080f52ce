/*
 * Exercises how a CatalogRepository obtains, ages and replaces its bulk lists: backoff after
 * failures, freshness, installation, network loads, load order and startup milestones. Most tests
 * open a repository through a CatalogFixture, give its provider an answer, and compare the
 * repository's state with the number of requests the provider received. Tests of overlapping loads
 * use a GatedSource instead, which holds each answer until the test opens it. Where time matters,
 * a ScopedFakeClock is created before the fixture, so that it is in place when the repository
 * opens.
 */
#include "catalog/catalog_decoding.h"
#include "catalog/catalog_repository.h"
#include "catalog/catalog_scope.h"
#include "catalog_test_line.h"
#include "support/fake_clock.h"
#include "support/test_env.h"

#include <QSignalSpy>
#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// Rows come from the real decoder, so they have the shape of a decoded answer. Each call decodes
// anew, which lets a test change its rows without touching those of another.
RowList rows(int count) {
    return decodeCatalogBytes(generatedStreams(count), {}).list;
}

} // namespace

class BulkListsTest : public QObject {
    Q_OBJECT

private slots:
    // The rows bracket a window that starts at 30 minutes and doubles: 30, 60, 120, 240. A fifth
    // doubling would give 480, above the cap of 360. The end is exclusive: at 29 minutes the
    // action is still held back, at 30 it is not.
    void backoffWindows_data() {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("minutes");
        QTest::addColumn<bool>("backedOff");
        QTest::newRow("none") << 0 << 0 << false;
        QTest::newRow("1 failure, 29 min") << 1 << 29 << true;
        QTest::newRow("1 failure, 30 min") << 1 << 30 << false;
        QTest::newRow("2 failures, 59 min") << 2 << 59 << true;
        QTest::newRow("3 failures, 119 min") << 3 << 119 << true;
        QTest::newRow("3 failures, 120 min") << 3 << 120 << false;
        QTest::newRow("4 failures, 239 min") << 4 << 239 << true;
        // From five failures on, the 6-hour refresh interval caps the window.
        QTest::newRow("5 failures, 359 min") << 5 << 359 << true;
        QTest::newRow("5 failures, 360 min") << 5 << 360 << false;
        // Thirty minutes doubled 19 times is about 9.4e11 ms, far beyond 32 bits. The window must
        // still end at 360 minutes.
        QTest::newRow("20 failures, 360 min") << 20 << 360 << false;
    }
    void backoffWindows() {
        QFETCH(int, failures);
        QFETCH(int, minutes);
        QFETCH(bool, backedOff);
        ScopedFakeClock clock;
        CatalogFixture fx;
        CatalogRepository& repo = fx.openLoaded();
        for (int i = 0; i < failures; ++i) {
            repo.noteBulkFailure("get_vod_streams");
        }
        clock->advance(Millis(qint64(minutes) * 60000));
        QCOMPARE(repo.isBulkBackedOff("get_vod_streams"), backedOff);
        // Failures are counted per action, so trouble with one list must not hold back another.
        QVERIFY(!repo.isBulkBackedOff("get_series"));
    }

    void backoffIgnoresAClockMovedBack() {
        ScopedFakeClock clock;
        CatalogFixture fx;
        CatalogRepository& repo = fx.openLoaded();
        repo.noteBulkFailure("get_series");
        // The wall clock now reads one minute before the failure. Taken as an age, -1 minute is
        // below 30 and would keep the list held back until the clock caught up, so a failure in
        // the future must not count.
        clock->shiftWallClock(Millis(-60000));
        QVERIFY(!repo.isBulkBackedOff("get_series"));
    }

    // A negative offset moves the clock back after stamping, so the stamp lies in the future. A
    // small lead of 4 minutes is tolerated, 6 minutes is not. On the other side the list stops
    // being fresh at exactly 360 minutes.
    void freshness_data() {
        QTest::addColumn<int>("minutesLater");
        QTest::addColumn<bool>("fresh");
        QTest::newRow("stamped 4 min in the future") << -4 << true;
        QTest::newRow("stamped 6 min in the future") << -6 << false;
        QTest::newRow("5 h 59 min old") << 359 << true;
        QTest::newRow("6 h old") << 360 << false;
    }
    void freshness() {
        QFETCH(int, minutesLater);
        QFETCH(bool, fresh);
        ScopedFakeClock clock;
        CatalogFixture fx;
        CatalogRepository& repo = fx.openLoaded();
        await(repo.markListSaved("get_live_categories"));
        clock->shiftWallClock(Millis(qint64(minutesLater) * 60000));
        QCOMPARE(repo.isListFresh("get_live_categories"), fresh);
    }

    void listDataBeforeAndAfterTheScan() {
        // A line without a user name never reads its folder: no scan runs, and
        // a fetch time alone makes a list fresh.
        CatalogFixture unscanned;
        unscanned.line->user.clear();
        CatalogRepository& early = unscanned.open();
        await(early.ensureDiskCacheLoaded());
        QVERIFY(!early.diskScanDone());
        // Without a scan the repository cannot know that the list is missing, so it answers true
        // although nothing was loaded.
        QVERIFY(early.hasListData("get_series"));
        await(early.markListSaved("get_series"));
        QVERIFY(early.isListFresh("get_series"));

        CatalogFixture fx;
        fx.writeFile("iptv_vod_streams.json", generatedStreams(2000));
        CatalogRepository& repo = fx.openLoaded();
        QVERIFY(repo.diskScanDone());
        // After a scan absence is known: only the movie list has a file, so the series list now
        // answers false.
        QVERIFY(!repo.hasListData("get_series"));
        QVERIFY(repo.hasListData("get_vod_streams"));
        // No file was written for this action either, yet the answer is true, unlike for the
        // series list above.
        QVERIFY(repo.hasListData("get_vod_info"));
    }

    // The sizes 1, 2 and 3 tell which list answered. Case does not matter, and "vod", "movie" and
    // "movies" lead to the same list. An unknown or empty type gives an empty list, not a null
    // one, because the test reads its size directly.
    void listNames_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("size");
        QTest::newRow("live") << "live" << 1;
        QTest::newRow("vod") << "vod" << 2;
        QTest::newRow("Movie") << "Movie" << 2;
        QTest::newRow("MoViEs") << "MoViEs" << 2;
        QTest::newRow("SERIES") << "SERIES" << 3;
        QTest::newRow("film") << "film" << 0;
        QTest::newRow("empty") << "" << 0;
    }
    void listNames() {
        QFETCH(QString, type);
        QFETCH(int, size);
        CatalogFixture fx;
        CatalogRepository& repo = fx.openLoaded();
        repo.setBulkList("get_live_streams", rows(1));
        repo.setBulkList("get_vod_streams", rows(2));
        repo.setBulkList("get_series", rows(3));
        QCOMPARE(repo.listForType(type)->size(), size);
    }

    void installingRaisesTheGenerationAndStripsAddresses() {
        CatalogFixture fx;
        CatalogRepository& repo = fx.openLoaded();
        const RowList live = rows(3);
        live->at(0)->set(u"streamUrl", CatalogValue("http://x/1"));
        live->at(1)->set(u"stream_url", CatalogValue("http://x/2"));
        // Taken after the addresses are set, so that a later mismatch can come only from the
        // installation.
        const ListSignature before = ListSignature::of(live);
        QSignalSpy arrived(&repo, &CatalogRepository::liveListArrived);
        repo.setBulkList("get_live_streams", live);
        QCOMPARE(arrived.count(), 1);
        // The test still holds the list it handed over. That its old signature no longer matches
        // shows that the installation acts on this very list and not on a copy.
        QVERIFY(!before.matches(live));
        QVERIFY(ListSignature::of(live).matches(live));
        for (const RowPtr& row : *repo.listFor("get_live_streams")) {
            QVERIFY(!row->contains(u"streamUrl") && !row->contains(u"stream_url"));
        }
    }

    void largeAnswersLoseTheAddressesTheirWorkerFound_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("stripped");
        QTest::newRow("movies") << "get_vod_streams" << true;
        QTest::newRow("channels") << "get_live_streams" << true;
        QTest::newRow("series keep theirs") << "get_series" << false;
    }
    void largeAnswersLoseTheAddressesTheirWorkerFound() {
        // A large answer is indexed by its decoding worker, which counts the
        // rows with an address: one such row is enough for the list to be stripped.
        QFETCH(QString, action);
        QFETCH(bool, stripped);
        CatalogFixture fx;
        CatalogRepository& repo = fx.openLoaded();
        QByteArray body = generatedStreams(2500);
        // The trailing comma in the pattern limits the match to number 2; 20 or 200 stay as they
        // are. Numbers start at 1, so the changed row is at index 1, whose name is "Channel 1".
        body.replace("{\"num\":2,", "{\"num\":2,\"stream_url\":\"http://x/2\",");
        // Guards the test's purpose: a smaller body would not take the background path.
        QVERIFY(body.size() > kBackgroundDecodeBytes);
        fx.provider.answer(action, 200, body);
        await(repo.ensureBulkList(action));
        const RowList list = repo.listFor(action);
        QCOMPARE(list->size(), 2500);
        QCOMPARE(list->at(1)->contains(u"stream_url"), !stripped);
        QCOMPARE(list->at(1)->value(u"name").text(), QStringLiteral("Channel 1"));
    }

    void networkLoadInstallsWritesAndStamps() {
        CatalogFixture fx;
        CatalogRepository& repo = fx.openLoaded();
        fx.provider.answer("get_series", 200, generatedStreams(40));
        await(repo.ensureBulkList("get_series"));
        QCOMPARE(repo.listFor("get_series")->size(), 40);
        // The file holds the answer's bytes as received, not a list written out again from the
        // rows.
        QCOMPARE(fx.readFile("iptv_series.json"), generatedStreams(40));
        QVERIFY(repo.isListFresh("get_series"));
        QCOMPARE(repo.listRequestCount("get_series"), 1);
        // The list is now present and fresh, so this call must end without a second request.
        await(repo.ensureBulkList("get_series"));
        QCOMPARE(fx.provider.requests("get_series"), 1);
    }

    void emptyAnswerForAnEmptyListIsKnownEmpty() {
        CatalogFixture fx;
        CatalogRepository& repo = fx.openLoaded();
        fx.provider.answer("get_series", 200, " [ ] ");
        await(repo.ensureBulkList("get_series"));
        QVERIFY(repo.listFor("get_series")->isEmpty());
        QVERIFY(repo.isListEmptyOnDisk("get_series"));
        QVERIFY(repo.isListFresh("get_series"));
        // An empty list that is known to be empty counts as loaded. Otherwise each call would ask
        // the provider again.
        await(repo.ensureBulkList("get_series"));
        QCOMPARE(fx.provider.requests("get_series"), 1);
    }

    // An empty answer while 10000 rows are held counts as a failure: the rows stay, the action is
    // backed off, and no file is written that a later start could read as an empty list.
    void emptyAnswerNeverReplacesAList() {
        CatalogFixture fx;
        CatalogRepository& repo = fx.openLoaded();
        repo.setBulkList("get_live_streams", rows(10000));
        fx.provider.answer("get_live_streams", 200, "[]");
        await(repo.fetchBulkList("get_live_streams", true));
        QCOMPARE(repo.listFor("get_live_streams")->size(), 10000);
        QVERIFY(repo.isBulkBackedOff("get_live_streams"));
        QVERIFY(!QFile::exists(fx.file("iptv_live_streams.json")));
    }

    void failedLoadsBackOffWithoutRequests() {
        ScopedFakeClock clock;
        CatalogFixture fx;
        CatalogRepository& repo = fx.openLoaded();
        fx.provider.answer("get_vod_streams", 503, "busy");
        QCOMPARE(failureOf(repo.ensureBulkList("get_vod_streams")), QStringLiteral("CatalogFailure(server 503)"));
        QCOMPARE(fx.provider.requests("get_vod_streams"), 1);
        // Within the window the earlier failure is reported again, and the request count stays at
        // 1.
        QCOMPARE(failureOf(repo.ensureBulkList("get_vod_streams")), QStringLiteral("CatalogFailure(server 503)"));
        QCOMPARE(fx.provider.requests("get_vod_streams"), 1);

        // After the window the next call asks again; an explicit load asks at once.
        clock->advance(Millis(30 * 60000));
        QVERIFY(!failureOf(repo.ensureBulkList("get_vod_streams")).isEmpty());
        QCOMPARE(fx.provider.requests("get_vod_streams"), 2);
        fx.provider.answer("get_vod_streams", 200, generatedStreams(7));
        QSignalSpy states(&repo, &CatalogRepository::loadStateChanged);
        // The second failure has just opened a new window and the clock has not moved, yet this
        // call sends the third request. Its success also clears the backoff.
        await(repo.ensureListForType("vod"));
        QCOMPARE(fx.provider.requests("get_vod_streams"), 3);
        QCOMPARE(states.count(), 2);
        QCOMPARE(repo.loadState().value("vod"), QStringLiteral("ready"));
        QVERIFY(!repo.isBulkBackedOff("get_vod_streams"));
    }

    void explicitLoadReportsFailure() {
        CatalogFixture fx;
        CatalogRepository& repo = fx.openLoaded();
        // The status is 200, but the body is an object and not a list, so the load fails on its
        // format.
        fx.provider.answer("get_live_streams", 200, "{\"user_info\":{}}");
        QSignalSpy changed(&repo, &CatalogRepository::catalogChanged);
        QCOMPARE(failureOf(repo.ensureListForType("live")), QStringLiteral("CatalogFailure(format)"));
        QCOMPARE(repo.loadState().value("live"), QStringLiteral("failed"));
        QCOMPARE(changed.count(), 1);
    }

    void concurrentCallersShareOneLoad() {
        GatedSource source;
        auto line = freshLine();
        CatalogRepository repo(line, {.actionSource = &source});
        await(repo.ensureDiskCacheLoaded());
        auto a = startTask(repo.ensureBulkList("get_live_streams"));
        auto b = startTask(repo.ensureBulkList("get_live_streams"));
        // Waits until the first request has reached the source. Its answer is still held back, so
        // both callers are waiting on the same load when it is opened.
        QTRY_COMPARE(source.asked.size(), 1);
        source.open("get_live_streams", generatedStreams(5));
        QTRY_VERIFY(a->done && b->done);
        QVERIFY(a->error.isEmpty() && b->error.isEmpty());
        // Checked again after both have finished, in case the second caller had asked once the
        // first was done.
        QCOMPARE(source.asked.size(), 1);
        repo.dispose();
    }

    void smallMachinesLoadMoviesBeforeSeries_data() {
        QTest::addColumn<bool>("lowMemory");
        QTest::newRow("low memory") << true;
        QTest::newRow("enough memory") << false;
    }
    void smallMachinesLoadMoviesBeforeSeries() {
        QFETCH(bool, lowMemory);
        setLowMemoryMode(lowMemory);
        GatedSource source;
        CatalogRepository repo(freshLine(), {.actionSource = &source});
        await(repo.ensureDiskCacheLoaded());
        auto movies = startTask(repo.ensureBulkList("get_vod_streams"));
        auto series = startTask(repo.ensureBulkList("get_series"));
        QTRY_VERIFY(!source.asked.isEmpty());
        // Gives a second request the chance to arrive. Without this the low-memory row could pass
        // just because the check came too early.
        flushEvents();
        const QStringList expected =
            lowMemory ? QStringList{"get_vod_streams"} : QStringList{"get_vod_streams", "get_series"};
        QCOMPARE(source.asked, expected);
        source.open("get_vod_streams", generatedStreams(4));
        QTRY_VERIFY(movies->done);
        // In low-memory mode the series request goes out only once the movies have finished.
        QTRY_COMPARE(source.asked.size(), 2);
        source.open("get_series", generatedStreams(2));
        QTRY_VERIFY(series->done);
        QCOMPARE(repo.listFor("get_series")->size(), 2);
        // The mode outlives this repository, so it is set back for the tests that follow.
        setLowMemoryMode(false);
        repo.dispose();
    }

    void milestonesOncePerClockRun() {
        ScopedFakeClock clock;
        CatalogFixture fx;
        CatalogRepository& repo = fx.openLoaded();
        restartCatalogLoadClock();
        // Ties the repository to the run just started; milestones are recorded only for a matching
        // run.
        repo.setStartupEpoch(currentStartupEpoch());
        clock->advance(Millis(250));
        fx.provider.answer("get_live_streams", 200, generatedStreams(3));
        await(repo.ensureBulkList("get_live_streams"));
        QCOMPARE(startupMilestoneTimes().value("live_list", -1), qint64(250));
        clock->advance(Millis(1000));
        await(repo.fetchBulkList("get_live_streams", true));
        await(repo.ensureBulkList("get_live_streams"));
        // The later load happens at 1250 ms, but the first time recorded, 250, must stand.
        QCOMPARE(startupMilestoneTimes().value("live_list", -1), qint64(250));

        // A repository of an older run records nothing into the new one.
        restartCatalogLoadClock();
        await(repo.ensureBulkList("get_live_streams"));
        QVERIFY(!startupMilestoneTimes().contains("live_list"));
        stopCatalogLoadClock();
    }
};

// The test class is declared in a source file, so the moc output has to be included below it.
KVIO_TEST_MAIN(BulkListsTest)
#include "test_bulk_lists.moc"
