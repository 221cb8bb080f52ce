/*
 * The load tracker is driven here by a fake clock, a fixture repository and shelves whose fake
 * sources can be held back or made to fail. A test starts a refresh and a wait, releases sources
 * or moves the clock, and checks how the wait ended. Row results reach the tracker through the
 * shelves and category states through the repository; together they decide the home phase and when
 * the single cold-start event is sent. The load clock, event sink and low-memory switch are
 * process-wide, so tests have to put them back.
 */
#include "catalog/catalog_decoding.h"
#include "catalog/catalog_scope.h"
#include "catalog/catalog_test_line.h"
#include "core/event_logger.h"
#include "home_test_support.h"
#include "screens/home/home_load_tracker.h"
#include "support/fake_clock.h"
#include "support/test_env.h"

#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

struct Event {
    QString category;
    QString name;
    EventData data;
    // A missing key gives an invalid QVariant, which reads as 0, false or an empty string.
    QVariant value(const QString& key) const {
        for (const auto& [k, v] : data) {
            if (k == key) {
                return v;
            }
        }
        return {};
    }
};

// Goes through the real decoder, so the rows have the form the shelves get from a catalogue reply.
RowList someMovies() {
    return decodeCatalogBytes(R"([{"stream_id":1,"name":"A","stream_icon":"img/a.png","added":"5"}])", {}).list;
}

// Each call gives a new name, "p:tracked1", then "p:tracked2", so nothing remembered for one scope
// can satisfy a test that uses another.
QString freshScope() {
    static int n = 0;
    return QStringLiteral("p:tracked%1").arg(++n);
}

// A repository for the load states, the shelves over fake sources, and the events sent.
struct TrackerWorld {
    // Declared first, so the fake clock is in place before the other members are built and is
    // removed after them.
    ScopedFakeClock clock;
    CatalogFixture catalog;
    HomeShelvesController shelves;
    FakeFeed feed;
    QList<Event> events;
    QString scope = freshScope();

    TrackerWorld() {
        catalog.openLoaded();
        resetEventLoggerForTests();
        // The sink captures this object, so the destructor must take it out before the event list
        // goes away.
        installEventSink([this](const QString& category, const QString& name, const EventData& data) {
            events.append({category, name, data});
        });
    }
    // Held sources are released and flushed first, so that runs still waiting on them can end
    // while the shelves and feed exist.
    ~TrackerWorld() {
        feed.openAll();
        flushEvents();
        installEventSink({});
        setLowMemoryMode(false);
    }
    // The tracker points at the repository and shelves of this world and must be destroyed before
    // it. The request counter answers 2 for films and 0 for anything else, the numbers expected
    // later in the cold-start event.
    std::unique_ptr<HomeLoadTracker> tracker(bool homeIsStartPage = true) {
        return std::make_unique<HomeLoadTracker>(catalog.repo.get(), &shelves, homeIsStartPage,
                                                 [](const QString& action) {
                                                     return action == "get_vod_streams" ? 2 : 0;
                                                 });
    }
    std::shared_ptr<Outcome<Unit>> refresh() { return startTask(shelves.refreshShelves(scope, feed.sources(), true)); }
    void categoriesReady() { catalog.repo->setLoadState("categories", "ready"); }
    // Counts by category and name together, since other events arrive through the same sink.
    int coldStarts() const {
        return int(std::count_if(events.begin(), events.end(),
                                 [](const Event& e) { return e.category == "ui" && e.name == "home_cold_start"; }));
    }
};

} // namespace

class HomeLoadTrackerTest : public QObject {
    Q_OBJECT

private slots:
    void satisfiedOutcomes_data() {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("satisfied");
        // A wait is satisfied when the screen can be shown, even if only because the time ran out.
        // Being replaced, torn down or ended by a button is not.
        for (const char* yes : {"home_usable", "cap", "live_ready"}) {
            QTest::newRow(yes) << QString(yes) << true;
        }
        for (const char* no : {"superseded", "disposed", "retry", "continue"}) {
            QTest::newRow(no) << QString(no) << false;
        }
    }
    void satisfiedOutcomes() {
        QFETCH(QString, outcome);
        QFETCH(bool, satisfied);
        QCOMPARE(HomeLoadTracker::isHomeWaitSatisfied(outcome), satisfied);
    }

    void startingOnLiveAnswersAtOnce() {
        TrackerWorld w;
        auto tracker = w.tracker(false);
        QCOMPARE(tracker->phases().value("home"), "pending");
        // Home is not the start page, so the wait is over at once, without a turn of the event
        // loop. From here the home phase simply follows the categories.
        auto wait = startTask(tracker->waitForHomeUsable(w.scope));
        QVERIFY(wait->done);
        QCOMPARE(wait->value, std::optional<QString>("live_ready"));
        w.catalog.repo->setLoadState("categories", "loading");
        QCOMPARE(tracker->phases().value("home"), "loading");
        w.categoriesReady();
        QCOMPARE(tracker->phases().value("home"), "ready");
        QCOMPARE(tracker->phases().value("categories"), "ready");
    }

    void homePhaseAndWait_data() {
        QTest::addColumn<bool>("lowMemory");
        QTest::addColumn<bool>("moviesFail");
        QTest::addColumn<QString>("phase");
        QTest::newRow("low memory: the series row is not waited for") << true << false << "ready";
        // The wait still ends as "home_usable" although the phase is "failed": it waits for the
        // rows to settle, not for them to succeed.
        QTest::newRow("failed movies, nothing featured") << false << true << "failed";
    }
    void homePhaseAndWait() {
        QFETCH(bool, lowMemory);
        QFETCH(bool, moviesFail);
        QFETCH(QString, phase);
        TrackerWorld w;
        setLowMemoryMode(lowMemory);
        // In the low-memory row the series source stays held until openAll() below, so the wait
        // can only have ended without it.
        w.feed.series.hold();
        if (moviesFail) {
            w.feed.movies.fail(catalogFailure("server"));
            w.feed.series.answer({});
        } else {
            w.feed.movies.answer(someMovies());
        }
        auto tracker = w.tracker();
        w.categoriesReady();
        auto run = w.refresh();
        // No source has delivered yet, so ready categories alone do not make Home ready.
        QCOMPARE(tracker->phases().value("home"), "loading");
        auto wait = startTask(tracker->waitForHomeUsable(w.scope));
        QTRY_VERIFY(wait->done);
        QCOMPARE(wait->value, std::optional<QString>("home_usable"));
        QCOMPARE(tracker->phases().value("home"), phase);
        w.feed.openAll();
        QTRY_VERIFY(run->done);
    }

    void theCapEndsAWaitOnRowsStillLoading() {
        TrackerWorld w;
        // With the movies held, nothing but the time limit can end this wait.
        w.feed.movies.hold();
        auto tracker = w.tracker();
        auto run = w.refresh();
        auto wait = startTask(tracker->waitForHomeUsable(w.scope));
        // The limit is 60 seconds: at 59000 ms the wait must still run, and 1000 ms more reaches
        // it. The flush gives a timer that fires too early the chance to show.
        w.clock->advance(Millis(59000));
        flushEvents();
        QVERIFY(!wait->done);
        w.clock->advance(Millis(1000));
        QTRY_VERIFY(wait->done);
        QCOMPARE(wait->value, std::optional<QString>("cap"));
        w.feed.openAll();
        QTRY_VERIFY(run->done);
    }

    void aNewWaitOrScopeSupersedes() {
        TrackerWorld w;
        w.feed.movies.hold();
        auto tracker = w.tracker();
        auto run = w.refresh();
        auto first = startTask(tracker->waitForHomeUsable(w.scope));
        // Only one wait runs at a time; a second one ends the first even for the same scope.
        auto second = startTask(tracker->waitForHomeUsable(w.scope));
        QTRY_VERIFY(first->done);
        QCOMPARE(first->value, std::optional<QString>("superseded"));
        QVERIFY(!second->done);
        // Another line while the wait runs.
        FakeFeed other;
        // A refresh for a different scope also ends the wait, because the rows it was waiting for
        // are no longer the ones shown.
        auto switched = startTask(w.shelves.refreshShelves(freshScope(), other.sources(), true));
        QTRY_VERIFY(second->done);
        QCOMPARE(second->value, std::optional<QString>("superseded"));
        // The overlay's own buttons end a wait.
        auto third = startTask(tracker->waitForHomeUsable(w.scope));
        // The reason passed in becomes the outcome of the wait.
        tracker->endHomeWait("retry");
        QTRY_VERIFY(third->done);
        QCOMPARE(third->value, std::optional<QString>("retry"));
        w.feed.openAll();
        // Both runs must be over before this function returns, since the second feed is local to
        // it.
        QTRY_VERIFY(run->done && switched->done);
    }

    void theColdStartIsReportedOnceAfterTheOverlayCloses() {
        TrackerWorld w;
        w.feed.movies.hold();
        restartCatalogLoadClock();
        // Recorded before the clock moves, so ms_categories is 0 in the event.
        recordStartupMilestone("categories_ready");
        auto tracker = w.tracker();
        w.categoriesReady();
        auto run = w.refresh();
        auto wait = startTask(tracker->waitForHomeUsable(w.scope));
        w.clock->advance(Millis(1500));
        // The first close counts: closed_by is "cap" even though a second reason follows.
        tracker->recordStartupClosed("cap");
        tracker->recordStartupClosed("home_usable");
        flushEvents();
        // A closed overlay is not enough; the event is held until the movies row has settled.
        QCOMPARE(w.coldStarts(), 0);
        w.feed.movies.open(someMovies());
        QTRY_VERIFY(wait->done);
        QTRY_COMPARE(w.coldStarts(), 1);
        // Refers into the event list, so it must not be used after another event is appended.
        const Event& event = w.events.last();
        QCOMPARE(event.value("closed_by").toString(), "cap");
        QCOMPARE(event.value("featured").toString(), "stand_in");
        QCOMPARE(event.value("ms_categories").toLongLong(), 0);
        // -1 marks a milestone that was never reached; no live milestone is recorded in this test.
        QCOMPARE(event.value("ms_live").toLongLong(), -1);
        // The movies were released only after the clock had moved 1500 ms, so Home cannot have
        // been usable sooner.
        QVERIFY(event.value("ms_usable").toLongLong() >= 1500);
        QCOMPARE(event.value("cold").toBool(), true);
        QCOMPARE(event.value("vod_requests").toInt(), 2);
        QCOMPARE(event.value("series_requests").toInt(), 0);
        QVERIFY(startupMilestoneTimes().contains("movies_settled"));
        // Reporting also stops the load clock, which ends this measured run.
        QVERIFY(!catalogLoadClockRunning());
        // Later changes send nothing more.
        auto again = w.refresh();
        QTRY_VERIFY(again->done && run->done);
        flushEvents();
        QCOMPARE(w.coldStarts(), 1);
    }

    void closingFirstReportsNothing() {
        TrackerWorld w;
        w.feed.movies.hold();
        restartCatalogLoadClock();
        auto tracker = w.tracker();
        auto run = w.refresh();
        auto wait = startTask(tracker->waitForHomeUsable(w.scope));
        tracker->recordStartupClosed("continue");
        // Destroyed while the movies are still held: the wait ends as "disposed", the load clock
        // stops, and the rows arriving afterwards send no event.
        tracker.reset();
        QTRY_VERIFY(wait->done);
        QCOMPARE(wait->value, std::optional<QString>("disposed"));
        QVERIFY(!catalogLoadClockRunning());
        w.feed.openAll();
        QTRY_VERIFY(run->done);
        flushEvents();
        QCOMPARE(w.coldStarts(), 0);
    }

    void anOlderRunRecordsNothing() {
        TrackerWorld w;
        restartCatalogLoadClock();
        auto tracker = w.tracker();
        tracker->setHomeFeedScope(w.scope);
        // A second start begins a new run, while the tracker was set up under the first. The close
        // and the loaded movies below would otherwise complete a report, but they must not be
        // counted towards the newer run.
        restartCatalogLoadClock();
        tracker->recordStartupClosed("home_usable");
        w.feed.movies.answer(someMovies());
        auto run = w.refresh();
        QTRY_VERIFY(run->done);
        flushEvents();
        QCOMPARE(w.coldStarts(), 0);
        QVERIFY(startupMilestoneTimes().isEmpty());
        // Stopped by hand, so that the clock does not run on into another test.
        stopCatalogLoadClock();
    }
};

KVIO_TEST_MAIN(HomeLoadTrackerTest)
#include "test_home_load_tracker.moc"
