/*
 * Opens the whole main screen with the Home sections installed, gives it known rows, then checks
 * what it shows and where key presses lead. Order matters: the sections go in before the window
 * opens, and the first load is awaited before the rows are replaced. The app clock and the poster
 * source are set from objects of the test and cleared at its end.
 */
#include "home_screen_support.h"
#include "screens/main/main_screen_window.h"

#include "screens/home/home_section.h"
#include "screens/main/item_screens.h"
#include "ui_kit/route_view.h"

using namespace kvio;
using namespace kvio::test;

// The Home parts plugged into the real main screen: its Home tab is the Home
// screen over the screen's own shelves, reached from the tabs by key, its
// backdrop follows the banner, and OK on a card opens the card's screen.
class HomeSectionTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { installInputModeTracker(); }
    // The focus registry is a shared instance that outlives a data row, so it is reset before each
    // one. Keyboard navigation is switched on because the test moves by key and reads the focused
    // key.
    void init() {
        resetMainStateWorld();
        FocusRegistry::instance().resetForTests();
        InputModeTracker::instance().setKeyboardNavigation(true);
    }

    void homeTabOfTheMainScreen_data() { addShotRows("main-home"); }
    void homeTabOfTheMainScreen() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        await(SettingsStore::instance().writeSetting("ui_language", language));
        PaintedPosterSource posters;
        setPosterImageSource(&posters);
        {
            // The inner block destroys the window while the poster source is still alive and set.
            ScreenWindow w;
            setAppClock(&w.clock);
            installHomeSections(w.sections);
            w.open(size);
            // The screen's own first load ends before the test sets the rows.
            await(homeFeedOf(w.screen->state())->shelves()->refreshHomeRows(homeFeedOf(w.screen->state())));
            homeFeedOf(w.screen->state())->shelves()->updateHomeRows([](HomeRows& rows) {
                rows = filledRows(2, 3, 8, 4);
            });
            w.settle();
            w.clock.advance(Millis(400));
            w.settle();

            auto* home = qobject_cast<HomeScreen*>(w.screen->tabBody(0));
            // The cast gives null if tab 0 holds some other widget, so this also proves that the
            // Home section was plugged in.
            QVERIFY(home);
            QCOMPARE(home->shownRows(), (QStringList{"hero", "cw", "movies", "series"}));
            // The banner's address must show up both in the screen's backdrop feed and in the Home
            // feed of its state; an unset value fails too.
            QCOMPARE(homeBackdropFeedOf(*w.screen)->url(), std::optional<QString>("http://img.test/backdrop/0.jpg"));
            QCOMPARE(homeFeedOf(w.screen->state())->heroBackdropUrl(),
                     std::optional<QString>("http://img.test/backdrop/0.jpg"));
            QVERIFY(w.screen->findChild<HomeBackdrop*>());
            QVERIFY(saveShot(w.root->navigator, "screens_main-gallery", language, size, "main-home"));

            QCOMPARE(focusedKey(), QString("tab_0"));
            w.key(Qt::Key_Down);
            w.clock.advance(Millis(400));
            w.settle();
            QCOMPARE(focusedKey(), QString("home_hero_open"));
            // Two Downs go from the banner past "cw" to "movies", and two Rights go from card 0 to
            // card 2.
            w.key(Qt::Key_Down);
            w.key(Qt::Key_Down);
            w.key(Qt::Key_Right);
            w.key(Qt::Key_Right);
            QCOMPARE(focusedKey(), QString("home_movies_2"));
            w.key(Qt::Key_Return);
            const QVariantMap opened = standInScreenArguments(w.root->navigator.topRoute()->content());
            QCOMPARE(opened.value("screen").toString(), QString("MovieDetailScreen"));
            // The focus key counts cards from zero, so home_movies_2 is the third movie, whose id
            // is 3.
            QCOMPARE(opened.value("id").toString(), QString("3"));
            w.root->navigator.pop();
            w.settle();
        }
        // The poster source is a local of this function, so the pointer to it must be cleared
        // before the function returns.
        setAppClock(nullptr);
        setPosterImageSource(nullptr);
    }
};

KVIO_WIDGET_TEST_MAIN(HomeSectionTest)
#include "test_home_section.moc"
