/*
 * Runs the main screen's state over scripted answers and a fake clock, then compares what it holds
 * with what the fixture recorded. A test writes settings and sets configure first, calls start,
 * and moves on with advance for timed work or settle for pending work. A scripted step can give a
 * value, fail, or hold; a held step keeps the code waiting until the test opens it, which lets a
 * test act in the middle of a load. Requests are counted on the catalogue, while toasts, focus
 * asks and prompts land in fx.rec. Settings and several services are process-wide, so init resets
 * that world before each data row.
 */
#include "main_state_fixture.h"

#include "core/redactor.h"
#include "core/ui_texts.h"
#include "library/favorites_manager.h"
#include "player/session_playback_line.h"
#include "player/stream_origin_resolver.h"
#include "screens/home/home_load_tracker.h"
#include "support/favorite_targets.h"
#include "support/flush_workers.h"

#include <QJsonDocument>

using namespace kvio;
using namespace kvio::test;

namespace {

// Global because a Qt message handler is a plain function pointer and cannot capture anything.
QStringList g_debugLines;
// Ignores the message type, so warnings and errors are recorded along with debug lines.
void recordDebug(QtMsgType, const QMessageLogContext&, const QString& text) {
    g_debugLines << text;
}

QStringList titlesOf(const UiRows& rows) {
    QStringList out;
    for (const UiRow& row : rows) {
        out << row.value("title").toString();
    }
    return out;
}

// No selection and a selection without content both give an empty list, so a test that must tell
// them apart checks the selection itself as well.
UiRows contentOf(const std::optional<UiRow>& selection) {
    return selection ? selection->value("content").value<UiRows>() : UiRows{};
}

// A staged load whose Live preparation failed: the overlay stays.
void startUnderTheOverlay(MainStateFixture& fx) {
    // The three flags are categories cached, rows cached and rows stale, in that order. Stale rows
    // bring the overlay up, and the failed preparation keeps it there. A test can change
    // prep.value afterwards to script what a retry gets.
    fx.configure = [](ScriptedCatalog& c) {
        c.cache.value = CacheFreshness{true, true, true};
        c.prep.value = LivePrep::failed;
    };
    fx.start();
    QVERIFY(fx.state->startup().overlayShown());
}

// The row names no content kind. The selected tab decides that, so tests change the tab before
// opening such a row.
UiRow categoryRow(const QString& id, const QString& title) {
    return UiRow{{"id", id}, {"title", title}, {"type", "category"}};
}

} // namespace

// The main screen's state without a window: its start-up road over scripted
// catalogue answers, its listeners, and the tabs' category content.
class MainScreenStateTest : public QObject {
    Q_OBJECT

private slots:
    void init() { resetMainStateWorld(); }

    void startPageChoosesTheTab_data() {
        QTest::addColumn<QString>("startPage");
        QTest::addColumn<int>("tab");
        QTest::newRow("live") << "live" << 1;
        QTest::newRow("movies") << "movies" << 2;
        QTest::newRow("series") << "series" << 3;
        QTest::newRow("home") << "home" << 0;
        // A page name the screen does not know falls back to Home, tab 0.
        QTest::newRow("unknown") << "guide" << 0;
    }
    void startPageChoosesTheTab() {
        QFETCH(QString, startPage);
        QFETCH(int, tab);
        // Written before start, which is when the page is chosen.
        await(SettingsStore::instance().writeSetting("start_page", startPage));
        MainStateFixture fx;
        fx.start();
        QCOMPARE(fx.state->tabs().selectedTabIndex(), tab);
        QVERIFY(fx.state->tabs().openedTabs().contains(tab));
        // Home counts as opened whichever tab the start page picks.
        QVERIFY(fx.state->tabs().openedTabs().contains(0));
        // Selecting the tab and focusing it are separate steps: the focus is asked for after 100
        // ms on the fake clock, so "movies" selects tab 2 at once and yields tab_2 only then.
        QVERIFY(fx.rec.focused.isEmpty());
        fx.advance(Millis(100));
        QCOMPARE(fx.rec.focused, QStringList{QString("tab_%1").arg(tab)});
        // The second ask only finds the focus taken.
        fx.advance(Millis(300));
        QCOMPARE(fx.rec.focused.size(), 1);
    }

    // The first three columns fill CacheFreshness in order, and the preparation result travels as
    // an int that the test casts back. An empty closedBy means the overlay never closed, either
    // because it never opened or because it is still up.
    void startupRoad_data() {
        QTest::addColumn<bool>("categories");
        QTest::addColumn<bool>("rows");
        QTest::addColumn<bool>("stale");
        QTest::addColumn<int>("prep");
        QTest::addColumn<QString>("livePhase");
        QTest::addColumn<bool>("overlaySeen");
        QTest::addColumn<bool>("overlayLeft");
        QTest::addColumn<QString>("closedBy");
        QTest::addColumn<QStringList>("toasts");
        QTest::addColumn<int>("backgroundRefreshes");
        const QString failed = translate(u"refresh.failed");
        // With nothing missing or stale there is no overlay, and the lists are renewed once in the
        // background.
        QTest::newRow("fresh cache") << true << true << false << int(LivePrep::ready) << "ready" << false << false
                                     << "" << QStringList{} << 1;
        QTest::newRow("stale rows, live ready") << true << true << true << int(LivePrep::ready) << "ready" << true
                                                << false << "live_ready" << QStringList{} << 1;
        // Preparation could only fall back on cached data: the overlay closes, the user is told
        // the refresh failed, and no background refresh follows.
        QTest::newRow("rows missing, network failed") << true << false << false << int(LivePrep::cached) << "ready"
                                                      << true << false << "cache_fallback" << QStringList{failed} << 0;
        // With nothing usable the overlay stays up and no toast is shown.
        QTest::newRow("stale rows, nothing usable") << true << true << true << int(LivePrep::failed) << "ready" << true
                                                    << true << "" << QStringList{} << 0;
        // Without cached categories Live is initialised instead, and the overlay goes when Home
        // has become usable.
        QTest::newRow("nothing cached, live ready") << false << false << false << int(LivePrep::ready) << "ready"
                                                    << true << false << "home_usable" << QStringList{} << 0;
        // Differs from the row above in the Live phase alone: the preparation result still says
        // ready, yet the failed phase keeps the overlay up.
        QTest::newRow("nothing cached, live failed") << false << false << false << int(LivePrep::ready) << "failed"
                                                     << true << true << "" << QStringList{} << 0;
    }
    void startupRoad() {
        QFETCH(bool, categories);
        QFETCH(bool, rows);
        QFETCH(bool, stale);
        QFETCH(int, prep);
        QFETCH(QString, livePhase);
        QFETCH(bool, overlaySeen);
        QFETCH(bool, overlayLeft);
        QFETCH(QString, closedBy);
        QFETCH(QStringList, toasts);
        QFETCH(int, backgroundRefreshes);
        MainStateFixture fx;
        fx.configure = [&](ScriptedCatalog& c) {
            c.cache.value = CacheFreshness{categories, rows, stale};
            c.prep.value = LivePrep(prep);
            c.livePhase = livePhase;
        };
        bool seen = false;
        fx.start();
        // Connected after start, so an overlay shown during start itself sends nothing here. The
        // check after the loop makes up for that.
        QObject::connect(fx.state.get(), &MainScreenState::overlayChanged, fx.state.get(),
                         [&] { seen = seen || fx.state->startup().overlayShown(); });
        // Rows settle on the fake clock; the Home wait ends with them.
        for (int i = 0; i < 20 && fx.state->startup().overlayShown() != overlayLeft; ++i) {
            // At most 20 steps of 1000 ms. A row that expects the overlay to stay ends the loop as
            // soon as it is up, so the state is judged without running the clock further.
            fx.advance(Millis(1000));
        }
        // A close reason proves that the overlay was up at some time, even if it opened and closed
        // before the signal was connected.
        seen = seen || fx.state->startup().overlayShown() || !fx.state->startup().lastOverlayCloseReason().isEmpty();
        QVERIFY(fx.state->startup().lineOk());
        QVERIFY(fx.state->startup().started());
        QCOMPARE(seen, overlaySeen);
        QCOMPARE(fx.state->startup().overlayShown(), overlayLeft);
        QCOMPARE(fx.state->startup().lastOverlayCloseReason(), closedBy);
        QCOMPARE(fx.rec.toasts, toasts);
        QCOMPARE(fx.catalog->backgroundRefreshes, backgroundRefreshes);
        // Cached categories spare the Live initialisation; without them it runs exactly once.
        QCOMPARE(fx.catalog->initLive, categories ? 0 : 1);
        // The tab lists were read either way (a failed Live load still shows the cached ones).
        QCOMPARE(titlesOf(fx.state->content().categoriesOfTab(1)),
                 (QStringList{translate(u"menu.favorites"), "News", "Sport"}));
        // One check per start, also on the roads where loading Live failed.
        QCOMPARE(fx.rec.accountChecks, 1);
        // The end of every initial load, whatever its road.
        QCOMPARE(fx.rec.updateChecks, 1);
        QCOMPARE(fx.rec.noticeShows, 1);
    }

    // The stored line is not accepted, so the start stops before the catalogue is touched: no
    // cache look, no start, no account check, and the catalogue scope stays empty. The extra
    // second would let any delayed work show itself.
    void aRefusedLineLoadsNothing() {
        MainStateFixture fx;
        fx.restore.value = false;
        fx.start();
        fx.advance(Millis(1000));
        QVERIFY(!fx.state->startup().lineOk());
        QVERIFY(!fx.state->startup().started());
        QVERIFY(!fx.state->startup().overlayShown());
        QCOMPARE(fx.catalog->cache.calls, 0);
        QCOMPARE(fx.catalog->starts, 0);
        QCOMPARE(fx.rec.accountChecks, 0);
        QCOMPARE(catalogScope(), QString());
        // Home stays in its first loading state; the tabs hold nothing.
        QVERIFY(homeFeedOf(*fx.state)->shelves()->value().movies.isLoading());
        QVERIFY(fx.state->content().categoriesOfTab(1).isEmpty());
    }

    // "before" is the key focused when the overlay opens, "registered" tells whether it can still
    // take the focus, and "meanwhile" is the key focused when the overlay closes. An empty
    // "meanwhile" stands for the overlay's own button.
    void focusAfterTheOverlay_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("registered");
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QStringList>("focused");
        QTest::newRow("back to the key before") << "live_stream_3" << true << "" << QStringList{"live_stream_3"};
        QTest::newRow("a key gone since") << "live_stream_3" << false << "" << QStringList{"tab_0"};
        // The key is registered, yet it belongs to the overlay that is closing, so the focus goes
        // to the first tab.
        QTest::newRow("an overlay key is never kept") << "startup_retry" << true << "" << QStringList{"tab_0"};
        // The focus has already left the overlay for tab_2, so closing it asks for no focus at
        // all.
        QTest::newRow("the user moved meanwhile") << "live_stream_3" << true << "tab_2" << QStringList{};
    }
    void focusAfterTheOverlay() {
        QFETCH(QString, before);
        QFETCH(bool, registered);
        QFETCH(QString, meanwhile);
        QFETCH(QStringList, focused);
        MainStateFixture fx;
        fx.configure = [](ScriptedCatalog& c) {
            c.cache.value = CacheFreshness{true, true, true};
            c.prep.holding = true;
        };
        // Set before start, because the overlay opens during start and the earlier key has to be
        // known by then.
        fx.rec.currentKey = before;
        if (registered) {
            fx.rec.registered.insert(before);
        }
        fx.start();
        QVERIFY(fx.state->startup().overlayShown());
        fx.rec.currentKey = meanwhile.isEmpty() ? std::optional<QString>("startup_continue") : meanwhile;
        // Drops what start itself asked for, so the comparison below sees just the asks made by
        // closing the overlay.
        fx.rec.focused.clear();
        fx.catalog->prep.open(LivePrep::ready);
        fx.settle();
        QVERIFY(!fx.state->startup().overlayShown());
        QCOMPARE(fx.rec.focused, focused);
    }

    void overlayRequests() {
        MainStateFixture fx;
        startUnderTheOverlay(fx);
        QCOMPARE(fx.state->startup().overlayGeneration(), 0);
        // Retry: a new overlay generation and the load again.
        fx.catalog->prep.value = LivePrep::ready;
        // The start's look at the cache counts as the first, so the retry brings the calls to 2.
        // The generation goes from 0 to 1, which tells the new overlay from the old one.
        fx.state->startup().retryStartup();
        fx.settle();
        QCOMPARE(fx.state->startup().overlayGeneration(), 1);
        QCOMPARE(fx.catalog->cache.calls, 2);
        QVERIFY(!fx.state->startup().overlayShown());
        QCOMPARE(fx.state->startup().lastOverlayCloseReason(), QString("live_ready"));

        // Help can be opened with the overlay already closed.
        fx.state->startup().openStartupHelp();
        QCOMPARE(fx.rec.helpOpened, 1);
    }

    void continueClosesTheOverlay() {
        MainStateFixture fx;
        startUnderTheOverlay(fx);
        // Closes the overlay although the preparation had failed, and with no new load needed. No
        // earlier key was set in this test, so the focus goes to the first tab.
        fx.state->startup().continueStartup();
        fx.settle();
        QVERIFY(!fx.state->startup().overlayShown());
        QCOMPARE(fx.state->startup().lastOverlayCloseReason(), QString("continue"));
        QCOMPARE(fx.rec.focused.last(), QString("tab_0"));
    }

    // The plan "silent" is one refresh behind the screen, and "startup" is the staged load with
    // its preparation. The staged one is chosen when Live is stale, the screen is on top and
    // nothing plays; in the other stale rows the silent one runs.
    void resumeMatrix_data() {
        QTest::addColumn<bool>("liveStale");
        QTest::addColumn<bool>("vodStale");
        QTest::addColumn<bool>("playing");
        QTest::addColumn<bool>("onTop");
        QTest::addColumn<QString>("plan");
        QTest::newRow("fresh") << false << false << false << true << "none";
        QTest::newRow("movies stale") << false << true << false << true << "silent";
        QTest::newRow("live stale, on top") << true << false << false << true << "startup";
        QTest::newRow("live stale, playing") << true << false << true << true << "silent";
        QTest::newRow("live stale, under a screen") << true << false << false << false << "silent";
    }
    void resumeMatrix() {
        QFETCH(bool, liveStale);
        QFETCH(bool, vodStale);
        QFETCH(bool, playing);
        QFETCH(bool, onTop);
        QFETCH(QString, plan);
        MainStateFixture fx;
        fx.start();
        QVERIFY(fx.state->startup().started());
        fx.catalog->liveStale = liveStale;
        fx.catalog->vodStale = vodStale;
        fx.rec.onTop = onTop;
        // Only the address matters: it identifies the holder to the service.
        int holder = 0;
        if (playing) {
            // A holder that wants the screen kept awake is how the state learns that something is
            // playing.
            KeepAwakeService::instance().registerKeepAwakeHolder(&holder);
            KeepAwakeService::instance().setKeepAwakeWanted(&holder, true);
        }
        // Only a return from the background counts, not a window that got its focus back.
        AppLifecycle::instance().setState(AppLifecycleState::inactive);
        AppLifecycle::instance().setState(AppLifecycleState::resumed);
        fx.settle();
        // Also proves a zero baseline: the start with its default answers never called the
        // preparation, so a single call further down belongs to the resume.
        QCOMPARE(fx.catalog->resumeRefreshes + fx.catalog->prep.calls, 0);

        AppLifecycle::instance().setState(AppLifecycleState::hidden);
        AppLifecycle::instance().setState(AppLifecycleState::resumed);
        fx.settle();
        QCOMPARE(fx.catalog->resumeRefreshes, plan == "silent" ? 1 : 0);
        QCOMPARE(fx.catalog->prep.calls, plan == "startup" ? 1 : 0);
        // The service outlives this function, and the holder's address must not stay in it. Rows
        // that never registered the holder pass through here too.
        KeepAwakeService::instance().releaseKeepAwake(&holder);
    }

    void resumeDoesNothingUnderTheOverlayOrBeforeTheStart() {
        MainStateFixture fx;
        fx.configure = [](ScriptedCatalog& c) {
            c.cache.value = CacheFreshness{true, true, true};
            c.prep.holding = true;
            c.liveStale = true;
        };
        fx.start();
        QVERIFY(fx.state->startup().overlayShown());
        fx.state->startup().applyResumePlan();
        fx.settle();
        // This one call is the start's own, still held. A resume that ignored the overlay would
        // make it 2.
        QCOMPARE(fx.catalog->prep.calls, 1);
        QCOMPARE(fx.catalog->resumeRefreshes, 0);

        MainStateFixture early;
        // The line check never answers, so the state has not started when the resume plan is
        // applied.
        early.restore.holding = true;
        early.start();
        early.state->startup().applyResumePlan();
        early.settle();
        QCOMPARE(early.catalog->resumeRefreshes + early.catalog->prep.calls, 0);
    }

    void continueWatchingToggleRefreshesHomeOnce() {
        MainStateFixture fx;
        fx.start();
        // Gives the first Home load time to finish, so its refresh is counted before the setting
        // changes.
        fx.advance(Millis(1000));
        const int before = homeFeedOf(*fx.state)->homeRefreshCount();
        QCOMPARE(before, 1);
        await(SettingsStore::instance().writeSetting("continue_watching", false));
        fx.settle();
        QCOMPARE(homeFeedOf(*fx.state)->homeRefreshCount(), before + 1);
        QVERIFY(!homeFeedOf(*fx.state)->continueWatchingEnabled());
        // Another setting changes: the count must stay at 2, showing that Home does not refresh
        // for settings it does not follow.
        await(SettingsStore::instance().writeSetting("start_page", QString("live")));
        fx.settle();
        QCOMPARE(homeFeedOf(*fx.state)->homeRefreshCount(), before + 1);
    }

    void aDeliveryUnderAnotherScreenIsLookedAtAgain() {
        MainStateFixture fx;
        fx.start();
        fx.rec.inboxPending = true;
        fx.rec.onTop = false;
        // The message is ready but another screen lies on top, so nothing is shown and a new look
        // is due 20000 ms later. The steps below stop 1 ms short of it, reach it while still
        // covered, and then grant one more full wait with the screen on top.
        fx.state->account().presentInboxWhenOnTop();
        fx.advance(Millis(19999));
        QCOMPARE(fx.rec.inboxShows, 0);
        fx.advance(Millis(1));
        QCOMPARE(fx.rec.inboxShows, 0);
        fx.rec.onTop = true;
        fx.advance(Millis(20000));
        QCOMPARE(fx.rec.inboxShows, 1);
        // Shown once: nothing is scheduled any more.
        fx.advance(Millis(60000));
        QCOMPARE(fx.rec.inboxShows, 1);
    }

    void aSecondManualRefreshIsDropped() {
        MainStateFixture fx;
        fx.start();
        fx.catalog->manual.holding = true;
        // Started without awaiting: the manual load is held, and awaiting the first call here
        // would never return.
        auto first = startTask(fx.state->loads().refreshContentManually());
        auto second = startTask(fx.state->loads().refreshContentManually());
        fx.settle();
        QVERIFY(second->done);
        // The dropped one did not run, so it did not succeed.
        QCOMPARE(second->value, false);
        QCOMPARE(fx.catalog->manual.calls, 1);
        QVERIFY(fx.state->loads().refreshRunning());
        fx.catalog->manual.open(true);
        fx.settle();
        QVERIFY(first->done);
        QCOMPARE(first->value, true);
        QVERIFY(!fx.state->loads().refreshRunning());
        // Both toasts come from the first refresh. The dropped one added none.
        QCOMPARE(fx.rec.toasts, (QStringList{translate(u"refresh.running"), translate(u"refresh.done")}));

        // A failed one says so and can run again.
        fx.catalog->manual.failing = true;
        QCOMPARE(await(fx.state->loads().refreshContentManually()), false);
        QCOMPARE(fx.rec.toasts.last(), translate(u"refresh.failed"));
        QVERIFY(!fx.state->loads().refreshRunning());
    }

    void heroDetails_data() {
        QTest::addColumn<QVariantMap>("item");
        QTest::addColumn<QString>("info");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QVariantMap>("expected");
        // A marker for "no details expected". The test looks for this key and never compares it
        // with an answer.
        const QVariantMap none{{"none", true}};
        // Without an id nothing can be asked for, hence the empty request.
        QTest::newRow("no id") << QVariantMap{{"type", "movie"}} << R"({"info":{}})" << "" << none;
        // The item has no type and is asked for as a movie. The answer arrives, but a list in
        // place of the info map gives no details.
        QTest::newRow("info not a map") << QVariantMap{{"id", 5}} << R"({"info":[1]})" << "movie:5" << none;
        // Description serves as the plot when there is no plot, and the first entry of the
        // backdrop list is taken.
        QTest::newRow("movie, backdrop list")
            << QVariantMap{{"stream_id", "5"}}
            << R"({"info":{"description":"D","genre":"G","releaseDate":"2020","backdrop_path":["http://b.test/1.jpg","x"]}})"
            << "movie:5"
            << QVariantMap{{"plot", "D"}, {"genre", "G"}, {"releasedate", "2020"}, {"backdrop", "http://b.test/1.jpg"}};
        // Plot wins over description when both are there, and a backdrop given as plain text is
        // used as it is.
        QTest::newRow("series, backdrop text")
            << QVariantMap{{"series_id", "9"}, {"type", "series"}}
            << R"({"info":{"plot":"P","description":"D","backdrop_path":"http://b.test/s.jpg"}})"
            << "series:9" << QVariantMap{{"plot", "P"}, {"backdrop", "http://b.test/s.jpg"}};
        // The number 7 is neither a list nor a text, so there are details but their backdrop is
        // empty.
        QTest::newRow("backdrop neither") << QVariantMap{{"id", "3"}} << R"({"info":{"backdrop_path":7}})"
                                          << "movie:3" << QVariantMap{{"backdrop", QVariant()}};
    }
    void heroDetails() {
        QFETCH(QVariantMap, item);
        QFETCH(QString, info);
        QFETCH(QString, asked);
        QFETCH(QVariantMap, expected);
        MainStateFixture fx;
        fx.start();
        // Films and series get the same answer, so the recorded request is what tells which of the
        // two was asked.
        fx.catalog->movieInfo = fx.catalog->seriesInfo = QJsonDocument::fromJson(info.toUtf8()).object();
        const auto details = await(fx.state->loads().loadHeroDetails(item));
        QCOMPARE(fx.catalog->infoRequests, asked.isEmpty() ? QStringList{} : QStringList{asked});
        if (expected.contains("none")) {
            QVERIFY(!details);
            return;
        }
        QVERIFY(details);
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            // Compares the expected keys and no others; further keys in the details do not fail
            // the row.
            QCOMPARE(details->value(it.key()), it.value());
        }
    }

    void theFeaturedBackdropComesBeforeTheOverlayCloses() {
        MainStateFixture fx;
        fx.configure = [](ScriptedCatalog& c) {
            // With nothing cached the overlay waits for Home, which gives the backdrop its chance
            // to be fetched before Home is seen.
            c.cache.value = CacheFreshness{false, false, false};
            auto movies = std::make_shared<RowVector>();
            for (int id : {41, 42}) {
                movies->append(makeRow({{"stream_id", id},
                                        {"name", QString("Movie %1").arg(id)},
                                        {"stream_icon", QString("http://img.test/p%1.png").arg(id)},
                                        {"added", QString::number(1700000000 + id)}}));
            }
            c.repository()->setBulkList("get_vod_streams", movies);
            // Any film that is asked about gets this backdrop, so the test does not depend on
            // which of the two is featured.
            c.movieInfo = QJsonObject{{"info", QJsonObject{{"backdrop_path", "http://img.test/41.jpg"}}}};
        };
        fx.start();
        // The Home rows are worked out on worker threads: each second of the
        // fake clock passes only once they are done, so a slow machine does
        // not run the clock past them.
        for (int i = 0; i < 20 && fx.state->startup().overlayShown(); ++i) {
            QVERIFY(flushWorkers());
            fx.advance(Millis(1000));
        }
        QVERIFY(!fx.state->startup().overlayShown());
        QCOMPARE(fx.rec.precached.size(), 1);
        QVERIFY(fx.rec.precached.first().startsWith("http://img.test/"));
        // Noted at the moment of the precache call. Looking now would say nothing about the order,
        // as the overlay is already gone.
        QVERIFY(fx.rec.overlayShownAtPrecache);
    }

    void streamsFollowTheNewLine() {
        // The line the player plays on, as the composition root wires it.
        LineSession played(LineServices{});
        // Line A signs in as viewer with pw-1, while the address below carries other and pw-2. It
        // is not an address of this line, so it comes back unchanged.
        played.fillLineSession("http://line-a.test", {"http://line-a.test"}, "viewer", "pw-1",
                               QDateTime::currentDateTime(), std::nullopt);
        played.signedIn = true;
        StreamOriginResolver& resolver = StreamOriginResolver::instance();
        // The resolver is process-wide and the source captures the local session by reference, so
        // it must be cleared before this test returns.
        resolver.setActiveLineSource([&played] { return std::make_shared<SessionPlaybackLine>(&played); });
        const QString foreign = "http://cdn.test/live/other/pw-2/7.ts";
        QCOMPARE(await(resolver.resolveStreamUrl(foreign)), foreign);

        MainStateFixture fx;
        // Ties the player's session to the screen's: the start copies line B into it, and the
        // resolver sees the change without being told.
        fx.playedLine = &played;
        fx.server = "http://line-b.test";
        fx.user = "other";
        fx.password = "pw-2";
        fx.start();
        QCOMPARE(played.serverUrl, std::optional<QString>("http://line-b.test"));
        // The user and password in the path now match the active line, so the host is exchanged:
        // cdn.test becomes line-b.test and the path stays as it was.
        QCOMPARE(await(resolver.resolveStreamUrl(foreign)), QString("http://line-b.test/live/other/pw-2/7.ts"));
        resolver.setActiveLineSource({});
    }

    void favouritesRowHeadsEveryList() {
        MainStateFixture fx;
        fx.configure = [](ScriptedCatalog& c) {
            // An empty list, so the favourites row is the one row left on the Live tab.
            c.live = std::make_shared<RowVector>();
            auto vod = std::make_shared<RowVector>();
            vod->append(nullptr); // an element that was not a map
            vod->append(makeRow({{"category_id", 7}, {"category_name", "Drama"}}));
            c.vod = vod;
        };
        fx.start();
        const UiRows live = fx.state->content().categoriesOfTab(1);
        QCOMPARE(live.size(), 1);
        QCOMPARE(live.first().value("id").toString(), QString("favorites_live"));
        QCOMPARE(live.first().value("type").toString(), QString("favorites"));
        const UiRows vod = fx.state->content().categoriesOfTab(2);
        // Three possible rows give two: favourites and Drama. The null element is skipped, and the
        // numeric id 7 reads as text further down.
        QCOMPARE(vod.size(), 2);
        QCOMPARE(vod.first().value("contentType").toString(), QString("vod"));
        QCOMPARE(vod.at(1).value("id").toString(), QString("7"));
        QCOMPARE(vod.at(1).value("isLive").toBool(), false);
        QCOMPARE(fx.state->content().categoriesOfTab(3).first().value("id").toString(), QString("favorites_series"));
        // Home has no category list, so it gets no favourites row either.
        QVERIFY(fx.state->content().categoriesOfTab(0).isEmpty());
    }

    void aLockedMovieCategoryAsksFirst() {
        MainStateFixture fx;
        fx.start();
        fx.state->tabs().changeTab(2);
        await(ParentalStore::instance().setParentalPin("2468", std::nullopt));
        // The lock is kept per catalogue scope, which the start sets, so this has to come after
        // it.
        QVERIFY(await(ParentalStore::instance().setCategoryLock(catalogScope(), "movie", "1", true)));
        // Clears a remembered unlock; otherwise the category could open without asking and the
        // refusal would not be tested.
        ParentalStore::instance().forgetUnlock();
        fx.rec.pinAnswer = false;
        await(fx.state->content().openCategoryItem(categoryRow("1", "Drama")));
        QCOMPARE(fx.rec.pinMessages, QStringList{translate(u"pin.locked_message")});
        QVERIFY(!fx.state->content().selectedCategory());
        // A refused PIN must leave no trace: no loading mark, no selection and no request to the
        // catalogue.
        QVERIFY(!fx.state->content().isCategoryLoading("1"));
        QVERIFY(fx.catalog->itemRequests.isEmpty());

        fx.rec.pinAnswer = true;
        fx.catalog->items.value = rowsOf("stream_id", {5, 6});
        await(fx.state->content().openCategoryItem(categoryRow("1", "Drama")));
        // The same category goes by two names: the lock is kept under "movie", while the catalogue
        // is asked for "vod". A single entry also shows that the refused attempt asked nothing.
        QCOMPARE(fx.catalog->itemRequests, QStringList{"vod:1"});
        QCOMPARE(contentOf(fx.state->content().selectedCategory()).size(), 2);
        QCOMPARE(contentOf(fx.state->content().selectedCategory()).first().value("type").toString(), QString("movie"));
    }

    void aTabSwitchDropsTheAnswer() {
        MainStateFixture fx;
        fx.start();
        fx.state->tabs().changeTab(1);
        fx.catalog->items.holding = true;
        // Runs alongside the test, because the items are held and the tab has to change while the
        // answer is still out.
        auto open = startTask(fx.state->content().openCategoryItem(categoryRow("2", "Sport")));
        fx.settle();
        QVERIFY(fx.state->content().isCategoryLoading("2"));
        fx.state->tabs().changeTab(3);
        fx.catalog->items.open(rowsOf("stream_id", {1}));
        fx.settle();
        QVERIFY(open->done);
        // The answer was for the tab that has been left. It is not selected on the new one, and
        // the loading mark of that open is not touched either.
        QVERIFY(!fx.state->content().selectedCategory());
        QVERIFY(fx.state->content().isCategoryLoading("2"));
    }

    void aFailedCategoryIsMarked() {
        MainStateFixture fx;
        fx.start();
        fx.state->tabs().changeTab(1);
        fx.catalog->items.failing = true;
        await(fx.state->content().openCategoryItem(categoryRow("2", "Sport")));
        // The failed category is still selected, carrying an error flag, so the tab can show the
        // failure in its place. The loading mark is cleared and the toast names the category.
        QVERIFY(fx.state->content().selectedCategory()->value("hasError").toBool());
        QVERIFY(!fx.state->content().isCategoryLoading("2"));
        QCOMPARE(fx.rec.toasts, QStringList{translate(u"section.load_failed", {{"name", "Sport"}})});
    }

    void favouritesChangeUpdatesInPlace() {
        MainStateFixture fx;
        fx.start();
        fx.state->tabs().changeTab(1);
        const UiRow row = fx.state->content().categoriesOfTab(1).first();
        await(fx.state->content().openCategoryItem(row));
        QCOMPARE(fx.state->content().selectedCategory()->value("title").toString(),
                 translate(u"menu.favorites") + " (0)");
        // Counts moments when the selected list is empty. It is connected once the empty list is
        // already open, so a count above 0 would mean that the update cleared the list before
        // filling it, which a user would see as a flicker.
        int emptySteps = 0;
        QObject::connect(fx.state.get(), &MainScreenState::changed, fx.state.get(), [&] {
            if (fx.state->content().selectedCategory() && contentOf(fx.state->content().selectedCategory()).isEmpty()) {
                ++emptySteps;
            }
        });
        await(fx.state->favorites()->addFavoriteItem(target("live", "44", QString("Channel 44"))));
        // The change reaches the open list through later events, so it is waited for.
        QTRY_COMPARE(contentOf(fx.state->content().selectedCategory()).size(), 1);
        QCOMPARE(fx.state->content().selectedCategory()->value("title").toString(),
                 translate(u"menu.favorites") + " (1)");
        QVERIFY(fx.state->content().selectedCategory()->value("refresh").toBool());
        // A favourite is stored without an address in this test; the play address is built from
        // the fixture's line and the stream id 44.
        QCOMPARE(contentOf(fx.state->content().selectedCategory()).first().value("streamUrl").toString(),
                 QString("http://line.test/u/p/44"));
        QCOMPARE(emptySteps, 0);

        fx.state->content().leaveFavoritesCategory();
        QVERIFY(!fx.state->content().selectedCategory());
    }

    void liveRowsForPlayers() {
        MainStateFixture fx;
        fx.start();
        auto items = std::make_shared<RowVector>();
        items->append(makeRow({{"stream_id", 9}, {"name", "Nine"}, {"tv_archive", 1}, {"tv_archive_duration", 3}}));
        // A row without an id stays in the list with an empty address, so positions still match
        // the catalogue's answer.
        items->append(makeRow({{"name", "No id"}}));
        items->append(makeRow({{"stream_id", 8}, {"stream_url", "http://given.test/8"}}));
        fx.catalog->items.value = items;
        const UiRows rows = await(fx.state->content().loadLiveCategoryRows("4"));
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(0).value("streamUrl").toString(), QString("http://line.test/u/p/9"));
        QCOMPARE(rows.at(0).value("tv_archive").toInt(), 1);
        QCOMPARE(rows.at(1).value("streamUrl").toString(), QString());
        // The archive field is copied when the source row has it and is not filled in with a
        // default.
        QVERIFY(!rows.at(1).contains("tv_archive"));
        // An address given by the row wins over one built from its id 8.
        QCOMPARE(rows.at(2).value("streamUrl").toString(), QString("http://given.test/8"));

        // A manual load that finds nothing leaves the selection; a failure says so.
        fx.catalog->items.value = std::make_shared<RowVector>();
        await(fx.state->content().loadLiveCategoryManually("4", "Four"));
        QVERIFY(!fx.state->content().selectedCategory());
        fx.catalog->items.failing = true;
        await(fx.state->content().loadLiveCategoryManually("4", "Four"));
        // One toast in all: the load that found nothing stayed silent, and only the failure spoke.
        QCOMPARE(fx.rec.toasts, QStringList{translate(u"section.error_loading")});
    }

    void releaseYears_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("year");
        // The release date is looked at before the year field, so 2019 wins over 2001.
        QTest::newRow("release date") << R"({"releaseDate":"2019-05-03","year":"2001"})" << "2019";
        QTest::newRow("year too far ahead") << R"({"year":"3021"})" << "";
        QTest::newRow("two digits") << R"({"year":"19"})" << "";
        // A year out of range does not end the search: 1899 is refused and the added field
        // supplies 1999.
        QTest::newRow("before 1900") << R"({"year":"1899","added":"1999"})" << "1999";
        // With no year on the row itself, the air date of the first season is used.
        QTest::newRow("first season") << R"({"seasons":[{"air_date":"2011-04-17"}]})" << "2011";
        QTest::newRow("info") << R"({"info":{"releaseDate":"1994-09-22"}})" << "1994";
        QTest::newRow("not a number") << R"({"year":"20x1"})" << "";
        QTest::newRow("nothing") << R"({})" << "";
    }
    void releaseYears() {
        QFETCH(QString, json);
        QFETCH(QString, year);
        const auto row = CatalogRow::fromJson(QJsonDocument::fromJson(json.toUtf8()).object());
        // The current day is passed in fixed, so the limit on years ahead does not move with the
        // machine's clock.
        QCOMPARE(releaseYearOf(*row, QDate(2026, 3, 14)), year);
    }

    // A title appears when it helps to tell lines apart: with at least two stored, and with a name
    // of its own. The name is trimmed first, so one made of blanks counts as none.
    void overlayTitle_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("stored");
        QTest::addColumn<QString>("title");
        QTest::newRow("several") << "  My Line " << 2 << "My Line";
        QTest::newRow("only one") << "My Line" << 1 << "";
        // Letter case and punctuation are ignored when a name is compared with the product's.
        QTest::newRow("the product's own") << "Kestri-vio_." << 3 << "";
        QTest::newRow("blank") << "   " << 3 << "";
    }
    void overlayTitle() {
        QFETCH(QString, name);
        QFETCH(int, stored);
        QFETCH(QString, title);
        QCOMPARE(startupOverlayTitle(name, stored), title);
    }

    // Failures can carry stream addresses with the line's password: the debug
    // lines keep what failed and lose the secret.
    void failureLinesKeepNoSecret_data() {
        // "where" picks the step that fails, "line" is the start of the log line expected for it,
        // and "leak" is the error text carrying the password.
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("leak");
        const QString inPath = "open failed: http://line-a.test/live/viewer/Zx9secretQ/5.ts";
        QTest::newRow("line check") << "restore" << "Authentication check error: " << inPath;
        QTest::newRow("initial load") << "cache" << "Error loading initial data: " << inPath;
        QTest::newRow("lists") << "categories" << "Error refreshing UI: " << inPath;
        // No address surrounds the password here, so recognising the shape of a stream address is
        // not enough: the password itself must be known as a secret.
        QTest::newRow("lists, the bare password") << "categories" << "Error refreshing UI: "
                                                  << "open failed: refused Zx9secretQ";
    }
    void failureLinesKeepNoSecret() {
        QFETCH(QString, where);
        QFETCH(QString, line);
        QFETCH(QString, leak);
        // The rows share one password. Without this, a secret remembered from an earlier row could
        // hide that this start did not register its own.
        clearRedactionSecrets();
        g_debugLines.clear();
        const auto previous = qInstallMessageHandler(recordDebug);
        {
            // The fixture lives in an inner block so that it is destroyed while the recorder is
            // still installed; lines logged during its closing are checked as well.
            MainStateFixture fx;
            fx.password = "Zx9secretQ";
            if (where == "restore") {
                fx.restore.failing = true;
                fx.restore.errorText = leak;
            }
            fx.configure = [&](ScriptedCatalog& c) {
                if (where == "cache") {
                    c.cache.failing = true;
                    c.cache.errorText = leak;
                } else if (where == "categories") {
                    c.categoriesError = leak;
                }
            };
            fx.start();
            fx.advance(Millis(1000));
        }
        qInstallMessageHandler(previous);
        const QStringList lines = g_debugLines.filter(line);
        QVERIFY2(!lines.isEmpty(), qPrintable(g_debugLines.join('\n')));
        // Looks at each recorded line, not just the expected one, since the same error could also
        // be logged elsewhere.
        for (const QString& text : g_debugLines) {
            QVERIFY2(!text.contains("Zx9secretQ"), qPrintable(text));
        }
        // Redaction must remove the secret and keep the cause readable.
        QVERIFY(lines.first().contains("open failed"));
    }

    void closingDuringAnAwaitChangesNothing() {
        MainStateFixture fx;
        fx.restore.holding = true;
        fx.start();
        fx.state->close();
        // The line check succeeds, but only after the close, so neither the line nor the catalogue
        // may be taken up.
        fx.restore.open(true);
        fx.settle();
        QVERIFY(!fx.state->startup().lineOk());
        QCOMPARE(fx.catalog->starts, 0);

        MainStateFixture loading;
        loading.start();
        loading.state->tabs().changeTab(1);
        loading.catalog->items.holding = true;
        auto open = startTask(loading.state->content().openCategoryItem(categoryRow("2", "Sport")));
        loading.settle();
        // Taken while the category is loading, so the comparison after the close covers whatever
        // the selection holds during a load.
        const auto before = loading.state->content().selectedCategory();
        loading.state->close();
        // A failure is the telling answer here: on an open state it would mark the selection and
        // show a toast.
        loading.catalog->items.openFailing();
        loading.settle();
        QVERIFY(open->done);
        QCOMPARE(loading.state->content().selectedCategory(), before);
        QVERIFY(loading.rec.toasts.isEmpty());

        // Disposed while the staged load waits: the answer reaches nothing.
        MainStateFixture staged;
        staged.configure = [](ScriptedCatalog& c) {
            c.cache.value = CacheFreshness{true, true, true};
            c.prep.holding = true;
        };
        staged.start();
        QVERIFY(staged.state->startup().overlayShown());
        ScriptedCatalog* catalog = staged.catalog;
        Q_UNUSED(catalog);
        staged.state->close();
        // On an open state this answer closes the overlay. Here it must stay, which shows that the
        // closed state no longer reacts.
        staged.catalog->prep.open(LivePrep::ready);
        staged.settle();
        QVERIFY(staged.state->startup().overlayShown());
    }
};

// The moc include that follows is needed because a class with Q_OBJECT is declared in this source
// file and not in a header.
KVIO_TEST_MAIN(MainScreenStateTest)
#include "test_main_screen_state.moc"
