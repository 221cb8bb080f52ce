/*
 * Opens a complete main screen in a ScreenWindow and checks how its frame reacts to keys, resizing
 * and loading. Sections and catalog settings have to be assigned before open, which builds the
 * screen from them. After that a test picks a tab with changeTab, sends keys, and reads the result
 * from the focused key, the open dialog and the screen's state. CountingSections wraps the default
 * sections where a test needs to know what the screen called, and delays run on the window's own
 * clock, which the test moves by hand.
 */
#include "main_screen_window.h"

#include "screens/main/tab_loading_placeholder.h"
#include "support/plain_tab_bodies.h"
#include "screens/main/profile_menu.h"
#include "screens/search/search_overlay.h"
#include "screens/main/main_top_bar.h"
#include "support/screen_shots.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/modal_queue.h"

#include <QApplication>
#include <QScrollArea>

using namespace kvio;
using namespace kvio::test;

namespace {

// The default sections, counting what the screen asks of them.
struct CountingSections {
    // Counted by tab: 0 Home, 1 Live, 2 Movies, 3 Series. A tab that was never asked for has no
    // entry, and value() then gives 0.
    QMap<int, int> builds;
    QMap<int, int> updates;
    QList<int> searches;
    int menus = 0;

    // The functions put into the sections capture this object, so it has to stay where it is for
    // as long as the screen may call them.
    MainScreenSections make(ScreenWindow& w) {
        MainScreenSections sections = plainTabSections();
        for (auto [tab, section] : {std::pair{0, &sections.home}, std::pair{1, &sections.live},
                                    std::pair{2, &sections.movies}, std::pair{3, &sections.series}}) {
            // The original is copied before section->build is replaced. Reading it through section
            // inside the new function would call that function itself, and section points into a
            // local that is gone after the return.
            auto build = section->build;
            section->build = [this, tab, build](MainScreen& screen, const TabBodyInputs& inputs, QWidget* parent) {
                ++builds[tab];
                return build(screen, inputs, parent);
            };
            // A section without an update function keeps none, so the screen can still tell that
            // there is nothing to call.
            if (auto update = section->update) {
                section->update = [this, tab, update](QWidget* body, const TabBodyInputs& inputs) {
                    ++updates[tab];
                    update(body, inputs);
                };
            }
        }
        // Takes the place of the real overlay: it notes the tab and marks search as open, which is
        // what keeps the next key press from opening it again. Nothing closes it here except the
        // test or a change of tab.
        sections.openSearch = [this, &w](MainScreen& screen, int tab) {
            searches << tab;
            screen.state().tabs().setSearchOpen(true);
            Q_UNUSED(w);
        };
        sections.openProfileMenu = [this](MainScreen&) { ++menus; };
        return sections;
    }
};

// A tile that is registered but hidden counts as not shown, as does a key without a tile.
bool keyShown(const QString& key) {
    FocusTile* tile = FocusRegistry::instance().findFocusEntry(key);
    return tile && tile->isVisible();
}

} // namespace

// The main screen's frame driven by real keys: the bars at each width, the
// neighbour keys, the tab bodies, the screen's keys and back.
class MainFrameTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { installInputModeTracker(); }
    void init() {
        resetMainStateWorld();
        FocusRegistry::instance().resetForTests();
        // The tracker is one object for all tests, so keyboard mode is set again before each of
        // them.
        InputModeTracker::instance().setKeyboardNavigation(true);
    }

    // Each width reached by resizing a full-size window.
    void layoutByResize_data() {
        // The rows sit on both sides of each limit. From 559 to 560 the tabs move from the bottom
        // bar to the top, from 799 to 800 the clock appears, and from 1099 to 1100 the playlists
        // button gets its label.
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("tab");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("absent");
        QTest::addColumn<bool>("clock");
        QTest::addColumn<bool>("labelledPlaylists");
        const QStringList bar{"btn_top_playlists", "account_button"};
        QTest::newRow("559") << QSize(559, 900) << 1 << bar + QStringList{"search_button", "bottom_tab_1"}
                             << QStringList{"tab_0", "tab_3"} << false << false;
        QTest::newRow("560") << QSize(560, 900) << 1 << bar + QStringList{"search_button", "tab_0", "tab_3"}
                             << QStringList{"bottom_tab_1"} << false << false;
        // Home has no search button at either width, while "559" has one on tab 1.
        QTest::newRow("559 home") << QSize(559, 900) << 0 << bar << QStringList{"search_button", "tab_0"} << false
                                  << false;
        QTest::newRow("759") << QSize(759, 900) << 2 << bar + QStringList{"tab_2"} << QStringList{} << false << false;
        QTest::newRow("760") << QSize(760, 900) << 2 << bar + QStringList{"tab_2"} << QStringList{} << false << false;
        QTest::newRow("799") << QSize(799, 900) << 2 << bar << QStringList{} << false << false;
        QTest::newRow("800") << QSize(800, 900) << 2 << bar << QStringList{} << true << false;
        QTest::newRow("899") << QSize(899, 900) << 0 << bar + QStringList{"tab_0"} << QStringList{"search_button"}
                             << true << false;
        QTest::newRow("900") << QSize(900, 900) << 0 << bar + QStringList{"tab_0"} << QStringList{"search_button"}
                             << true << false;
        QTest::newRow("1099 short") << QSize(1099, 500) << 3 << bar << QStringList{} << true << false;
        // The label needs a short window as well as the width: at 500 high it is there, at 900
        // high it is not.
        QTest::newRow("1100 short") << QSize(1100, 500) << 3 << bar << QStringList{} << true << true;
        QTest::newRow("1100 tall") << QSize(1100, 900) << 3 << bar << QStringList{} << true << false;
    }
    void layoutByResize() {
        QFETCH(QSize, size);
        QFETCH(int, tab);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, absent);
        QFETCH(bool, clock);
        QFETCH(bool, labelledPlaylists);
        ScreenWindow w;
        w.open();
        w.changeTab(tab);
        w.resize(size);
        // The expected forms come from the same functions that set the limits, so these two checks
        // only prove that the screen followed the resize. The limits themselves are proved by the
        // row's columns.
        QCOMPARE(int(w.screen->navLayout()), int(chooseNavLayout(size)));
        QCOMPARE(int(w.screen->topBar()->shape().form), int(topBarShapeOf(size).form));
        for (const QString& key : shown) {
            QVERIFY2(keyShown(key), qPrintable(key));
        }
        for (const QString& key : absent) {
            QVERIFY2(!keyShown(key), qPrintable(key));
        }
        // The clock may be absent or merely hidden, and both count as no clock.
        TopBarClock* shownClock = w.screen->topBar()->clock();
        QCOMPARE(shownClock && shownClock->isVisible(), clock);
        // The labelled form is a FocusButton; in the other form the tile under this key has
        // another type and the cast gives null.
        QCOMPARE(qobject_cast<FocusButton*>(FocusRegistry::instance().findFocusEntry("btn_top_playlists")) != nullptr,
                 labelledPlaylists);
        QCOMPARE(w.screen->bottomBar()->isVisible(), size.width() < 560);
        // The overlays leave the bottom bar uncovered.
        QCOMPARE(w.screen->overlayArea().height(), size.height() - (size.width() < 560 ? MainBottomBar::kHeight : 0));
        // The state of the tabs survives the switch.
        QCOMPARE(w.screen->state().tabs().selectedTabIndex(), tab);
    }

    void neighboursByKeys_data() {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("to");
        // One size for each form of the bar: 1100 by 500 is the labelled one from layoutByResize,
        // and 540 lies below the limit of 560, where the tabs are at the bottom.
        const QSize wide(1920, 1080), compact(960, 600), labelled(1100, 500), slim(540, 900);
        // Home has no search button, so tab_3 and the playlists button are direct neighbours
        // there. On the other tabs the search button lies between them, in both directions.
        QTest::newRow("home tab_3 right") << 0 << wide << "tab_3" << int(Qt::Key_Right) << "btn_top_playlists";
        QTest::newRow("home playlists left") << 0 << wide << "btn_top_playlists" << int(Qt::Key_Left) << "tab_3";
        QTest::newRow("home playlists right") << 0 << wide << "btn_top_playlists" << int(Qt::Key_Right)
                                              << "account_button";
        // At the ends of the bar a key without a neighbour leaves the focus where it is.
        QTest::newRow("account right stays") << 0 << wide << "account_button" << int(Qt::Key_Right) << "account_button";
        QTest::newRow("account up stays") << 0 << wide << "account_button" << int(Qt::Key_Up) << "account_button";
        QTest::newRow("account left") << 0 << wide << "account_button" << int(Qt::Key_Left) << "btn_top_playlists";
        QTest::newRow("tab_0 left stays") << 0 << wide << "tab_0" << int(Qt::Key_Left) << "tab_0";
        QTest::newRow("tab_2 up stays") << 0 << wide << "tab_2" << int(Qt::Key_Up) << "tab_2";
        QTest::newRow("tab_1 right") << 0 << wide << "tab_1" << int(Qt::Key_Right) << "tab_2";
        QTest::newRow("live tab_3 right") << 1 << wide << "tab_3" << int(Qt::Key_Right) << "search_button";
        QTest::newRow("live search left") << 1 << wide << "search_button" << int(Qt::Key_Left) << "tab_3";
        QTest::newRow("live search right") << 1 << wide << "search_button" << int(Qt::Key_Right)
                                           << "btn_top_playlists";
        QTest::newRow("live playlists left") << 1 << wide << "btn_top_playlists" << int(Qt::Key_Left)
                                             << "search_button";
        QTest::newRow("compact tab_3 right") << 2 << compact << "tab_3" << int(Qt::Key_Right) << "search_button";
        QTest::newRow("labelled left") << 2 << labelled << "btn_top_playlists" << int(Qt::Key_Left)
                                       << "search_button";
        QTest::newRow("labelled right") << 2 << labelled << "btn_top_playlists" << int(Qt::Key_Right)
                                        << "account_button";
        // In the slim form the top bar holds no tabs, yet search, playlists and account keep the
        // same order.
        QTest::newRow("slim search right") << 3 << slim << "search_button" << int(Qt::Key_Right)
                                           << "btn_top_playlists";
        QTest::newRow("slim playlists left") << 3 << slim << "btn_top_playlists" << int(Qt::Key_Left)
                                             << "search_button";
        // Down leaves the bar for the content: the first category on a browsing tab, the refresh
        // button on Home.
        QTest::newRow("live tab down") << 1 << wide << "tab_1" << int(Qt::Key_Down) << "main_category_0";
        QTest::newRow("home tab down") << 0 << wide << "tab_0" << int(Qt::Key_Down) << "home_refresh";
        QTest::newRow("account down") << 2 << wide << "account_button" << int(Qt::Key_Down) << "main_category_0";
    }
    void neighboursByKeys() {
        QFETCH(int, tab);
        QFETCH(QSize, size);
        QFETCH(QString, from);
        QFETCH(int, key);
        QFETCH(QString, to);
        ScreenWindow w;
        w.open(size);
        w.changeTab(tab);
        QVERIFY(FocusRegistry::instance().focusByKey(from));
        w.settle();
        // Checked before the key is sent, so a wrong starting point is not mistaken for a wrong
        // neighbour.
        QCOMPARE(focusedKey(), from);
        w.key(Qt::Key(key));
        QCOMPARE(focusedKey(), to);
    }

    // Bodies are built once per tab; a progress report rebuilds only the
    // current one, never Home; an empty list shows the placeholder until the
    // list arrives.
    // The browsing tabs' shared part (the short screens' hidden category
    // panel) belongs to the sections, so a main screen made after another
    // one (a sign-out, a line change) keeps it; other sections have their own.
    void aNewMainScreenKeepsTheBrowsingTabsPart() {
        // Both windows get a copy of this one value, so what they share must be something that the
        // copies refer to together. The third window keeps the sections it came with.
        MainScreenSections sections = plainTabSections();
        {
            // The block destroys the first window before the second one opens, so the hidden panel
            // cannot be remembered by the screen itself.
            ScreenWindow first;
            first.sections = sections;
            first.open();
            QVERIFY(first.screen->state().browseTabs()->toggleCategoriesHidden());
        }
        ScreenWindow again;
        again.sections = sections;
        again.open();
        QVERIFY(again.screen->state().browseTabs()->categoriesHidden());
        ScreenWindow other;
        other.open();
        QVERIFY(!other.screen->state().browseTabs()->categoriesHidden());
    }

    void tabBodiesFollowTheirInputs() {
        ScreenWindow w;
        CountingSections counts;
        w.sections = counts.make(w);
        // Holds the cached lists back, so the movies tab has nothing to show when it is opened.
        w.configure = [](ScriptedCatalog& c) { c.cache.holding = true; };
        w.open();
        // Home is built at once, although the lists are still held back.
        QCOMPARE(counts.builds.value(0), 1);
        w.changeTab(2);
        QVERIFY(w.screen->tabPageCache(2)->placeholder);
        QVERIFY(qobject_cast<TabLoadingPlaceholder*>(w.screen->tabPageCache(2)->content.data()));
        // The placeholder is made by the screen; the section's build function is not called until
        // there is a list.
        QCOMPARE(counts.builds.value(2), 0);
        // Lets the held cache answer. The screen then swaps the placeholder for the real body by
        // itself, without another change of tab.
        w.catalog->cache.open(CacheFreshness{true, true, false});
        w.settle();
        QCOMPARE(counts.builds.value(2), 1);
        QVERIFY(!w.screen->tabPageCache(2)->placeholder);
        w.changeTab(1);
        QCOMPARE(counts.builds.value(1), 1);
        // A copy of the counts from before the report, so the next checks see the effect of that
        // one report: one update more for tab 1 and none for tab 2.
        const auto updatesBefore = counts.updates;
        emit w.catalog->repository()->loadProgress({{"percentage", 40}});
        w.settle();
        QCOMPARE(counts.updates.value(1), updatesBefore.value(1) + 1);
        QCOMPARE(counts.updates.value(2), updatesBefore.value(2));
        // The page records the progress tick it was last updated for, and that must now be the
        // latest one.
        QCOMPARE(w.screen->tabPageCache(1)->generation, w.screen->state().loads().progressTick());
        // Only the current body is visible; Home stays built.
        QVERIFY(w.screen->tabBody(1)->isVisible());
        QVERIFY(!w.screen->tabBody(2)->isVisible());
        QVERIFY(w.screen->tabBody(0) && !w.screen->tabBody(0)->isVisible());
        w.changeTab(0);
        emit w.catalog->repository()->loadProgress({{"percentage", 60}});
        w.settle();
        // Home is the current tab during this second report and is still not built again. The
        // hidden tabs keep their single build too.
        QCOMPARE(counts.builds.value(0), 1);
        QCOMPARE(counts.builds.value(1), 1);
        QCOMPARE(counts.builds.value(2), 1);
        // Tab 3 was never selected, so it is missing here.
        QCOMPARE(w.screen->state().tabs().openedTabs(), (QSet<int>{0, 1, 2}));
    }

    void escapeAsksToExitEvenWithACategory() {
        ScreenWindow w;
        w.open();
        w.changeTab(1);
        // From the tab's tile Down leads to the first category, and Return opens it.
        w.key(Qt::Key_Down);
        w.key(Qt::Key_Return);
        QVERIFY(w.screen->state().content().selectedCategory());
        // Escape goes straight to the exit question, unlike Back, which leaves the category first.
        w.key(Qt::Key_Escape);
        QCOMPARE(currentModalId(), std::optional<QString>("exit"));
        QVERIFY(w.screen->state().content().selectedCategory());
        // On the open question Escape means no, and the same screen is still on top afterwards.
        w.key(Qt::Key_Escape);
        QCOMPARE(currentModalId(), std::nullopt);
        QCOMPARE(w.root->navigator.topRoute()->content(), static_cast<QWidget*>(w.screen));
    }

    // Back: the category, then Home, then the exit question; the mouse's back
    // button and a pop request do the same; the screen stays.
    void backLeavesCategoryTabThenAsks_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("remote") << "remote";
        QTest::newRow("mouse") << "mouse";
        QTest::newRow("pop") << "pop";
    }
    void backLeavesCategoryTabThenAsks() {
        QFETCH(QString, how);
        ScreenWindow w;
        w.open();
        w.changeTab(2);
        w.key(Qt::Key_Down);
        w.key(Qt::Key_Return);
        QVERIFY(w.screen->state().content().selectedCategory());
        // The three ways back end in the same place. The navigator calls are followed by settle,
        // so the checks see the finished result.
        auto back = [&] {
            if (how == "remote") {
                w.key(Qt::Key_Back);
            } else if (how == "mouse") {
                w.root->navigator.handlePlatformBack();
                w.settle();
            } else {
                w.root->navigator.maybePop();
                w.settle();
            }
        };
        // The first step only closes the category and the tab stays. The second goes to Home
        // without asking, and only the third asks.
        back();
        QVERIFY(!w.screen->state().content().selectedCategory());
        QCOMPARE(w.screen->state().tabs().selectedTabIndex(), 2);
        back();
        QCOMPARE(w.screen->state().tabs().selectedTabIndex(), 0);
        QCOMPARE(currentModalId(), std::nullopt);
        back();
        QCOMPARE(currentModalId(), std::optional<QString>("exit"));
        // The question lies over the screen, which has not been taken down.
        QVERIFY(isMountedWidget(w.screen));
        w.key(Qt::Key_Escape);
        QCOMPARE(currentModalId(), std::nullopt);
    }

    void searchKeysIdleOnHome() {
        ScreenWindow w;
        CountingSections counts;
        w.sections = counts.make(w);
        w.open();
        // Both S and Menu open search on the other tabs, so both are tried on Home.
        w.key(Qt::Key_S);
        w.key(Qt::Key_Menu);
        QVERIFY(counts.searches.isEmpty());
        w.changeTab(3);
        w.key(Qt::Key_S);
        QCOMPARE(counts.searches, QList<int>{3});
        // Open already: the key does not open it again.
        w.key(Qt::Key_Menu);
        QCOMPARE(counts.searches, QList<int>{3});
        QCOMPARE(w.screen->state().tabs().selectedTabIndex(), 3);
        // The counting section never closes search, so the test does what the overlay would do on
        // closing.
        w.screen->state().tabs().setSearchOpen(false);
        w.key(Qt::Key_Menu);
        QCOMPARE(counts.searches, (QList<int>{3, 3}));
        w.changeTab(2);
        // The last Menu press had marked search as open; the change of tab ended that.
        QVERIFY(!w.screen->state().tabs().searchOpen());
        QVERIFY(FocusRegistry::instance().focusByKey("search_button"));
        // The button does the same as the keys and passes on the tab selected now, which is 2.
        w.key(Qt::Key_Return);
        QCOMPARE(counts.searches, (QList<int>{3, 3, 2}));
    }

    // The real overlay lies over the tab area but leaves the bottom bar
    // free; Back closes it and search is no longer open.
    void searchOpensOverTheScreenAndBackClosesIt() {
        ScreenWindow w;
        // At a width of 540 the bottom bar is shown, so the overlay area is shorter than the
        // window.
        w.open(QSize(540, 900));
        w.changeTab(2);
        w.key(Qt::Key_S);
        QVERIFY(w.screen->state().tabs().searchOpen());
        QWidget* layer = w.screen->searchLayer();
        QVERIFY(layer && layer->isVisible());
        auto* overlay = layer->findChild<SearchOverlay*>();
        QVERIFY(overlay);
        // The focus may reach the overlay a little later than the key press, so this is tried
        // repeatedly.
        QTRY_VERIFY(overlay->isVisible() && overlay->isAncestorOf(QApplication::focusWidget()));
        QCOMPARE(layer->geometry(), w.screen->overlayArea());
        QVERIFY(layer->geometry().bottom() < w.screen->bottomBar()->geometry().top());
        // The first Back ends the typing, the second closes.
        w.key(Qt::Key_Back);
        QVERIFY(w.screen->state().tabs().searchOpen());
        w.key(Qt::Key_Back);
        QTRY_VERIFY(!w.screen->state().tabs().searchOpen());
        // The layer goes away as well, so nothing is left lying over the tabs.
        QTRY_VERIFY(!w.screen->searchLayer());
        QCOMPARE(w.screen->state().tabs().selectedTabIndex(), 2);
        // The focus must land on some tile after closing; without one the next key would have no
        // starting point.
        QVERIFY(!focusedKey().isEmpty());
        // It opens again.
        w.key(Qt::Key_S);
        QVERIFY(w.screen->state().tabs().searchOpen());
    }

    void arrowsWithNothingFocusedFindTheTab_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("right") << QSize(1920, 1080) << int(Qt::Key_Right) << "tab_2";
        QTest::newRow("up") << QSize(960, 600) << int(Qt::Key_Up) << "tab_2";
        QTest::newRow("ok") << QSize(1920, 1080) << int(Qt::Key_Return) << "tab_2";
        // Below 560 the tab's tile is in the bottom bar and has a key of its own.
        QTest::newRow("slim") << QSize(540, 900) << int(Qt::Key_Down) << "bottom_tab_2";
    }
    void arrowsWithNothingFocusedFindTheTab() {
        QFETCH(QSize, size);
        QFETCH(int, key);
        QFETCH(QString, expected);
        ScreenWindow w;
        w.open(size);
        w.changeTab(2);
        // The focus goes to the screen itself, and the remembered key is cleared too, so the tab
        // cannot be found just by going back to the last tile.
        w.screen->setFocus();
        FocusRegistry::instance().setLastFocusedKey(std::nullopt);
        w.settle();
        QCOMPARE(focusedKey(), QString());
        w.key(Qt::Key(key));
        // The first key only brings the focus to the current tab's tile. That holds for Return
        // too, which activates nothing here, and for arrows, which do not move on to a neighbour.
        QCOMPARE(focusedKey(), expected);
        QCOMPARE(w.screen->state().tabs().selectedTabIndex(), 2);
    }

    void barControlsOpenTheirScreens() {
        ScreenWindow w;
        CountingSections counts;
        w.sections = counts.make(w);
        w.open();
        // The bar opens the playlists by route name, so the name needs a builder; an empty widget
        // is enough.
        w.root->navigator.setRouteBuilder("/playlists", [] { return new QWidget; });
        QVERIFY(FocusRegistry::instance().focusByKey("account_button"));
        w.key(Qt::Key_Return);
        QCOMPARE(counts.menus, 1);
        // The button gives up the focus when the menu opens. The counting section opens no menu
        // that could take it, so no tile has it now.
        QCOMPARE(focusedKey(), QString());
        QVERIFY(FocusRegistry::instance().focusByKey("btn_top_playlists"));
        w.key(Qt::Key_Return);
        QCOMPARE(w.root->navigator.topRoute()->name(), QString("/playlists"));
        w.root->navigator.pop();
        w.settle();
        // The current tab's tile does nothing.
        w.changeTab(1);
        w.key(Qt::Key_Down);
        w.key(Qt::Key_Return);
        QVERIFY(FocusRegistry::instance().focusByKey("tab_1"));
        w.key(Qt::Key_Return);
        // The category chosen just before is still there. A real change of tab clears it, as the
        // next step shows.
        QVERIFY(w.screen->state().content().selectedCategory());
        // Another tab's tile switches, and 200 ms later its content takes the focus.
        w.key(Qt::Key_Right);
        w.key(Qt::Key_Return);
        QCOMPARE(w.screen->state().tabs().selectedTabIndex(), 2);
        QVERIFY(!w.screen->state().content().selectedCategory());
        // Until the delay has passed the focus stays on the pressed tile.
        QCOMPARE(focusedKey(), QString("tab_2"));
        // The delay runs on the window's clock, so it is passed by hand and not by waiting.
        w.clock.advance(MainScreenState::kTabFocusDelay);
        w.settle();
        QCOMPARE(focusedKey(), QString("main_category_0"));
    }

    // The screen's own sections open the real profile menu; its entries come
    // back to the account button, and one controller serves every opening.
    void theAccountButtonOpensTheProfileMenu() {
        ScreenWindow w;
        w.open();
        QVERIFY(FocusRegistry::instance().focusByKey("account_button"));
        w.key(Qt::Key_Return);
        // The controller is a child of the screen and is looked up after the first opening.
        auto* controller = w.screen->findChild<ProfileMenuController*>();
        QVERIFY(controller);
        QTRY_VERIFY(controller->menuOpen());
        QTRY_COMPARE(focusedKey(), QString("menu_item_0"));
        w.key(Qt::Key_Back);
        QTRY_VERIFY(!controller->menuOpen());
        QTRY_COMPARE(focusedKey(), QString("account_button"));
        // Favourites (the fifth entry) opens its page over the main screen.
        w.key(Qt::Key_Return);
        QTRY_COMPARE(focusedKey(), QString("menu_item_0"));
        // Four steps down from menu_item_0 lead to the fifth entry.
        for (int i = 0; i < 4; ++i) {
            w.key(Qt::Key_Down);
        }
        // The window's clock is moved by kSelectDelay before Return chooses the entry.
        w.clock.advance(ProfileMenuController::kSelectDelay);
        w.key(Qt::Key_Return);
        QTRY_COMPARE(w.root->navigator.topRoute()->name(), menu_routes::kFavorites);
        w.key(Qt::Key_Back);
        QTRY_COMPARE(focusedKey(), QString("account_button"));
        // The menu was opened twice, and a second controller would show up here.
        QCOMPARE(w.screen->findChildren<ProfileMenuController*>().size(), 1);
    }

    void clockFollowsTheTimeFormat_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("text");
        QTest::newRow("24h") << "24h" << "12:00";
        // Noon is the case where the 12-hour form has to say 12 and not 0.
        QTest::newRow("12h") << "12h" << "12:00 PM";
    }
    void clockFollowsTheTimeFormat() {
        QFETCH(QString, format);
        QFETCH(QString, text);
        // Written before the screen opens, so the clock has the format from its first text on.
        await(SettingsStore::instance().writeSetting("time_format", format));
        ScreenWindow w;
        w.open();
        QVERIFY(w.screen->topBar()->clock());
        QCOMPARE(w.screen->topBar()->clock()->shownText(), text);
    }

    void bars_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        // Two languages and four sizes give eight rows, each named after its picture.
        for (const char* language : {"en", "fr"}) {
            for (QSize size : {QSize(1920, 1080), QSize(960, 600), QSize(1100, 500), QSize(540, 900)}) {
                QTest::newRow(qPrintable(galleryShotName(language, size, "main-frame")))
                    << QString::fromLatin1(language) << size;
            }
        }
    }
    void bars() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        await(SettingsStore::instance().writeSetting("ui_language", language));
        ScreenWindow w;
        w.open(size);
        QVERIFY(saveShot(w.root->navigator, "screens_main", language, size, "main-frame-home"));
        w.changeTab(1);
        // Opens the first category, so the second picture shows Live with a chosen category.
        w.key(Qt::Key_Down);
        w.key(Qt::Key_Return);
        // Puts the focus on another tab than the selected one, so the picture shows a focused and
        // a selected tile side by side. Below 560 that tile has the bottom bar's key.
        QVERIFY(FocusRegistry::instance().focusByKey(size.width() < 560 ? "bottom_tab_2" : "tab_2"));
        w.settle();
        QVERIFY(saveShot(w.root->navigator, "screens_main", language, size, "main-frame-live"));
    }
};

KVIO_WIDGET_TEST_MAIN(MainFrameTest)
#include "test_main_frame.moc"
