/*
 * Checks how key-driven lists and grids keep the selected item focused and scrolled into view. A
 * controller turns an index into a scroll offset and a focus key, the lazy view supplies tiles
 * from a small pool, and the shared FocusRegistry focuses the tile that carries the key. Arrow
 * presses travel the other way, from the focused tile's direction handler back into the
 * controller. The animation tests install a fake clock before they build widgets, then step time
 * by hand.
 */
#include "core/settings_store.h"
#include "kit_test_helpers.h"
#include "support/fake_clock.h"
#include "support/test_env.h"
#include "ui_kit/focus_grid_controller.h"
#include "ui_kit/focus_list_controller.h"
#include "ui_kit/focus_traversal.h"
#include "ui_kit/lazy_focus_view.h"

#include <QScrollBar>
#include <QTest>

#include <memory>

using namespace kvio;
using namespace kvio::test;

namespace {

// A screen holding one lazily built list of rows keyed "row_<i>", whose rows
// forward up and down to the list controller.
struct ListScreen {
    FocusTraversalScope window;
    FocusListController controller{[](int i) { return QStringLiteral("row_") + QString::number(i); }};
    LazyFocusView* view = nullptr;

    // The same count and extent go to the view, which lays out the rows, and to the controller,
    // which works out offsets from them; if they differed, a reveal would stop in the wrong place.
    // The tile callbacks capture this, so a ListScreen must stay at the address where it was
    // built.
    ListScreen(int count, double extent, int viewportHeight) {
        view = new LazyFocusView(
            [this](QWidget* parent) {
                auto* tile = new FocusTile(QString(), parent);
                // Steps the controller's own index, not that of the tile that got the key, so
                // quick presses add up even while the view is still scrolling. Left and right
                // return false and stay unhandled here.
                tile->setOnDirection([this](const QString& d) {
                    if (d == QStringLiteral("down")) {
                        return controller.moveFocusListBy(1);
                    }
                    if (d == QStringLiteral("up")) {
                        return controller.moveFocusListBy(-1);
                    }
                    return false;
                });
                return tile;
            },
            [](FocusTile* tile, int i) { tile->setFocusKey(QStringLiteral("row_") + QString::number(i)); }, &window);
        view->setGeometry(0, 0, 400, viewportHeight);
        view->setGeometryOf({.itemCount = count, .rowExtent = extent, .tileHeight = extent});
        controller.configureFocusList(count, extent);
        controller.scrollController().attach(view);
    }
    // The scroll bar value is an int. Returning double lets QCOMPARE, which wants the same type on
    // both sides, take literals such as 240.0.
    double offset() const { return view->verticalScrollBar()->value(); }
};

// The setting outlives the test that writes it, so init() puts it back to false; otherwise
// reducedMotionJumps would switch off animation for the tests after it.
void setReduceMotion(bool on) {
    await(SettingsStore::instance().writeSetting(QStringLiteral("reduce_motion"), on));
}

} // namespace

class FocusListsTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        FocusRegistry::instance().resetForTests();
        setReduceMotion(false);
    }

    // A reveal keeps one row of margin and scrolls no further than needed. Row 12 spans 720 to
    // 780, so going down the offset is 780 + 60 - 600 = 240. Row 2 starts at 120, so going up it
    // is 120 - 60 = 60.
    void revealArithmetic() {
        ListScreen screen(50, 60, 600);
        QVERIFY(showActive(screen.window));
        screen.controller.selectListIndex(12);
        QCOMPARE(screen.offset(), 240.0);
        QCOMPARE(focusedKey(), QStringLiteral("row_12"));
        screen.controller.selectListIndex(2);
        QCOMPARE(screen.offset(), 60.0);
        QCOMPARE(focusedKey(), QStringLiteral("row_2"));
        // A viewport smaller than one row keeps no margin.
        screen.view->resize(400, 40);
        // Row 3 spans 180 to 240 and lies below the 40 pixel viewport, so its bottom edge is
        // aligned: 240 - 40 = 200.
        screen.controller.selectListIndex(3);
        QCOMPARE(screen.offset(), 200.0);
    }

    void clamping_data() {
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("selected");
        QTest::newRow("negative") << -3 << 0;
        QTest::newRow("past the end") << 99 << 49;
        QTest::newRow("inside") << 7 << 7;
    }
    void clamping() {
        QFETCH(int, asked);
        QFETCH(int, selected);
        ListScreen screen(50, 60, 600);
        QVERIFY(showActive(screen.window));
        screen.controller.selectListIndex(asked);
        QCOMPARE(screen.controller.selectedIndex(), selected);
        QCOMPARE(focusedKey(), QStringLiteral("row_") + QString::number(selected));
    }

    // With no rows there is no index to clamp to. No key may be left pending, or a row_3 built
    // later could take the focus unasked, and the move reports false so that the key counts as
    // unhandled.
    void emptyListChangesNothing() {
        ListScreen screen(0, 60, 600);
        QVERIFY(showActive(screen.window));
        screen.controller.selectListIndex(3);
        QCOMPARE(screen.controller.selectedIndex(), 0);
        QCOMPARE(FocusRegistry::instance().pendingKey(), std::nullopt);
        QVERIFY(!screen.controller.moveFocusListBy(1));
    }

    // Five rows fill only 300 of the 600 pixels, so no scrolling is involved: the press must
    // simply leave index and focus on row 4.
    void downOnLastRowIsConsumed() {
        ListScreen screen(5, 60, 600);
        QVERIFY(showActive(screen.window));
        screen.controller.selectListIndex(4);
        click(Qt::Key_Down);
        QCOMPARE(screen.controller.selectedIndex(), 4);
        QCOMPARE(focusedKey(), QStringLiteral("row_4"));
    }

    void quickPressesAimPastTheAnimation() {
        // Declared before the screen, so it is destroyed after it and the widgets never outlive
        // the clock that drives their timers.
        ScopedFakeClock clock;
        ListScreen screen(50, 60, 600);
        QVERIFY(showActive(screen.window));
        // Row 9 ends at 600, which with its margin gives offset 60. Row 8 with margins covers 420
        // to 600, already inside the visible 60 to 660, so selecting it moves nothing.
        screen.controller.selectListIndex(9);
        QCOMPARE(screen.offset(), 60.0);
        screen.controller.selectListIndex(8);
        QCOMPARE(screen.offset(), 60.0); // visible enough: no scroll
        screen.controller.selectListIndex(9);

        click(Qt::Key_Down);
        click(Qt::Key_Down);
        click(Qt::Key_Down);
        // Each reveal started from the previous target: row 12 decides.
        QCOMPARE(screen.controller.scrollController().pendingTarget(), std::optional<double>(240.0));
        // Time stands still between the presses, so the view cannot have arrived yet. After 60 ms
        // it has left 60, and after 140 ms in total it rests on the target with no timer left.
        QVERIFY(screen.offset() < 240.0);
        clock->advance(Millis(60));
        QVERIFY(screen.offset() > 60.0);
        clock->advance(Millis(80));
        QCOMPARE(screen.offset(), 240.0);
        QCOMPARE(screen.controller.scrollController().pendingTarget(), std::nullopt);
        QCOMPARE(focusedKey(), QStringLiteral("row_12"));
        QCOMPARE(clock->activeTimers(), 0);
    }

    // Auto-repeat presses skip the animation, since a held key would keep outrunning it. Ten
    // repeats lead from row 9 to row 19, and the fake clock is never advanced, so the offset of
    // 660 must be set directly.
    void heldKeyJumps() {
        ScopedFakeClock clock;
        ListScreen screen(50, 60, 600);
        QVERIFY(showActive(screen.window));
        screen.controller.selectListIndex(9);
        for (int i = 0; i < 10; ++i) {
            repeatPress(Qt::Key_Down);
        }
        // No animation: the offset is where row 19 needs it, at once.
        QCOMPARE(screen.offset(), 19 * 60 + 120 - 600.0);
        QCOMPARE(focusedKey(), QStringLiteral("row_19"));
        QCOMPARE(clock->activeTimers(), 0);
    }

    void reducedMotionJumps() {
        ScopedFakeClock clock;
        setReduceMotion(true);
        ListScreen screen(50, 60, 600);
        QVERIFY(showActive(screen.window));
        screen.controller.selectListIndex(9);
        click(Qt::Key_Down);
        QCOMPARE(screen.offset(), 120.0);
        QCOMPARE(clock->activeTimers(), 0);
    }

    void resetJumpsToTop() {
        ScopedFakeClock clock;
        ListScreen screen(50, 60, 600);
        QVERIFY(showActive(screen.window));
        screen.controller.selectListIndex(30);
        // Asks for another reveal right before the reset, so the checks below show that neither a
        // scroll target nor a timer survives it.
        screen.controller.revealListIndex(0, false);
        screen.controller.resetListSelection();
        QCOMPARE(screen.offset(), 0.0);
        QCOMPARE(screen.controller.selectedIndex(), 0);
        QCOMPARE(screen.controller.scrollController().pendingTarget(), std::nullopt);
        QCOMPARE(clock->activeTimers(), 0);
    }

    // Ten rows fit in the viewport, so the tile count must follow the visible rows and not the
    // 20000 items, even after a jump far down the list.
    void poolStaysSmall() {
        ListScreen screen(20000, 60, 600);
        QVERIFY(showActive(screen.window));
        screen.controller.selectListIndex(15000);
        QCOMPARE(focusedKey(), QStringLiteral("row_15000"));
        QVERIFY(screen.view->poolSize() < 20);
    }

    void gridMovesAndReveals() {
        ScopedFakeClock clock;
        FocusTraversalScope window;
        FocusGridController grid(QStringLiteral("movies"));
        grid.columns = 4;
        grid.itemCount = 40;
        grid.margin = 20;
        auto* view = new LazyFocusView(
            [&](QWidget* parent) {
                auto* tile = new FocusTile(QString(), parent);
                // The handler moves through the grid by index: one for a column, four for a row,
                // matching grid.columns. It passes on whether the key is held and always returns
                // true, so the tile never looks for a neighbour by itself.
                tile->setOnDirection([&grid](const QString& d) {
                    const int step = d == QStringLiteral("right")  ? 1
                                     : d == QStringLiteral("left") ? -1
                                     : d == QStringLiteral("down") ? 4
                                                                   : -4;
                    grid.selectGridIndex(grid.selectedIndex() + step, FocusRegistry::instance().isRepeatMove());
                    return true;
                });
                return tile;
            },
            [&](FocusTile* tile, int i) { tile->setFocusKey(grid.gridItemKey(i)); }, &window);
        view->setGeometry(0, 0, 800, 700);
        view->setGeometryOf({.itemCount = 40, .columns = 4, .rowExtent = 300, .tileHeight = 280});
        grid.scrollController().attach(view);
        QVERIFY(showActive(window));
        grid.selectGridIndex(0);
        QCOMPARE(focusedKey(), QStringLiteral("movies_content_0"));
        click(Qt::Key_Right);
        click(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("movies_content_5"));
        QCOMPARE(view->verticalScrollBar()->value(), 0); // row 1 ends at 580 + 20 <= 700
        // Goes from item 5 to item 9, which is in row 2. That row ends at 600 + 280 = 880, so with
        // the margin of 20 the view must scroll to 200. The clock finishes the scroll before focus
        // is checked.
        click(Qt::Key_Down);
        clock->advance(Millis(110));
        flushEvents();
        QCOMPARE(view->verticalScrollBar()->value(), 600 + 280 + 20 - 700);
        QCOMPARE(focusedKey(), QStringLiteral("movies_content_9"));
        QCOMPARE(grid.pendingFocusIndex(), std::nullopt);
        grid.resetGridSelection();
        QCOMPARE(view->verticalScrollBar()->value(), 0);
    }

    // The view is never told its item geometry, so the controller has to estimate where the
    // content ends. Ten items in four columns round up to three rows. No tile ever receives the
    // key of item 9, which is why both the index and the key are still pending at the end.
    void gridEndEstimateWithoutExtent() {
        ScopedFakeClock clock;
        FocusTraversalScope window;
        FocusGridController grid(QStringLiteral("series"));
        grid.columns = 4;
        grid.itemCount = 10;
        auto* view =
            new LazyFocusView([](QWidget* p) { return new FocusTile(QString(), p); }, [](FocusTile*, int) {}, &window);
        view->setGeometry(0, 0, 800, 400);
        grid.scrollController().attach(view);
        QVERIFY(showActive(window));
        grid.selectGridIndex(9, false);
        // 3 rows: 3 x 300 - 20 - 400.
        QCOMPARE(grid.scrollController().pendingTarget(), std::optional<double>(480.0));
        QCOMPARE(grid.pendingFocusIndex(), std::optional<int>(9));
        QCOMPARE(FocusRegistry::instance().pendingKey(), std::optional<QString>(QStringLiteral("series_content_9")));
    }
};

// Q_OBJECT is used in a .cpp file, so the moc file has to be included after the class; without it
// the test slots have no meta-object code.
KVIO_WIDGET_TEST_MAIN(FocusListsTest)
#include "test_focus_lists.moc"
