/*
 * Drives the account menu of the main screen with key presses and mouse clicks and checks the
 * focus, routes, dialogs and layout that result. A test builds a MenuWorld, which puts a tab, a
 * playlists button and the account button on a page, pushes that page as the route /home and joins
 * a ProfileMenuController to a started main screen state. The menu is opened by OK on the account
 * button or by starting the controller's task, and the outcome is read from the focused key, the
 * current modal and the navigator. The focus registry, input mode, settings and secure storage
 * pointer belong to the whole process, so init() resets state and the destructor of MenuWorld
 * detaches what it attached.
 */
#include "main_screen_host.h"
#include "main_state_fixture.h"

#include "core/system_language.h"
#include "core/ui_texts.h"
#include "lines/playlists_routes.h"
#include "screens/main/item_screens.h"
#include "screens/main/profile_menu.h"
#include "support/fake_provider.h"
#include "support/memory_secure_storage.h"
#include "support/screen_shots.h"
#include "ui_kit/app_root.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/kit_test_helpers.h"
#include "ui_kit/modal_queue.h"

#include <QApplication>
#include <QJsonDocument>
#include <QLabel>

#include <algorithm>

using namespace kvio;
using namespace kvio::test;

namespace {

// A main screen page with the top bar's tab, playlists and account buttons
// over a real main screen state, its account notices and a real navigator.
struct MenuWorld {
    // Declared first, so it is destroyed after the other members. The process-wide storage pointer
    // refers to it until the destructor clears that pointer.
    MemorySecureStorage storage;
    MainStateFixture fx;
    AppNavigator navigator;
    ScreenHost host;
    QWidget* screen = nullptr;
    MainAccountNotices* notices = nullptr;
    // A QPointer because the controller goes away with the screen on sign-out; the sign-out test
    // waits for it to turn null.
    QPointer<ProfileMenuController> controller;
    ProfileMenuButton* button = nullptr;
    // Empty stands for never refreshed, and then the refresh question has no last-refresh line.
    QString lastRefresh;
    double textScale = 1.0;

    // An empty userInfo leaves the session's record as fx.start() made it, which headerStatus uses
    // as the case without an account record. Anything else must be a JSON object, since object()
    // gives an empty one for other input.
    explicit MenuWorld(QSize size = {1920, 1080}, double scale = 1.0, const QByteArray& userInfo = {})
        : textScale(scale) {
        setPlatformSecureStorage(&storage);
        prepareMainNavigator(navigator);
        // The help route gets a plain named page, so choosing that entry has something to open and
        // a route name to compare.
        navigator.setRouteBuilder(menu_routes::kHelp, [] { return namedPage("help"); });
        fx.start();
        LineSession* line = fx.state->lineSession();
        if (!userInfo.isEmpty()) {
            line->userInfo = QJsonDocument::fromJson(userInfo).object();
        }
        screen = new QWidget();
        auto* tab = new FocusButton({.focusKey = QStringLiteral("tab_0"), .label = QStringLiteral("Home")}, screen);
        tab->setGeometry(40, 20, 200, 60);
        auto* playlists = new FocusButton(
            {.focusKey = MainAccountNotices::kPlaylistsButtonKey, .label = QStringLiteral("Playlists")}, screen);
        host.nav = &navigator;
        host.screen = screen;
        host.line = line;
        notices = new MainAccountNotices(host, screen);
        ProfileMenuHost menuHost = profileMenuHostOf(*fx.state, *notices, screen);
        // Both callbacks capture this and read the member on each call, so a test may change
        // lastRefresh after construction. For the same reason a MenuWorld must not be copied or
        // moved.
        menuHost.lastRefreshText = [this] { return lastRefresh; };
        menuHost.textScale = [this] { return textScale; };
        controller = new ProfileMenuController(std::move(menuHost), screen);
        button = new ProfileMenuButton(*controller, screen);
        const QSize side = button->sizeHint();
        // The account button ends at the screen's right edge padding, and the playlists button is
        // placed from it leftwards with a gap of 20.
        const int right = size.width() - int(screenEdgePadding(QSizeF(size)).right());
        button->setGeometry(right - side.width(), 20, side.width(), side.height());
        // The narrow width applies below 960 only: a 540 wide window gets 150, one of exactly 960
        // still gets 260.
        const int playlistsWidth = size.width() < 960 ? 150 : 260;
        playlists->setGeometry(button->x() - playlistsWidth - 20, 20, playlistsWidth, side.height());
        navigator.pushRoute(screen, QStringLiteral("/home"));
        showActive(navigator, size);
        // The focus starts away from the account button, so finding it there later shows that
        // closing the menu moved it.
        tab->setFocus();
        settle();
    }
    // Sheets still open are dismissed and their tasks get a chance to finish while the navigator
    // and fixture exist. Only then are the process-wide navigator key and storage pointer cleared,
    // so the next test does not meet pointers to destroyed members.
    ~MenuWorld() {
        dismissPendingChoiceSheets();
        settle();
        appNavigatorKey().attach(nullptr);
        setPlatformSecureStorage(nullptr);
    }
    // Alternates the event loop with the fixture, as work finished in one can queue work in the
    // other. The test of the select delay counts single milliseconds across these calls, so
    // settling must not move the fake clock.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            pump();
            fx.settle();
        }
    }
    // Settles after each press, so a repeat count stands for separate presses: seven times Down
    // moves from entry 0 to entry 7.
    void key(Qt::Key k, int times = 1) {
        for (int i = 0; i < times; ++i) {
            click(k);
            settle();
        }
    }
    // Moves the fixture's clock, not real time, then lets whatever fell due run.
    void advance(int ms) {
        fx.advance(Millis(ms));
        settle();
    }
    // OK on the account button; the menu's first entry takes the focus.
    void openByKey() {
        // Unlike openFromTab() this does not let the select delay pass, so an OK pressed straight
        // afterwards is ignored.
        button->setFocus();
        settle();
        key(Qt::Key_Return);
    }
    // Opens the menu as the frame does, the focus elsewhere meanwhile, and
    // lets the delay of its first select pass.
    std::shared_ptr<Outcome<Unit>> openFromTab() {
        focusByKey(QStringLiteral("tab_0"));
        settle();
        // The task ends only when the menu and the action chosen in it have ended. Tests keep the
        // returned run to tell a page that is still open from a finished visit.
        auto run = startTask(controller->openProfileMenu(button));
        settle();
        // Without this step the first OK of the caller would fall within the delay and select
        // nothing.
        advance(int(ProfileMenuController::kSelectDelay.count()));
        return run;
    }
    // Null when the controller is gone as well as when no menu is open, so a test may ask after
    // sign-out too.
    ProfileMenu* menu() const { return controller ? controller->menu() : nullptr; }
    QString topName() const { return navigator.topRoute() ? navigator.topRoute()->name() : QString(); }
};

} // namespace

// QTest runs each private slot as a test, apart from the init and cleanup slots and those ending
// in _data, which supply the rows for the slot of the same name. init() and cleanup() run around
// each row, so rows do not inherit settings from one another.
class ProfileMenuTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { installInputModeTracker(); }
    // Keyboard mode is set each time because one test clicks with the mouse and the mode lives in
    // a process-wide instance. Both the system language and the stored one are fixed to English,
    // so literal texts such as "Last updated" match on a machine with another locale.
    void init() {
        resetMainStateWorld();
        startFreshLineRun();
        FocusRegistry::instance().resetForTests();
        InputModeTracker::instance().setKeyboardNavigation(true);
        setSystemLocaleLanguageForTests(QStringLiteral("en"));
        await(SettingsStore::instance().writeSetting(QStringLiteral("ui_language"), QStringLiteral("en")));
    }
    // Takes back the language override, which would otherwise outlast the test.
    void cleanup() { setSystemLocaleLanguageForTests(std::nullopt); }

    // Besides the delay this covers the three cases where openProfileMenu() finishes at once
    // without a new menu: the button is hidden, the menu is already open, or a chosen action is
    // still running.
    void okRepeatedWithinTheDelaySelectsNothing() {
        MenuWorld w;
        // A button that is not shown opens nothing.
        w.button->hide();
        QVERIFY(startTask(w.controller->openProfileMenu(w.button))->done);
        QVERIFY(!w.controller->menuOpen() && !w.menu());
        w.button->show();
        w.openByKey();
        QVERIFY(w.controller->menuOpen());
        QCOMPARE(w.topName(), ProfileMenuController::kRouteName);
        QCOMPARE(focusedKey(), QStringLiteral("menu_item_0"));
        // Opening again while it is open does nothing.
        auto again = startTask(w.controller->openProfileMenu());
        QVERIFY(again->done);
        // The two routes are /home and the menu; a second opening would have made three.
        QCOMPARE(w.navigator.routes().size(), 2);

        // OK at 0 ms and at 349 ms leaves the menu open with no dialog. One more millisecond
        // completes 350 ms, and the next OK selects the first entry.
        w.key(Qt::Key_Return);
        w.advance(349);
        w.key(Qt::Key_Return);
        QVERIFY(w.controller->menuOpen());
        QVERIFY(!currentModalId());
        w.advance(1);
        w.key(Qt::Key_Return);
        QCOMPARE(currentModalId().value_or(QString()), QStringLiteral("menu_refresh"));
        // Selecting closes the menu before the action is over: while the question is on screen the
        // menu is closed and the action counts as running.
        QVERIFY(!w.controller->menuOpen() && w.controller->actionRunning());
        // Never refreshed: no last-refresh line.
        const QStringList texts = topDialogTexts(w.navigator);
        QVERIFY2(texts.contains(translate(u"refresh.message")), qPrintable(texts.join(" | ")));
        QVERIFY(!texts.join('\n').contains(QStringLiteral("Last updated")));
        // Nor while an action runs.
        QVERIFY(startTask(w.controller->openProfileMenu())->done);
        QCOMPARE(currentModalId().value_or(QString()), QStringLiteral("menu_refresh"));

        // Escape answers the question with cancel, so the catalog sees no manual refresh and the
        // focus returns to the account button.
        w.key(Qt::Key_Escape);
        QTRY_COMPARE(focusedKey(), ProfileMenuController::kButtonKey);
        QCOMPARE(w.fx.catalog->manual.calls, 0);
        QVERIFY(!w.controller->actionRunning());
    }

    void refreshShowsTheLastRefreshAndRuns() {
        MenuWorld w;
        w.lastRefresh = QStringLiteral("5 min ago");
        auto run = w.openFromTab();
        w.key(Qt::Key_Return);
        QCOMPARE(currentModalId().value_or(QString()), QStringLiteral("menu_refresh"));
        QVERIFY(topDialogTexts(w.navigator).contains(QStringLiteral("Last updated 5 min ago")));
        // The question starts on cancel, so Right is needed to reach the confirming button. The
        // wait matters because the focus may arrive after the dialog has become current.
        QTRY_COMPARE(focusedKey(), QStringLiteral("menu_refresh_cancel"));
        w.key(Qt::Key_Right);
        w.key(Qt::Key_Return);
        QTRY_VERIFY(run->done);
        QVERIFY(run->error.isEmpty());
        // Exactly one call: the confirmed question starts the refresh once.
        QCOMPARE(w.fx.catalog->manual.calls, 1);
        QTRY_COMPARE(focusedKey(), ProfileMenuController::kButtonKey);
    }

    // The eight entries stand in one column, and its ends stop the focus instead of wrapping
    // round. Left and Right do nothing. The one way out is Up from entry 0 to the sign-out button,
    // from which Down leads back to entry 0.
    void oneColumnNeighbours() {
        MenuWorld w;
        w.openByKey();
        QVERIFY(!w.menu()->menuLayout().twoColumns);
        w.key(Qt::Key_Down, 7);
        QCOMPARE(focusedKey(), QStringLiteral("menu_item_7"));
        w.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("menu_item_7"));
        w.key(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("menu_item_7"));
        w.key(Qt::Key_Up, 7);
        QCOMPARE(focusedKey(), QStringLiteral("menu_item_0"));
        w.key(Qt::Key_Left);
        QCOMPARE(focusedKey(), QStringLiteral("menu_item_0"));
        w.key(Qt::Key_Up);
        QCOMPARE(focusedKey(), ProfileMenu::kSignOutKey);
        for (Qt::Key k : {Qt::Key_Up, Qt::Key_Left, Qt::Key_Right}) {
            w.key(k);
            QCOMPARE(focusedKey(), ProfileMenu::kSignOutKey);
        }
        w.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("menu_item_0"));
    }

    // The round sign-out button shows the kit's white ring when focused:
    // white pixels at its left edge, none there unfocused.
    void signOutButtonShowsTheRing_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1920x1080") << QSize(1920, 1080);
        QTest::newRow("960x600") << QSize(960, 600);
    }
    void signOutButtonShowsTheRing() {
        QFETCH(QSize, size);
        MenuWorld w(size);
        w.openByKey();
        w.key(Qt::Key_Up);
        QCOMPARE(focusedKey(), ProfileMenu::kSignOutKey);
        // Taken while the sign-out button has the focus. After Down the focus widget is a menu
        // entry, but the same button has to be grabbed again.
        QWidget* button = QApplication::focusWidget();
        QVERIFY(button);
        // Scans the middle row of pixels from the left edge through the first fifth of the image;
        // at a width of 60 that is x 0 to 11. A pixel counts as white when its smallest channel is
        // above 200, so 255, 255, 180 does not count although it is bright.
        const auto whiteAtLeftEdge = [button] {
            const QImage image = button->grab().toImage();
            const int y = image.height() / 2;
            for (int x = 0; x < image.width() / 5; ++x) {
                const QColor c = image.pixelColor(x, y);
                if (std::min({c.red(), c.green(), c.blue()}) > 200) {
                    return true;
                }
            }
            return false;
        };
        QVERIFY(whiteAtLeftEdge());
        w.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("menu_item_0"));
        QVERIFY(!whiteAtLeftEdge());
    }

    // Entries are numbered down the columns: 0 to 3 on the left, 4 to 7 on the right, so Right
    // adds 4 and Left takes 4 away. The presses go 0, 1, 5, 6, 2, 3, where a further Down stays,
    // then 7, where a further Right stays. Three times Up leads to 4, and Up from the top of the
    // right column reaches the sign-out button as well.
    void twoColumnsOnAWideLowWindow() {
        // A large text on a low window: eight entries of the least height no longer fit.
        MenuWorld w(QSize(1920, 540), 1.6);
        w.openByKey();
        QVERIFY(w.menu()->menuLayout().twoColumns);
        QCOMPARE(w.menu()->menuLayout().rowsPerColumn, 4);
        w.key(Qt::Key_Down);
        w.key(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("menu_item_5"));
        w.key(Qt::Key_Down);
        w.key(Qt::Key_Left);
        QCOMPARE(focusedKey(), QStringLiteral("menu_item_2"));
        w.key(Qt::Key_Down);
        w.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("menu_item_3"));
        w.key(Qt::Key_Right);
        w.key(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("menu_item_7"));
        w.key(Qt::Key_Up, 3);
        QCOMPARE(focusedKey(), QStringLiteral("menu_item_4"));
        w.key(Qt::Key_Up);
        QCOMPARE(focusedKey(), ProfileMenu::kSignOutKey);
    }

    // The expected sizes are written out instead of computed, so a change of the layout rules
    // shows up here and the rows must be updated with it.
    void layout_data() {
        QTest::addColumn<QSize>("view");
        QTest::addColumn<double>("textScale");
        QTest::addColumn<bool>("twoColumns");
        QTest::addColumn<double>("top");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("entryHeight");
        QTest::newRow("1920x1080") << QSize(1920, 1080) << 1.0 << false << 80.0 << 489.6 << 84.0;
        QTest::newRow("960x600: the least width") << QSize(960, 600) << 1.0 << false << 40.0 << 300.0 << 42.0;
        QTest::newRow("540 wide: compact") << QSize(540, 960) << 1.0 << false << 60.0 << 244.0 << 46.0;
        // Eight entries of 64.0 make 512, more than the height of 480, and one column is still
        // expected because the view is compact.
        QTest::newRow("compact and short: never two columns") << QSize(800, 480) << 2.0 << false << 50.0 << 244.0
                                                               << 64.0;
        // One column would need 8 times 67.2, which is 537.6, and with the top offset of 40 that
        // passes the height of 540. Two columns of four need 268.8. At text scale 1.0 the same
        // view has entries of 42.0, together 336, and keeps one column.
        QTest::newRow("wide and low, large text") << QSize(1920, 540) << 1.6 << true << 40.0 << 400.0 << 67.2;
        QTest::newRow("wide and low") << QSize(1920, 540) << 1.0 << false << 40.0 << 489.6 << 42.0;
    }
    // Calls the layout function directly, with no window or menu. QCOMPARE compares doubles with a
    // small tolerance, so values such as 489.6 need not match to the last bit.
    void layout() {
        QFETCH(QSize, view);
        QFETCH(double, textScale);
        QFETCH(bool, twoColumns);
        QFETCH(double, top);
        QFETCH(double, width);
        QFETCH(double, entryHeight);
        const ProfileMenuLayout l = profileMenuLayout(QSizeF(view), textScale);
        QCOMPARE(l.twoColumns, twoColumns);
        QCOMPARE(l.rowsPerColumn, twoColumns ? 4 : 8);
        QCOMPARE(l.topOffset, top);
        QCOMPARE(l.width, width);
        QCOMPARE(l.entryHeight, entryHeight);
        // The panel stays inside the view.
        QVERIFY(QRectF(QPointF(0, 0), QSizeF(view)).contains(l.panel));
    }

    // The status is matched whatever its case, so "active" and "EXPIRED" find their translated
    // texts. Only the active status is green. A missing status, an empty one and a missing record
    // all expect no status line.
    void headerStatus_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QByteArray>("info");
        QTest::addColumn<QString>("text"); // "" for no status line
        QTest::addColumn<bool>("green");
        QTest::newRow("Active") << "en" << QByteArray(R"({"status":"Active"})") << "Active" << true;
        QTest::newRow("active, French") << "fr" << QByteArray(R"({"status":"active"})") << "Actif" << true;
        // A status without a translation is shown as it came but in lower case, and in the error
        // colour.
        QTest::newRow("a status the table lacks") << "en" << QByteArray(R"({"status":"Suspended"})") << "suspended"
                                                  << false;
        QTest::newRow("EXPIRED") << "en" << QByteArray(R"({"status":"EXPIRED"})") << "Expired" << false;
        QTest::newRow("Banned, French") << "fr" << QByteArray(R"({"status":"Banned"})") << "Bloqué" << false;
        QTest::newRow("no status") << "en" << QByteArray(R"({"auth":1})") << "" << false;
        QTest::newRow("an empty status") << "en" << QByteArray(R"({"status":""})") << "" << false;
        QTest::newRow("no account record") << "en" << QByteArray() << "" << false;
    }
    void headerStatus() {
        QFETCH(QString, language);
        QFETCH(QByteArray, info);
        QFETCH(QString, text);
        QFETCH(bool, green);
        // Written before the world is built, so the menu is made in the row's language and not in
        // the English that init() stored.
        await(SettingsStore::instance().writeSetting(QStringLiteral("ui_language"), language));
        MenuWorld w(QSize(1920, 1080), 1.0, info);
        w.openByKey();
        ProfileMenu* menu = w.menu();
        QVERIFY(menu);
        auto* title = menu->findChild<QLabel*>(QStringLiteral("menu_title"));
        QCOMPARE(title->text(), translate(u"pmenu.head"));
        QLabel* status = menu->statusLabel();
        // Without a status the label must not exist at all; an empty label would fail here.
        if (text.isEmpty()) {
            QVERIFY(!status);
            return;
        }
        QVERIFY(status && status->isVisible());
        QCOMPARE(status->text(), text);
        // The text can come straight from the account record. A QLabel left on automatic format
        // would render markup found in it, plain text shows it literally.
        QCOMPARE(status->textFormat(), Qt::PlainText);
        QCOMPARE(status->palette().color(QPalette::WindowText), green ? palette::kSuccess : palette::kError);
    }

    // The entry number is also the count of Down presses that reaches it from entry 0. The route
    // is the page expected on top, except for "account_info", which names a modal. An empty
    // standIn skips the check of the page's arguments.
    void closedMenuAndPagesFocusTheAccountButton_data() {
        QTest::addColumn<int>("entry"); // -1: the menu itself
        QTest::addColumn<int>("closeKey");
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("standIn");
        QTest::newRow("the menu, Back") << -1 << int(Qt::Key_Back) << "" << "";
        QTest::newRow("the menu, Escape") << -1 << int(Qt::Key_Escape) << "" << "";
        QTest::newRow("account sheet") << 1 << int(Qt::Key_Escape) << "account_info" << "";
        QTest::newRow("playlists") << 2 << int(Qt::Key_Back) << playlist_routes::kMenuPlaylists << "";
        QTest::newRow("category order") << 3 << int(Qt::Key_Back) << menu_routes::kCategoryOrder
                                        << "CategoryOrderScreen";
        QTest::newRow("favourites") << 4 << int(Qt::Key_Back) << menu_routes::kFavorites << "FavoritesScreen";
        QTest::newRow("settings") << 5 << int(Qt::Key_Escape) << menu_routes::kSettings << "SettingsScreen";
        QTest::newRow("help") << 6 << int(Qt::Key_Back) << menu_routes::kHelp << "";
        QTest::newRow("about") << 7 << int(Qt::Key_Back) << menu_routes::kAbout << "AboutScreen";
    }
    void closedMenuAndPagesFocusTheAccountButton() {
        QFETCH(int, entry);
        QFETCH(int, closeKey);
        QFETCH(QString, route);
        QFETCH(QString, standIn);
        MenuWorld w;
        auto run = w.openFromTab();
        QCOMPARE(focusedKey(), QStringLiteral("menu_item_0"));
        if (entry >= 0) {
            w.key(Qt::Key_Down, entry);
            w.key(Qt::Key_Return);
            QVERIFY(!w.controller->menuOpen());
            if (route == QLatin1String("account_info")) {
                QCOMPARE(currentModalId().value_or(QString()), route);
            } else {
                // Only /home and the new page may remain: the menu's own route has to be gone
                // before the page is pushed, or closing the page would lead back to the menu.
                QCOMPARE(routeNamesOf(w.navigator), (QStringList{"/home", route}));
                QCOMPARE(w.navigator.topRoute()->kind(), RouteKind::page);
            }
            if (!standIn.isEmpty()) {
                const QVariantMap args = standInScreenArguments(w.navigator.topRoute()->content());
                QCOMPARE(args.value("screen").toString(), standIn);
            }
            // The run lasts as long as the page or sheet is open, and the controller refuses
            // another opening meanwhile.
            QVERIFY(!run->done && w.controller->actionRunning());
        }
        w.key(Qt::Key(closeKey));
        QTRY_VERIFY(run->done);
        QVERIFY(run->error.isEmpty());
        QCOMPARE(routeNamesOf(w.navigator), QStringList{"/home"});
        QTRY_COMPARE(focusedKey(), ProfileMenuController::kButtonKey);
        QVERIFY(!w.controller->menuOpen() && !w.controller->actionRunning());
        // And it opens again.
        w.key(Qt::Key_Return);
        QVERIFY(w.controller->menuOpen());
    }

    void settingsGetTheMainScreenAndItsRefresh() {
        // Declared before the world because the builder below keeps a reference to it, and the
        // world is destroyed first.
        std::optional<SettingsScreenArgs> seen;
        MenuWorld w;
        w.controller->host().menuScreens.settings = [&seen](const SettingsScreenArgs& args) {
            seen = args;
            return namedPage("settings");
        };
        auto run = w.openFromTab();
        w.key(Qt::Key_Down, 5);
        w.key(Qt::Key_Return);
        QVERIFY(seen);
        QCOMPARE(w.topName(), menu_routes::kSettings);
        QCOMPARE(seen->mainScreen.data(), w.screen);
        QCOMPARE(seen->line, w.fx.state->lineSession());
        QCOMPARE(seen->initialSection, 0);
        // Tabs 1 and 3 supply the live and the series categories. The check for a non-empty list
        // further down keeps this from passing on two empty lists.
        QCOMPARE(seen->liveCategories, w.fx.state->content().categoriesOfTab(1));
        QCOMPARE(seen->seriesCategories, w.fx.state->content().categoriesOfTab(3));
        QVERIFY(!seen->liveCategories.isEmpty());
        // The refresh handed on is the main screen's own.
        auto refresh = startTask(seen->refreshContentManually());
        w.settle();
        QTRY_VERIFY(refresh->done);
        QCOMPARE(w.fx.catalog->manual.calls, 1);
        w.navigator.pop();
        QTRY_VERIFY(run->done);
        QTRY_COMPARE(focusedKey(), ProfileMenuController::kButtonKey);
    }

    void mouseSelectsAndAPressBesideCloses() {
        MenuWorld w;
        auto run = w.openFromTab();
        const QRect panel = w.menu()->panel()->geometry();
        // Clicks halfway between the left edge of the menu widget and the panel, level with the
        // panel's middle. With a panel starting at x 1400 the click lands at 700, inside the
        // widget but beside the panel.
        QTest::mouseClick(w.menu(), Qt::LeftButton, {}, QPoint(panel.left() / 2, panel.center().y()));
        QTRY_VERIFY(run->done);
        QCOMPARE(routeNamesOf(w.navigator), QStringList{"/home"});
        QTRY_COMPARE(focusedKey(), ProfileMenuController::kButtonKey);

        run = w.openFromTab();
        FocusTile* playlists = FocusRegistry::instance().findFocusEntry(QStringLiteral("menu_item_2"));
        // The registry finds entries by key alone, so this makes sure that the tile belongs to the
        // menu now open.
        QVERIFY(playlists && w.menu()->isAncestorOf(playlists));
        QTest::mouseClick(playlists, Qt::LeftButton);
        w.settle();
        QCOMPARE(w.topName(), playlist_routes::kMenuPlaylists);
        w.navigator.pop();
        QTRY_VERIFY(run->done);
    }

    // The question promises the MAC stays only where the device shows one (with the service).
    void signOutLeavesOnlyTheSignInScreen_data() {
        QTest::addColumn<bool>("service");
        QTest::newRow("with the service") << true;
        QTest::newRow("without the service") << false;
    }
    // Signs out through the menu and checks three things: the routes, the session object and the
    // secure storage.
    void signOutLeavesOnlyTheSignInScreen() {
        QFETCH(bool, service);
        MenuWorld w(QSize(1920, 1080), 1.0, R"({"status":"Active"})");
        if (service) {
            w.controller->host().deviceHasMac = [] { return true; };
        }
        QPointer<LineSession> line = w.fx.state->lineSession();
        // The account is stored first and the storage checked to be filled; otherwise finding it
        // empty after sign-out would prove nothing.
        await(line->storeAccountInfo());
        QVERIFY(!w.storage.values.isEmpty());
        auto run = w.openFromTab();
        w.key(Qt::Key_Up);
        QCOMPARE(focusedKey(), ProfileMenu::kSignOutKey);
        w.key(Qt::Key_Return);
        QCOMPARE(currentModalId().value_or(QString()), QStringLiteral("sign_out"));
        const QStringList texts = topDialogTexts(w.navigator);
        for (const char16_t* key :
             {u"signout.title", u"signout.message", service ? u"signout.detail" : u"signout.detail_local"}) {
            QVERIFY2(texts.contains(translate(key)), qPrintable(texts.join(" | ")));
        }
        QCOMPARE(texts.join('\n').contains(QStringLiteral("MAC")), service);
        // Dangerous: the focus starts on cancel.
        QTRY_COMPARE(focusedKey(), QStringLiteral("sign_out_cancel"));
        w.key(Qt::Key_Right);
        w.key(Qt::Key_Return);
        QTRY_VERIFY(run->done);
        QVERIFY2(run->error.isEmpty(), qPrintable(run->error));
        // The sign-in route replaces the whole stack, /home included, so Back cannot return to the
        // signed-out screen.
        QTRY_COMPARE(routeNamesOf(w.navigator), QStringList{MainAccountNotices::kSignInRoute});
        QVERIFY(!w.navigator.canPop());
        // The session object outlives the sign-out and is emptied in place; holders of the pointer
        // see a signed-out session.
        QVERIFY(line && !line->signedIn && !line->userInfo && !line->username);
        QVERIFY(w.storage.values.isEmpty());
        // The screen went, and its menu with it.
        QTRY_VERIFY(!w.controller);
        // With the storage emptied a later start has nothing to restore, so the session stays
        // signed out.
        QVERIFY(!await(line->restoreLineSession()));
    }

    // Gives four rows for each of the two languages: three window sizes in one column, and a low
    // window with text scale 1.6 for the two-column picture.
    void screenshots_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("textScale");
        for (const char* language : {"en", "fr"}) {
            for (QSize size : {QSize(1920, 1080), QSize(960, 600), QSize(540, 960)}) {
                QTest::newRow(qPrintable(galleryShotName(language, size, "profile_menu")))
                    << QString::fromLatin1(language) << size << 1.0;
            }
            QTest::newRow(qPrintable(galleryShotName(language, QSize(1920, 540), "profile_menu_two_columns")))
                << QString::fromLatin1(language) << QSize(1920, 540) << 1.6;
        }
    }
    void screenshots() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        QFETCH(double, textScale);
        await(SettingsStore::instance().writeSetting(QStringLiteral("ui_language"), language));
        MenuWorld w(size, textScale, R"({"status":"Active"})");
        w.openByKey();
        w.key(Qt::Key_Down, 2);
        QTest::qWait(250); // the menu opens on real time
        const bool two = w.menu()->menuLayout().twoColumns;
        // Ties the picture's name to the layout really shown: only the rows with enlarged text may
        // have two columns.
        QCOMPARE(two, textScale > 1.0);
        QVERIFY(saveShot(w.navigator, "screens-main-gallery", language, size,
                         two ? "profile_menu_two_columns" : "profile_menu"));
        w.key(Qt::Key_Escape);
        QTRY_COMPARE(focusedKey(), ProfileMenuController::kButtonKey);
    }
};

// The test class is declared in a .cpp, so its moc output must be included below the class;
// without it the meta-object would be missing at link time.
KVIO_WIDGET_TEST_MAIN(ProfileMenuTest)
#include "test_profile_menu.moc"
