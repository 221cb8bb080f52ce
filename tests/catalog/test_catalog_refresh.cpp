/*
 * Drives a catalogue repository through loading, refreshing and disposal against a scripted
 * provider, and checks its load states, cached lists, progress stages and request counts. Each
 * test builds a fake clock first, then a fixture whose links and scripted answers are set before
 * the repository is opened. Long operations run as tasks, so a test can move the clock while they
 * are pending and read done, value and error afterwards. Request counts tell whether an answer
 * came from the cache or from the provider. The parental store and the current scope are shared by
 * the whole process, so they are reset before each test.
 */
#include "catalog/catalog_decoding.h"
#include "catalog/catalog_files.h"
#include "catalog/catalog_repository.h"
#include "catalog/catalog_scope.h"
#include "catalog/catalog_sort.h"
#include "catalog_test_line.h"
#include "core/parental_store.h"
#include "support/fake_clock.h"
#include "support/test_env.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

using namespace kvio;
using namespace kvio::test;
namespace f = catalog_files;

namespace {

// Playback state a test flips by hand. The repository gets its address through the fixture's
// links, so a change to on shows at the next playbackActive() call without reopening anything.
class Playing final : public PlaybackActivity {
public:
    bool on = false;
    bool playbackActive() const override { return on; }
};

// Moves the fake clock in steps, letting sockets and resumptions run, until done holds.
template <typename Done> bool runUntil(FakeClock& clock, Done done, Millis step = Millis(250), int steps = 4000) {
    // The step limit turns a condition that never holds into a false result instead of a hang. The
    // defaults allow 4000 steps of 250 ms, or 1000 seconds of fake time.
    for (int i = 0; i < steps && !done(); ++i) {
        QTest::qWait(1); // a poll step: the loopback sockets run on real time
        // Asked again after the wait, so that the clock does not move once the sockets alone have
        // made the condition true.
        if (!done()) {
            clock.advance(step);
        }
    }
    // The last advance may have just made the condition true, so it is asked once more. A caller
    // whose condition is always false uses the loop to let a fixed span pass: 240 steps of 250 ms
    // are one minute.
    return done();
}

// A whole provider: 10 live categories of 20 channels (filter honoured), movies and series.
void serveCatalogue(ProviderScript& provider, Millis delay = Millis(0)) {
    // Builds a handler that ignores the query. Body and delay are captured by value because the
    // provider calls the handler after this function has returned.
    const auto reply = [delay](QByteArray body) {
        return [delay, body](const QUrlQuery&) { return ScriptedReply{httpResponse(200, body), false, delay}; };
    };
    provider.answer("get_live_categories", reply(generatedCategories(10)));
    provider.answer("get_vod_categories", reply(generatedCategories(5)));
    provider.answer("get_series_categories", reply(generatedCategories(5)));
    provider.answer("get_vod_streams", reply(generatedStreams(100, 5)));
    provider.answer("get_series", reply(generatedStreams(50, 5)));
    // The only answer that depends on the query: with a category_id it holds that category's 20
    // channels, and without one, as in the bulk request, all 200.
    provider.answer("get_live_streams", [delay](const QUrlQuery& query) {
        return ScriptedReply{
            httpResponse(200, liveChannels(200, 10, query.queryItemValue("category_id"))), false, delay};
    });
}

// Lists the stages in the order they were emitted. Passing the spy's count taken before an action
// as from leaves out what earlier work reported.
QStringList stagesOf(const QSignalSpy& spy, int from = 0) {
    QStringList stages;
    for (int i = from; i < spy.count(); ++i) {
        stages << spy.at(i).first().toMap().value("stage").toString();
    }
    return stages;
}

// Sums the six list actions only, so requests for anything else do not show here. An unchanged
// total means that no list was asked for again.
int totalRequests(const ProviderScript& provider) {
    int total = 0;
    for (const QString action : {"get_live_categories", "get_vod_categories", "get_series_categories",
                                 "get_live_streams", "get_vod_streams", "get_series"}) {
        total += provider.requests(action);
    }
    return total;
}

// Goes through the real decoder, so the remembered rows have the form of a decoded provider
// answer.
DecodedCatalog categoriesAnswer(int count) {
    return DecodedCatalog{decodeCatalogBytes(generatedCategories(count), {}).list, {}};
}

// The PIN is set before the lock. QVERIFY returns from this helper alone: if the lock is refused,
// the clock is not advanced and the calling test runs on, already marked as failed.
void lockLiveCategory(FakeClock& clock, const QString& scope, const QString& id) {
    ParentalStore& parental = ParentalStore::instance();
    await(parental.setParentalPin("2468", std::nullopt));
    QVERIFY(await(parental.setCategoryLock(scope, "live", id, true)));
    clock.advance(Millis(11 * 60000));
}

} // namespace

class CatalogRefreshTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and every data row. Without it, the lock and
    // scope set by one test would carry over into the next.
    void init() {
        ParentalStore::instance().resetForTests();
        setCurrentCatalogScope(QString());
    }

    void theMainScreensRoad() {
        ScopedFakeClock clock;
        CatalogFixture fx;
        fx.ownRefresh = true;
        Playing playing;
        fx.links.playback = &playing;
        serveCatalogue(fx.provider);
        CatalogRepository& repo = fx.open();
        QSignalSpy progress(&repo, &CatalogRepository::loadProgress);
        await(repo.startCatalogRepository());
        QVERIFY(!await(repo.checkCatalogCache()).hasCategories);

        // First load: categories and the first live rows, then the large lists.
        restartCatalogLoadClock();
        // Started as a task, not awaited, so that runUntil can move the fake clock while it is
        // pending.
        auto init = startTask(repo.initLiveDataFromCache());
        QVERIFY(runUntil(*clock, [&] { return init->done; }));
        QCOMPARE(init->error, QString());
        QCOMPARE(repo.loadState().value("categories"), QString("ready"));
        QCOMPARE(repo.loadState().value("live"), QString("ready"));
        QVERIFY(repo.refresher().initialized());
        // 200 channels over 10 categories make 20 for category 1.
        QCOMPARE(repo.cachedLiveCategoryChannels("1")->size(), 20);
        QVERIFY(startupMilestoneTimes().contains("categories_ready"));
        QVERIFY(startupMilestoneTimes().contains("live_ready"));
        QCOMPARE(stagesOf(progress), QStringList({"initialization", "categories"}));
        // The end of init says nothing about movies and series, which load behind it, so their
        // states are waited for separately.
        QVERIFY(runUntil(*clock, [&] {
            return repo.loadState().value("vod") == "ready" && repo.loadState().value("series") == "ready";
        }));
        stopCatalogLoadClock();
        QCOMPARE(repo.listFor("get_live_streams")->size(), 200);
        QCOMPARE(repo.listFor("get_vod_streams")->size(), 100);
        QCOMPARE(repo.listFor("get_series")->size(), 50);
        QVERIFY(!repo.liveListsNeedRefresh());
        QVERIFY(!repo.vodListsNeedRefresh());
        QVERIFY(await(repo.checkCatalogCache()).isFresh());

        // A second start finds the catalogue fresh and asks nothing.
        const int asked = totalRequests(fx.provider);
        // Category 4 has to come out of the lists already held: this call and the three after it
        // all fall between the two request totals compared below.
        QCOMPARE(await(repo.loadLiveCategoryChannels("4"))->size(), 20);
        await(repo.refreshInBackground());
        repo.noteSearchDataReady();
        await(repo.initLiveDataFromCache());
        QCOMPARE(totalRequests(fx.provider), asked);

        // Manual refresh from the profile menu, with progress.
        const int before = progress.count();
        auto manual = startTask(repo.refreshCatalogManually());
        QVERIFY(runUntil(*clock, [&] { return manual->done; }));
        // The value is an optional, so its presence is checked before it is read.
        QVERIFY(manual->value && *manual->value);
        QCOMPARE(stagesOf(progress, before),
                 QStringList({"refreshing", "live_streams", "vod_streams", "series", "saving", "complete"}));
        QCOMPARE(repo.refreshRevision(), 1);
        // One request from the first load and one from the manual refresh, which asks even though
        // the lists were still fresh.
        QCOMPARE(fx.provider.requests("get_live_categories"), 2);
        QCOMPARE(fx.provider.requests("get_vod_streams"), 2);

        // The 15-minute check goes through this repository's own refresh; fresh lists send nothing.
        const int afterManual = totalRequests(fx.provider);
        clock->advance(Millis(15 * 60000));
        // Lets work started by the due timer run before the total is compared; otherwise an
        // unchanged count would prove nothing.
        flushEvents();
        QCOMPARE(totalRequests(fx.provider), afterManual);
    }

    // A request may join a running refresh that covers at least as much. A full one covers both
    // kinds, but a stale-only one may skip lists, so a full request has to run after it, and the
    // live list is then fetched twice.
    void refreshesJoinOrChain_data() {
        QTest::addColumn<bool>("firstOnlyStale");
        QTest::addColumn<bool>("secondOnlyStale");
        QTest::addColumn<int>("liveListRequests");
        QTest::newRow("stale-only joins a full one") << false << true << 1;
        QTest::newRow("full joins a full one") << false << false << 1;
        QTest::newRow("stale-only joins a stale-only one") << true << true << 1;
        QTest::newRow("full comes after a stale-only one") << true << false << 2;
    }
    void refreshesJoinOrChain() {
        QFETCH(bool, firstOnlyStale);
        QFETCH(bool, secondOnlyStale);
        QFETCH(int, liveListRequests);
        ScopedFakeClock clock;
        CatalogFixture fx;
        // The delayed answers keep the first refresh running while the second is started.
        serveCatalogue(fx.provider, Millis(500));
        // No live categories: the bulk live list is the only get_live_streams request.
        fx.provider.answer("get_live_categories", 404, "");
        CatalogRepository& repo = fx.openLoaded();
        auto first = startTask(repo.refreshAllLists(firstOnlyStale));
        // Waits for a request that shows the first refresh is under way. The 10 ms steps move the
        // clock little between checks, so the second call comes while the first is still at work.
        QVERIFY(runUntil(*clock, [&] { return fx.provider.requests("get_vod_categories") > 0; }, Millis(10)));
        auto second = startTask(repo.refreshAllLists(secondOnlyStale));
        QVERIFY(runUntil(*clock, [&] { return first->done && second->done; }));
        QCOMPARE(first->error, QString());
        QCOMPARE(second->error, QString());
        // One request means the second call joined the first; two mean it ran its own refresh
        // afterwards.
        QCOMPARE(fx.provider.requests("get_live_streams"), liveListRequests);
        QVERIFY(!repo.refresher().refreshRunning());
    }

    void aLockedFirstCategoryIsReadyAtOnce() {
        ScopedFakeClock clock;
        GatedSource gated;
        CatalogFixture fx;
        fx.links.actionSource = &gated;
        CatalogRepository& repo = fx.openLoaded();
        // The lock below is filed under this same scope string, so it applies to the catalogue
        // that is current here.
        setCurrentCatalogScope("p:locked");
        lockLiveCategory(*clock, "p:locked", "1");
        // The category list must be in memory for the repository to know that its first live
        // category is the locked one, 1.
        repo.rememberResponse("get_live_categories", categoriesAnswer(10));
        auto prep = startTask(repo.prepareLiveSection(false));
        // Neither the clock nor the gate is touched after the start, so the section has to become
        // ready without waiting for either.
        QTRY_VERIFY(prep->done);
        QCOMPARE(*prep->value, LivePrep::ready);
        QCOMPARE(repo.loadState().value("live"), QString("ready"));
        QVERIFY(!repo.lastFailureNotifier());
        // A locked first category is not fetched.
        QVERIFY(gated.asked.isEmpty());
        // No rows were stored for category 1, yet they count as fresh: otherwise a locked category
        // would look due for loading over and over.
        QVERIFY(repo.firstCategoryRowsFresh());
    }

    void theLiveSectionWaitsAtMost20Seconds() {
        ScopedFakeClock clock;
        GatedSource gated;
        CatalogFixture fx;
        fx.links.actionSource = &gated;
        CatalogRepository& repo = fx.openLoaded();
        repo.rememberResponse("get_live_categories", categoriesAnswer(10));
        auto prep = startTask(repo.prepareLiveSection());
        // Waits in real time while the fake clock stands still, so both requests are out before
        // any of the 20 seconds has passed.
        QTRY_COMPARE(gated.asked, QStringList({"get_live_streams", "get_live_categories"}));
        // Stops one millisecond short of the limit: at 19,999 ms the section must still be
        // waiting, and at 20,000 ms it gives up with a timeout.
        clock->advance(Millis(19999));
        flushEvents();
        QVERIFY(!prep->done);
        clock->advance(Millis(1));
        QTRY_VERIFY(prep->done);
        QCOMPARE(*prep->value, LivePrep::failed);
        QCOMPARE(repo.lastFailureNotifier(), std::optional(CatalogFailure("timeout")));
        QCOMPARE(repo.loadState().value("live"), QString("failed"));

        // The requests went on: their late answers still fill the caches.
        gated.open("get_live_categories", generatedCategories(3));
        gated.open("get_live_streams", liveChannels(30, 3, "1"));
        QTRY_VERIFY(repo.categoryChannelCache().find("1"));
        // Three rows replace the ten remembered at the start, which shows that the late answer was
        // stored.
        QTRY_COMPARE(repo.cachedResponse("get_live_categories")->list->size(), 3);
        QCOMPARE(repo.hasCachedLiveRows("1"), true);
    }

    // Background refreshes wait while something plays; one the user asked for
    // runs now, and the waiting background refresh it comes after goes with it.
    void aManualRefreshDuringPlaybackRunsNow() {
        ScopedFakeClock clock;
        CatalogFixture fx;
        Playing playing;
        playing.on = true;
        fx.links.playback = &playing;
        serveCatalogue(fx.provider);
        CatalogRepository& repo = fx.openLoaded();
        auto background = startTask(repo.refreshInBackground());
        // The category lists are fetched even during playback; only the bulk lists are held back.
        QVERIFY(runUntil(*clock, [&] { return fx.provider.requests("get_series_categories") > 0; }));
        // A minute of playback: the bulk lists stay where they are.
        runUntil(*clock, [] { return false; }, Millis(250), 240);
        QVERIFY(!background->done);
        QCOMPARE(fx.provider.requests("get_vod_streams"), 0);

        auto manual = startTask(repo.refreshCatalogManually());
        // Well within the half hour a background refresh waits for.
        QVERIFY(runUntil(*clock, [&] { return manual->done; }, Millis(250), 400));
        QCOMPARE(manual->value, std::optional(true));
        // Playback is still on here, so the background refresh can only have ended by going along
        // with the manual one.
        QVERIFY(background->done);
        // At least one, because the test does not fix how many requests the two refreshes send
        // between them.
        QVERIFY(fx.provider.requests("get_vod_streams") >= 1);
        QVERIFY(fx.provider.requests("get_series") >= 1);
        QCOMPARE(repo.listFor("get_vod_streams")->size(), 100);

        // Once it is over, a background refresh waits for the playback again.
        clock->advance(Millis(24 * 3600 * 1000));
        // Counted after the day has passed, so the comparison below covers only what the later
        // refresh sends.
        const int series = fx.provider.requests("get_series");
        auto later = startTask(repo.refreshInBackground());
        runUntil(*clock, [] { return false; }, Millis(250), 240);
        QVERIFY(!later->done);
        QCOMPARE(fx.provider.requests("get_series"), series);
        // Ending playback is the only change made before the waiting refresh is expected to
        // finish.
        playing.on = false;
        QVERIFY(runUntil(*clock, [&] { return later->done; }));
    }

    void aFailedManualRefreshAnswersFalse() {
        ScopedFakeClock clock;
        CatalogFixture fx;
        for (const QString action : {"get_live_categories", "get_vod_categories", "get_series_categories",
                                     "get_live_streams", "get_vod_streams", "get_series"}) {
            fx.provider.answer(action, 500, "down");
        }
        CatalogRepository& repo = fx.openLoaded();
        QSignalSpy progress(&repo, &CatalogRepository::loadProgress);
        QSignalSpy revisions(&repo, &CatalogRepository::refreshRevisionChanged);
        auto manual = startTask(repo.refreshCatalogManually());
        QVERIFY(runUntil(*clock, [&] { return manual->done; }));
        // A failed refresh ends with the value false, not with an error on the task; the details
        // go out in the last progress event.
        QCOMPARE(manual->value, std::optional(false));
        // The revision rises after a failed refresh too, and its signal is sent exactly once.
        QCOMPARE(repo.refreshRevision(), 1);
        QCOMPARE(revisions.count(), 1);
        const QVariantMap last = progress.last().first().toMap();
        QCOMPARE(last.value("stage").toString(), QString("error"));
        // The error's own form, never a message that could carry the request's address.
        QCOMPARE(last.value("message").toString(), QString("Refresh failed: CatalogFailure(server 500)"));
    }

    void disposingMidRefreshEndsIt() {
        ScopedFakeClock clock;
        CatalogFixture fx;
        serveCatalogue(fx.provider, Millis(2000));
        CatalogRepository& repo = fx.openLoaded();
        auto manual = startTask(repo.refreshCatalogManually());
        auto init = startTask(repo.initLiveDataFromCache());
        // At least one request must be out before the repository goes, or the test would not catch
        // the refresh in the middle.
        QTRY_VERIFY(fx.provider.requests("get_live_categories") > 0);
        // The reference repo must not be used after this; only the two tasks are read.
        fx.repo.reset();
        QVERIFY(runUntil(*clock, [&] { return manual->done && init->done; }));
        QCOMPARE(manual->value, std::optional(false));
        // Being cut off by disposal is a normal end for the initial load, not an error.
        QCOMPARE(init->error, QString());
    }

    void aFailedCategoryListIsAskedForAgain() {
        ScopedFakeClock clock;
        CatalogFixture fx;
        serveCatalogue(fx.provider);
        // Comes after serveCatalogue because it replaces the good answer set there for this one
        // action.
        fx.provider.answer("get_series_categories", 500, "down");
        CatalogRepository& repo = fx.openLoaded();
        auto init = startTask(repo.initLiveDataFromCache());
        QVERIFY(runUntil(*clock, [&] { return init->done; }));
        // One failed list out of three is enough to mark the categories as failed and to leave the
        // refresher uninitialised, while the live section still gets ready.
        QCOMPARE(repo.loadState().value("categories"), QString("failed"));
        QCOMPARE(repo.loadState().value("live"), QString("ready"));
        QVERIFY(!repo.refresher().initialized());
        // The failure is not remembered as an empty list, which could pass for a real answer.
        QVERIFY(!repo.cachedResponse("get_series_categories"));
        QVERIFY(runUntil(*clock, [&] { return repo.loadState().value("series") == "ready"; }));
        // The save has to finish before the file is read.
        await(repo.queueCategoriesSave());
        const QJsonObject saved = QJsonDocument::fromJson(fx.readFile(f::kCategories)).object();
        QVERIFY(saved.value("cache").toObject().contains("get_vod_categories"));
        // The file leaves the failed list out, so the next start can tell that it still has to be
        // asked for.
        QVERIFY(!saved.value("cache").toObject().contains("get_series_categories"));
        fx.repo.reset();

        // The next start asks again, and a real answer is kept.
        fx.provider.answer("get_series_categories", 200, generatedCategories(2));
        CatalogRepository& again = fx.open();
        auto second = startTask(again.initLiveDataFromCache());
        QVERIFY(runUntil(*clock, [&] { return second->done; }));
        // The provider outlives both repositories, so this counts the failed request of the first
        // start and the good one of the second.
        QCOMPARE(fx.provider.requests("get_series_categories"), 2);
        QCOMPARE(again.loadState().value("categories"), QString("ready"));
        QCOMPARE(again.cachedResponse("get_series_categories")->list->size(), 2);
    }

    void predicates() {
        ScopedFakeClock clock;
        CatalogFixture fx;
        CatalogRepository& repo = fx.openLoaded();
        QVERIFY(repo.liveListsNeedRefresh());
        QVERIFY(!repo.firstCategoryRowsFresh());
        // The save time and the rows are recorded by separate calls, and the test makes both for
        // the category list.
        await(repo.markListSaved("get_live_categories"));
        repo.rememberResponse("get_live_categories", categoriesAnswer(4));
        // Categories fresh, no live list: the first category's rows decide.
        QVERIFY(repo.liveListsNeedRefresh());
        // Stamped with the application clock, so that the rows grow old when the fake clock is
        // moved below.
        repo.putCategoryChannels("1", decodeCatalogBytes(liveChannels(8, 4, "1"), {}).list, appClock().now());
        // Still no bulk live list, but fresh rows for the first category are enough.
        QVERIFY(!repo.liveListsNeedRefresh());
        QVERIFY(repo.vodListsNeedRefresh());
        QVERIFY(repo.hasCachedLiveRows("1"));
        QVERIFY(!repo.hasCachedLiveRows("2"));
        clock->advance(Millis(6 * 3600 * 1000LL));
        // Six hours are past the age up to which the stored rows count as fresh.
        QVERIFY(!repo.firstCategoryRowsFresh());
        QVERIFY(repo.listNeedsRefresh("get_series"));
        repo.noteBulkFailure("get_series");
        // The series list is still missing, but a recent failure holds back the next attempt.
        QVERIFY(!repo.listNeedsRefresh("get_series"));
        // This test links no playback activity, and that reads as nothing playing.
        QVERIFY(!repo.isPlaybackActive());
    }
};

// The moc file is included below because a class with Q_OBJECT is declared in a source file, not
// in a header.
KVIO_TEST_MAIN(CatalogRefreshTest)
#include "test_catalog_refresh.moc"
