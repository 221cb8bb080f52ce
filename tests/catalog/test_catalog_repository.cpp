/*
 * Checks the repository's life around its lists: when upkeep starts and stops, which account line
 * is active, what is signalled and saved, and how timed refreshing and pruning behave. Two small
 * hooks replace the background refresh and the configuration restore, so a test can count calls or
 * hold them open. Disk work finishes in its own time and is waited for with the QTRY macros. The
 * tests of timed work wait until upkeep is running before they move the fake clock, since its
 * timers have to exist by then.
 */
#include "catalog/catalog_decoding.h"
#include "catalog/catalog_repository.h"
#include "catalog/catalog_scope.h"
#include "catalog_test_line.h"
#include "support/fake_clock.h"
#include "support/test_env.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// Counts the background refreshes and holds them on one shared gate. Until the test sets the
// gate's value, a started refresh stays running.
class CountingRefresh final : public CatalogRefreshHook {
public:
    int refreshes = 0;
    AsyncStatePtr<void> gate = makeAsyncState<void>();
    bool stale = true;

    QCoro::Task<> refreshCatalogInBackground() override {
        // Counted before the wait, so a test sees that a refresh has started while it is still
        // held.
        ++refreshes;
        co_await awaitState(gate);
    }
    QCoro::Task<bool> liveListsNeedRefresh() override { co_return stale; }
};

// A configuration restore that does not complete while the test runs, so whoever waits for it has
// to give up by its own time limit.
class NeverRestored final : public ConfigRestoreSignal {
public:
    AsyncStatePtr<void> never = makeAsyncState<void>();
    // Waits outlive the check that gave up on them; they end with the test.
    ~NeverRestored() override { never->setValue(); }
    QCoro::Task<> configRestored() override { co_await awaitState(never); }
};

// Builds a saved category file with no timestamps, so its list has rows but no recorded save time.
// The generated bytes are parsed first because they have to be nested as a JSON array, not as
// text.
QByteArray categoriesFile(int count = 3) {
    return QJsonDocument(
               QJsonObject{{"cache", QJsonObject{{"get_live_categories",
                                                  QJsonDocument::fromJson(generatedCategories(count)).array()}}},
                           {"timestamps", QJsonObject{}},
                           {"version", "3.0"}})
        .toJson();
}

} // namespace

class CatalogRepositoryTest : public QObject {
    Q_OBJECT

private slots:
    void disposedBeforeItsUpkeepStarts() {
        CatalogFixture fx;
        // Large enough that reading it takes longer than the dispose below.
        fx.writeFile("iptv_categories.json", categoriesFile(20000));
        CatalogRepository& repo = fx.open();
        // Comes while the large file is still being read, so the start of upkeep that follows the
        // read has to notice the disposal.
        repo.dispose();
        QTRY_VERIFY(QFile::exists(fx.file("user_behavior.json")));
        // The read must be over and its follow-up work run before upkeep is checked; otherwise it
        // would be found stopped merely because it had not started yet.
        await(repo.ensureDiskCacheLoaded());
        flushEvents();
        QVERIFY(!repo.upkeepRunning());
        const QJsonObject behaviour = QJsonDocument::fromJson(fx.readFile("user_behavior.json")).object();
        // Disposal writes the behaviour file, and its time must be readable by the catalogue's own
        // parser.
        QVERIFY(parseCatalogTime(behaviour.value("lastUpdate").toString()).has_value());
    }

    void upkeepStartsAfterTheDiskIsRead() {
        CatalogFixture fx;
        fx.writeFile("iptv_categories.json", categoriesFile());
        CatalogRepository& repo = fx.open();
        QTRY_VERIFY(repo.upkeepRunning());
        // Checked without waiting: both reads must already be complete when upkeep is seen
        // running.
        QVERIFY(repo.diskCategoriesLoaded() && repo.metadataLoaded());
        QCOMPARE(repo.firstLiveCategoryId(), QStringLiteral("1"));
    }

    void activeLineFollowsTheNewestRepository() {
        CatalogFixture older;
        CatalogFixture newer;
        older.open();
        newer.open();
        // The expected side is converted to the base pointer because QCOMPARE needs the same type
        // on both sides.
        QCOMPARE(activeCatalogLine(), std::shared_ptr<CatalogLine>(newer.line));
        older.repo->dispose();
        // Disposing the older repository must not take away the line that the newer one has made
        // active.
        QCOMPARE(activeCatalogLine(), std::shared_ptr<CatalogLine>(newer.line));
        newer.repo->dispose();
        // The older repository is gone already, so no line is left to fall back on.
        QVERIFY(!activeCatalogLine());
        QVERIFY_THROWS_EXCEPTION(NotSignedInError, currentEndpoint());
    }

    void endpointFollowsThePreferredServer() {
        CatalogFixture fx;
        fx.line->server = "http://a.test:8080/player_api.php";
        fx.open();
        // The script name is cut from the server address, and the slash in the password becomes
        // %2F so that it does not split the path.
        QCOMPARE(liveStreamUrl(currentEndpoint(), "7"), "http://a.test:8080/" + fx.line->user + "/s3cret%2Fpass/7");
        // Changed on the line while the repository stays open, so the endpoint has to be worked
        // out anew on the next call. The address ends in a slash, which must not be doubled.
        fx.line->preferred = "http://b.test/";
        QVERIFY(liveStreamUrl(currentEndpoint(), "7").startsWith("http://b.test/viewer"));
        fx.line->signedIn = false;
        bool refused = false;
        // Caught by hand because the message is checked as well as the type. If nothing is thrown,
        // refused stays false and the test fails.
        try {
            fx.repo->currentEndpoint();
        } catch (const NotSignedInError& e) {
            refused = QString::fromUtf8(e.what()) == QStringLiteral("User not logged in");
        }
        QVERIFY(refused);
    }

    void loadStateNotifiesOnChangeOnly() {
        CatalogFixture fx;
        CatalogRepository& repo = fx.open();
        QCOMPARE(repo.loadState().value("live"), QStringLiteral("pending"));
        QSignalSpy spy(&repo, &CatalogRepository::loadStateChanged);
        repo.setLoadState("live", "loading");
        // The same value again: the single signal counted below belongs to the first call.
        repo.setLoadState("live", "loading");
        QCOMPARE(spy.count(), 1);
        // The signal carries the whole map of states, not just the one that changed.
        const auto published = spy.first().first().value<QMap<QString, QString>>();
        QCOMPARE(published.value("live"), QStringLiteral("loading"));
        repo.dispose();
        // The last states can still be read after disposal.
        QCOMPARE(repo.loadState().value("live"), QStringLiteral("loading"));
    }

    void progressEventsStopAtDispose() {
        CatalogFixture fx;
        CatalogRepository& repo = fx.open();
        QSignalSpy spy(&repo, &CatalogRepository::loadProgress);
        repo.emitLoadProgress("live", 40, "Loading channels");
        QCOMPARE(spy.count(), 1);
        const QVariantMap event = spy.first().first().toMap();
        QCOMPARE(event.value("percentage").toInt(), 40);
        // The caller passes no total; the event carries 100, to match a percentage.
        QCOMPARE(event.value("total").toInt(), 100);
        repo.dispose();
        repo.emitLoadProgress("live", 50, "late");
        QCOMPARE(spy.count(), 1);
    }

    void pauseSavesCategoriesAndBehaviour() {
        CatalogFixture fx;
        CatalogRepository& repo = fx.openLoaded();
        // Gives the pause something to save; an empty list is enough.
        repo.rememberResponse("get_live_categories", {rowsOfJsonArray({}, {}), {}});
        repo.handleApplicationState(Qt::ApplicationSuspended);
        QTRY_VERIFY(QFile::exists(fx.file("iptv_categories.json")));
        QTRY_VERIFY(QFile::exists(fx.file("user_behavior.json")));
        // Saving clears the mark, so the same categories are not written again without a new
        // change.
        QVERIFY(!repo.categoriesDirty());
    }

    void clearedStreamAddresses() {
        CatalogFixture fx;
        CatalogRepository& repo = fx.openLoaded();
        for (const QString action : {"get_live_streams", "get_vod_streams", "get_series"}) {
            repo.setBulkList(action, decodeCatalogBytes(generatedStreams(3), {}).list);
            for (const RowPtr& row : *repo.listFor(action)) {
                // The lists hold shared row pointers, so this changes the cached rows themselves
                // and nothing has to be put back.
                row->set(u"streamUrl", CatalogValue("http://x/y"));
                row->set(u"stream_url", CatalogValue("http://x/z"));
            }
        }
        repo.clearCachedStreamUrls();
        for (const QString action : {"get_live_streams", "get_vod_streams", "get_series"}) {
            for (const RowPtr& row : *repo.listFor(action)) {
                // Both spellings of the key must go, while the id, from which an address can be
                // built again, stays.
                QVERIFY(!row->contains(u"streamUrl") && !row->contains(u"stream_url"));
                QVERIFY(row->contains(u"stream_id"));
            }
        }
    }

    void disposeEmptiesTheLists() {
        CatalogFixture fx;
        CatalogRepository& repo = fx.openLoaded();
        repo.setBulkList("get_live_streams", decodeCatalogBytes(generatedStreams(3), {}).list);
        // Connected before the disposal, so a change signal sent by dispose() itself would be
        // counted too.
        QSignalSpy changed(&repo, &CatalogRepository::catalogChanged);
        repo.dispose();
        // After disposal the lookup still gives a list that can be dereferenced, only an empty
        // one.
        QVERIFY(repo.listFor("get_live_streams")->isEmpty());
        repo.signalCatalogChanged();
        QCOMPARE(changed.count(), 0);
    }

    void automaticRefreshRunsOneAtATime() {
        ScopedFakeClock clock;
        CountingRefresh refresh;
        CatalogFixture fx;
        fx.links.refresh = &refresh;
        fx.openLoaded();
        QTRY_VERIFY(fx.repo->upkeepRunning());
        clock->advance(Millis(15 * 60000));
        QTRY_COMPARE(refresh.refreshes, 1);
        // The second check falls due while the first refresh is held at the gate, and it starts
        // nothing.
        clock->advance(Millis(15 * 60000));
        flushEvents();
        QCOMPARE(refresh.refreshes, 1);
        refresh.gate->setValue();
        // The released refresh has to end before the next check falls due, or that one would be
        // skipped too.
        flushEvents();
        clock->advance(Millis(15 * 60000));
        QTRY_COMPARE(refresh.refreshes, 2);
    }

    void automaticRefreshWaitsWhileListsAreFreshOrBackedOff() {
        ScopedFakeClock clock;
        CountingRefresh refresh;
        // Opened in advance, so a refresh that starts would not be held.
        refresh.gate->setValue();
        CatalogFixture fx;
        fx.links.refresh = &refresh;
        CatalogRepository& repo = fx.openLoaded();
        QTRY_VERIFY(repo.upkeepRunning());
        // Every list gets a reason not to be due: the two live ones are saved just now, and movies
        // and series have just failed. The hook still reports stale lists, so zero refreshes show
        // that its answer alone does not start one.
        await(repo.markListSaved("get_live_categories"));
        repo.setBulkList("get_live_streams", decodeCatalogBytes(generatedStreams(2), {}).list);
        await(repo.markListSaved("get_live_streams"));
        repo.noteBulkFailure("get_vod_streams");
        repo.noteBulkFailure("get_series");
        clock->advance(Millis(15 * 60000));
        flushEvents();
        QCOMPARE(refresh.refreshes, 0);
        // Once the back-off window has passed, the empty lists are due.
        clock->advance(Millis(15 * 60000));
        QTRY_COMPARE(refresh.refreshes, 1);
    }

    void oldInfoAnswersArePrunedHourly() {
        ScopedFakeClock clock;
        CatalogFixture fx;
        CatalogRepository& repo = fx.openLoaded();
        QTRY_VERIFY(repo.upkeepRunning());
        repo.rememberResponse("get_vod_info?vod_id=1", {nullptr, QJsonObject{}});
        clock->advance(Millis(23 * 3600000));
        repo.rememberResponse("get_vod_info?vod_id=2", {nullptr, QJsonObject{}});
        // Makes the first answer 25 hours old and the second 2 hours old, so only the first is
        // past the age limit.
        clock->advance(Millis(2 * 3600000));
        flushEvents();
        QCOMPARE(repo.infoCacheSize(), 1);
        QVERIFY(repo.readInfoCache("get_vod_info?vod_id=2"));
    }

    void cacheCheckWaitsBrieflyForTheConfiguration() {
        ScopedFakeClock clock;
        NeverRestored restore;
        CountingRefresh refresh;
        // The hook reports the live lists as fresh, which leaves the missing rows as the reason
        // for the first check to fail.
        refresh.stale = false;
        CatalogFixture fx;
        fx.links.configRestore = &restore;
        fx.links.refresh = &refresh;
        fx.writeFile("iptv_categories.json", categoriesFile());
        CatalogRepository& repo = fx.openLoaded();
        auto check = startTask(repo.checkCatalogCache());
        flushEvents();
        QVERIFY(!check->done);
        // The restore is still pending, so only the check's own time limit, at most 600 ms, can
        // end the wait.
        clock->advance(Millis(600));
        QTRY_VERIFY(check->done);
        QVERIFY(check->value->hasCategories);
        // The first category's channels are not in memory yet.
        QVERIFY(!check->value->hasRows);
        QVERIFY(!check->value->isFresh());

        repo.putCategoryChannels("1", decodeCatalogBytes(generatedStreams(2), {}).list, QDateTime::currentDateTime());
        // The second check waits for the restore again, so the clock has to be moved once more.
        auto again = startTask(repo.checkCatalogCache());
        clock->advance(Millis(600));
        QTRY_VERIFY(again->done);
        // Categories, rows for the first category and lists that are not stale together make the
        // cache fresh.
        QVERIFY(again->value->isFresh());
    }
};

KVIO_TEST_MAIN(CatalogRepositoryTest)
#include "test_catalog_repository.moc"
