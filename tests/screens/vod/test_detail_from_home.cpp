/*
 * Runs the same journey for a movie card and a series card, with the real detail screens in place
 * of stubs. A data row gives the item, the object name of the page it must open and the key of the
 * button that must take the focus there. The page builders go into the fixture before it starts,
 * the opener then works on the navigator that the test inspects, and Escape ends the opening task.
 */
#include "screens/home/home_screen_support.h"
#include "screens/home/home_test_support.h"
#include "screens/main/main_state_fixture.h"

#include "screens/home/home_item_actions.h"
#include "screens/main/item_screens.h"
#include "screens/vod/movie_detail_screen.h"
#include "screens/vod/series_detail_screen.h"
#include "ui_kit/route_view.h"

using namespace kvio;
using namespace kvio::test;

// Home opens the real detail pages once their builders are installed; back
// lands on the card that opened them and the rows reload.
class DetailFromHomeTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { installInputModeTracker(); }
    void init() {
        resetMainStateWorld();
        FocusRegistry::instance().resetForTests();
    }

    void backLandsOnTheCard_data() {
        QTest::addColumn<HomeItem>("item");
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("entryKey");
        HomeItem movie;
        movie.insert("type", "movie");
        movie.insert("stream_id", "7");
        movie.insert("title", "A movie");
        HomeItem series;
        series.insert("type", "series");
        series.insert("series_id", "12");
        series.insert("title", "A series");
        QTest::newRow("movie") << movie << "MovieDetailScreen" << "movie_play_btn";
        QTest::newRow("series") << series << "SeriesDetailScreen" << "series_watch_btn";
    }
    void backLandsOnTheCard() {
        QFETCH(HomeItem, item);
        QFETCH(QString, screen);
        QFETCH(QString, entryKey);
        MainStateFixture f;
        f.itemScreens.movieDetail = [](const MovieDetailArgs& args) -> QWidget* {
            return new MovieDetailScreen(args, {});
        };
        f.itemScreens.seriesDetail = [](const SeriesDetailArgs& args) -> QWidget* {
            return new SeriesDetailScreen(args, {});
        };
        f.start();
        auto root = std::make_unique<RootWindow>("home_card_3");
        int reloads = 0;
        // Only the last callback matters here: it counts reloads, so both a missing and a doubled
        // reload after one visit fail the test.
        HomeItemOpener opener{f.state.get(), root->screen, [](int) {}, [&reloads] { ++reloads; }};
        auto done = startTask(openHomeItem(opener, item, false));
        // The bottom route holds the home screen itself, so different content on top means a page
        // was pushed.
        QTRY_VERIFY(root->navigator.topRoute()->content() != root->screen);
        QCOMPARE(root->navigator.topRoute()->content()->objectName(), screen);
        QTRY_COMPARE(focusedKey(), entryKey);
        click(Qt::Key_Escape);
        QTRY_VERIFY(done->done);
        QCOMPARE(root->navigator.routes().size(), 1);
        QCOMPARE(reloads, 1);
        QTRY_COMPARE(focusedKey(), QString("home_card_3"));
        // The window goes while the fixture and its state still exist, and the events left over
        // run before the locals they may refer to are gone.
        root.reset();
        flushEvents();
    }
};

QTEST_MAIN(DetailFromHomeTest)
#include "test_detail_from_home.moc"
