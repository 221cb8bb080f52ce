/*
 * Builds a MainScreen with the Home sections installed, pushes it on a real navigator under a fake
 * clock, and fills its shelves by hand. It then checks the rows shown, the backdrop address in
 * both places that hold it, a screenshot, and the screen a card opens.
 */
#include "home_screen_support.h"
#include "main_state_fixture.h"

#include "screens/main/home_section.h"
#include "screens/main/item_screens.h"
#include "screens/main/main_screen.h"
#include "ui_kit/route_view.h"

using namespace kvio;
using namespace kvio::test;

// The Home parts plugged into the real main screen: its Home tab is the Home
// screen over the screen's own shelves, its backdrop follows the banner, and
// OK on a card opens the card's screen.
class HomeSectionTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { installInputModeTracker(); }
    void init() {
        resetMainStateWorld();
        FocusRegistry::instance().resetForTests();
        InputModeTracker::instance().setKeyboardNavigation(true);
    }

    // Supplies the language and size columns that the test fetches.
    void homeTabOfTheMainScreen_data() { addShotRows("main-home"); }
    void homeTabOfTheMainScreen() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        await(SettingsStore::instance().writeSetting("ui_language", language));
        FakeClock clock;
        setAppClock(&clock);
        PaintedPosterSource posters;
        setPosterImageSource(&posters);
        ScriptedCatalog* catalog = nullptr;
        // Left empty, so the catalogue keeps its default answers.
        std::function<void(ScriptedCatalog&)> configure;
        MainScreenLinks links;
        links.clock = &clock;
        links.restoreLine = [](LineSession& line) -> QCoro::Task<bool> {
            fillSignedInLine(line, "http://line-a.test", "viewer", "pw-1");
            co_return true;
        };
        links.makeCatalog = scriptedCatalogMaker(&catalog, &configure);
        MainScreenSections sections = defaultMainScreenSections();
        // Must come before the sections are moved into the screen.
        installHomeSections(sections);
        auto root = std::make_unique<RootWindow>();
        root->navigator.resize(size);
        auto* screen = new MainScreen(nullptr, nullptr, std::move(links), std::move(sections));
        root->navigator.pushRoute(screen, QStringLiteral("/home"));
        // Time stands still unless the test moves it, so timers with a delay need the explicit
        // advances between the settle calls.
        auto settle = [&clock] {
            for (int i = 0; i < 4; ++i) {
                pump();
                flushEvents();
                clock.advance(Millis(0));
            }
        };
        settle();
        clock.advance(Millis(400));
        settle();
        // Puts the rows straight into the screen's own shelves, with no catalogue load involved.
        screen->state().shelves()->updateHomeRows([](HomeRows& rows) { rows = filledRows(2, 3, 8, 4); });
        settle();
        clock.advance(Millis(400));
        settle();

        auto* home = qobject_cast<HomeScreen*>(screen->tabBody(0));
        QVERIFY(home);
        QCOMPARE(home->shownRows(), (QStringList{"hero", "cw", "movies", "series"}));
        // The feed and the state must agree on the banner's first backdrop.
        QCOMPARE(homeBackdropFeedOf(*screen)->url(), std::optional<QString>("http://img.test/backdrop/0.jpg"));
        QCOMPARE(screen->state().heroBackdropUrl(), std::optional<QString>("http://img.test/backdrop/0.jpg"));
        QVERIFY(screen->findChild<HomeBackdrop*>());
        QVERIFY(saveShot(root->navigator, "screens_main-gallery", language, size, "main-home"));

        // The key counts cards from 0, so this is the third film, expected to open with id 3.
        QVERIFY(focusByKey("home_movies_2"));
        settle();
        click(Qt::Key_Return);
        settle();
        const QVariantMap opened = standInScreenArguments(root->navigator.topRoute()->content());
        QCOMPARE(opened.value("screen").toString(), QString("MovieDetailScreen"));
        QCOMPARE(opened.value("id").toString(), QString("3"));
        root->navigator.pop();
        settle();
        // The window goes while the clock and poster source it may use still exist; the global
        // pointers to these locals are cleared after that.
        root.reset();
        flushEvents();
        setAppClock(nullptr);
        setPosterImageSource(nullptr);
    }
};

KVIO_WIDGET_TEST_MAIN(HomeSectionTest)
#include "test_home_section.moc"
