/*
 * Checks how a focusable tile reacts to arrows, OK presses, the mouse and focus changes, and how
 * the shared FocusRegistry finds tiles by key. An arrow goes to the tile's direction handler
 * first, then to a named neighbour, then to a search by position. A requested key without a tile
 * stays pending in the registry for a limited time. OK selects on release unless the press was
 * held too long, which the tests time with a fake clock. The board tests show their window before
 * they move focus, and the registry is reset before each test because it outlives them.
 */
#include "kit_test_helpers.h"
#include "support/fake_clock.h"
#include "support/test_env.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/focus_tile.h"
#include "ui_kit/focus_traversal.h"

#include <QLineEdit>
#include <QStyleHints>
#include <QTest>

#include <memory>

using namespace kvio;
using namespace kvio::test;

namespace {

// A 3 x 3 board of 100 x 60 tiles keyed "t_<row>_<col>", in a traversal scope.
struct Board {
    FocusTraversalScope window;
    FocusTile* tiles[3][3] = {};
    QStringList selected;

    // Columns start at 40, 180 and 320 and rows at 40, 140 and 240, which leaves gaps of 40 pixels
    // and makes the nearest tile in a direction unambiguous. Tests put extra tiles at x = 600,
    // clear of the board.
    Board() {
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                auto* tile = new FocusTile(QStringLiteral("t_%1_%2").arg(r).arg(c), &window);
                tile->setGeometry(40 + c * 140, 40 + r * 100, 100, 60);
                // The key is captured by value, so selected records the name a tile was built with
                // even if a test renames the tile later.
                const QString key = tile->focusKey();
                tile->setOnSelect([this, key] { selected << key; });
                tiles[r][c] = tile;
            }
        }
    }
};

} // namespace

class FocusTilesTest : public QObject {
    Q_OBJECT

private slots:
    void init() { FocusRegistry::instance().resetForTests(); }

    void arrowsFollowNeighboursThenDirection() {
        Board board;
        // t_0_0 names a far neighbour on the right; down has no neighbour.
        board.tiles[0][0]->setRightKey(QStringLiteral("t_2_2"));
        QVERIFY(showActive(board.window));
        QVERIFY(focusByKey(QStringLiteral("t_0_0")));
        QCOMPARE(focusedKey(), QStringLiteral("t_0_0"));

        click(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("t_2_2"));
        click(Qt::Key_Up); // no neighbour: the nearest tile above
        QCOMPARE(focusedKey(), QStringLiteral("t_1_2"));
        click(Qt::Key_Left);
        QCOMPARE(focusedKey(), QStringLiteral("t_1_1"));
        click(Qt::Key_Left);
        QCOMPARE(focusedKey(), QStringLiteral("t_1_0"));
        click(Qt::Key_Left); // nothing further left: focus stays
        QCOMPARE(focusedKey(), QStringLiteral("t_1_0"));
        QCOMPARE(FocusRegistry::instance().lastFocusedKey(), std::optional<QString>(QStringLiteral("t_1_0")));
    }

    void directionHandlerComesFirst() {
        Board board;
        QStringList seen;
        // Accepts only "down". The down neighbour set below must then be ignored, while "right" is
        // refused and falls through to the search by position.
        board.tiles[1][1]->setOnDirection([&](const QString& d) {
            seen << d;
            return d == QStringLiteral("down");
        });
        board.tiles[1][1]->setDownKey(QStringLiteral("t_0_0"));
        QVERIFY(showActive(board.window));
        focusByKey(QStringLiteral("t_1_1"));
        click(Qt::Key_Down); // handled by the handler: no move at all
        QCOMPARE(focusedKey(), QStringLiteral("t_1_1"));
        click(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("t_1_2"));
        QCOMPARE(seen, QStringList({QStringLiteral("down"), QStringLiteral("right")}));
    }

    void repeatMoveFlagOnlyWhileHeld() {
        Board board;
        QList<bool> flags;
        // Returning true keeps the focus on t_0_0, so the second press reaches the same handler.
        // The flag is read inside the handler because it holds only while a repeated press is
        // being delivered.
        board.tiles[0][0]->setOnDirection([&](const QString&) {
            flags << FocusRegistry::instance().isRepeatMove();
            return true;
        });
        QVERIFY(showActive(board.window));
        focusByKey(QStringLiteral("t_0_0"));
        click(Qt::Key_Down);
        repeatPress(Qt::Key_Down);
        QCOMPARE(flags, QList<bool>({false, true}));
        QVERIFY(!FocusRegistry::instance().isRepeatMove());
    }

    // The limit is exclusive: a tile that appears after 1490 ms still gets the focus, one that
    // appears at exactly 1500 ms does not.
    void pendingKeyHonouredWithinLimit_data() {
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<bool>("focused");
        QTest::newRow("0.4 s") << 400 << true;
        QTest::newRow("1.49 s") << 1490 << true;
        QTest::newRow("1.5 s") << 1500 << false;
        QTest::newRow("1.6 s") << 1600 << false;
    }
    void pendingKeyHonouredWithinLimit() {
        QFETCH(int, delayMs);
        QFETCH(bool, focused);
        ScopedFakeClock clock;
        Board board;
        board.tiles[0][0]->setRightKey(QStringLiteral("late_row"));
        QVERIFY(showActive(board.window));
        focusByKey(QStringLiteral("t_0_0"));
        click(Qt::Key_Right); // handled although the row does not exist yet
        QCOMPARE(focusedKey(), QStringLiteral("t_0_0"));
        QCOMPARE(FocusRegistry::instance().pendingKey(), std::optional<QString>(QStringLiteral("late_row")));

        clock->advance(Millis(delayMs));
        auto* late = new FocusTile(QStringLiteral("late_row"), &board.window);
        late->setGeometry(600, 40, 100, 60);
        // A child added to a visible window stays hidden until show(), and a hidden tile is not an
        // entry, so this call is the moment the pending key can be met.
        late->show();
        QCOMPARE(focusedKey(), focused ? QStringLiteral("late_row") : QStringLiteral("t_0_0"));
    }

    // Two tiles may share a key, and a lookup returns the one registered last. The twin is built
    // after the board, so it wins at first.
    void newestRegistrationWins() {
        Board board;
        auto* twin = new FocusTile(QStringLiteral("t_0_0"), &board.window);
        twin->setGeometry(600, 300, 100, 60);
        QVERIFY(showActive(board.window));
        focusByKey(QStringLiteral("t_0_0"));
        QCOMPARE(QApplication::focusWidget(), twin);
        // A key change back and forth makes the older tile the newest again.
        board.tiles[0][0]->setFocusKey(QStringLiteral("x"));
        board.tiles[0][0]->setFocusKey(QStringLiteral("t_0_0"));
        focusByKey(QStringLiteral("t_0_0"));
        QCOMPARE(QApplication::focusWidget(), board.tiles[0][0]);
        // A hidden tile is not an entry.
        board.tiles[0][0]->hide();
        QCOMPARE(FocusRegistry::instance().findFocusEntry(QStringLiteral("t_0_0")), twin);
    }

    void removingFocusedTileForgetsLastKey() {
        Board board;
        QVERIFY(showActive(board.window));
        focusByKey(QStringLiteral("t_1_1"));
        // Deleting a child directly is fine in Qt, since it leaves its parent's list. The pointer
        // in tiles dangles from here on and must not be used.
        delete board.tiles[1][1];
        QCOMPARE(FocusRegistry::instance().lastFocusedKey(), std::nullopt);
        QVERIFY(!FocusRegistry::instance().hasFocusKey(QStringLiteral("t_1_1")));
    }

    void whenIdleLeavesTextEntryAlone() {
        Board board;
        auto* field = new QLineEdit(&board.window);
        field->setGeometry(600, 40, 200, 40);
        QVERIFY(showActive(board.window));
        field->setFocus();
        QVERIFY(FocusRegistry::isTextFieldFocused());
        // The refusal must also leave nothing pending, or a tile shown later could pull the focus
        // out of the text field.
        QVERIFY(!FocusRegistry::instance().focusByKeyWhenIdle(QStringLiteral("t_0_0")));
        QCOMPARE(FocusRegistry::instance().pendingKey(), std::nullopt);
        QCOMPARE(QApplication::focusWidget(), field);

        // A miss, then the user starts typing before the tile arrives.
        board.tiles[0][0]->setFocus();
        QVERIFY(!FocusRegistry::instance().focusByKeyWhenIdle(QStringLiteral("later")));
        auto* later = new FocusTile(QStringLiteral("later"), &board.window);
        later->setGeometry(600, 200, 100, 60);
        // The tile arrives while no text field has focus, but the field takes it before the event
        // loop runs. The waiting request must notice this when its turn comes and leave the field
        // alone.
        later->show();
        field->setFocus();
        flushEvents();
        QCOMPARE(QApplication::focusWidget(), field);
    }

    void restoreNumberedFocus_data() {
        QTest::addColumn<QString>("last");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("expected");
        // Valid rows are 0 to length - 1, so with 12 rows the lost row_12 becomes row_11. With 13
        // rows it still exists, and with none the fallback callback supplies the key.
        QTest::newRow("shrunk") << "row_12" << 12 << "row_11";
        QTest::newRow("still there") << "row_12" << 13 << "";
        QTest::newRow("empty list") << "row_12" << 0 << "fallback";
        QTest::newRow("letters") << "row_ab" << 3 << "";
        QTest::newRow("other prefix") << "tab_1" << 3 << "";
    }
    void restoreNumberedFocus() {
        QFETCH(QString, last);
        QFETCH(int, length);
        QFETCH(QString, expected);
        auto& registry = FocusRegistry::instance();
        registry.setLastFocusedKey(last);
        QString asked;
        // Watch which key is asked for through the pending request it leaves.
        registry.restoreNumberedFocus([] { return QStringLiteral("fallback"); }, length, QStringLiteral("row_"));
        flushEvents();
        asked = registry.pendingKey().value_or(QString());
        QCOMPARE(asked, expected);
    }

    void okSelectsOnRelease() {
        ScopedFakeClock clock;
        Board board;
        QVERIFY(showActive(board.window));
        focusByKey(QStringLiteral("t_0_0"));
        press(Qt::Key_Return);
        QVERIFY(board.selected.isEmpty());
        clock->advance(Millis(300));
        release(Qt::Key_Return);
        QCOMPARE(board.selected, QStringList{QStringLiteral("t_0_0")});

        // Held 1.2 s without a long-press action: nothing.
        press(Qt::Key_Enter);
        // 1200 ms is beyond the 1000 ms at which a long press fires, so the release no longer
        // counts as a tap even though this tile has no long-press action.
        clock->advance(Millis(1200));
        release(Qt::Key_Enter);
        QCOMPARE(board.selected.size(), 1);

        // A release without its press (the press opened this screen): consumed, nothing.
        release(Qt::Key_Return);
        QCOMPARE(board.selected.size(), 1);
        // Select counts as OK.
        click(Qt::Key_Select);
        QCOMPARE(board.selected.size(), 2);
    }

    void longPressFiresOnce_data() {
        QTest::addColumn<int>("releaseAtMs");
        QTest::newRow("1.1 s") << 1100;
        QTest::newRow("3 s") << 3000;
    }
    void longPressFiresOnce() {
        QFETCH(int, releaseAtMs);
        ScopedFakeClock clock;
        Board board;
        int longPresses = 0;
        board.tiles[0][0]->setOnLongPress([&] { ++longPresses; });
        QVERIFY(showActive(board.window));
        focusByKey(QStringLiteral("t_0_0"));
        press(Qt::Key_Return);
        clock->advance(Millis(999));
        QCOMPARE(longPresses, 0);
        // A repeat at 999 ms must not restart the timing: one more millisecond still completes the
        // 1000 ms.
        repeatPress(Qt::Key_Return);
        clock->advance(Millis(1));
        QCOMPARE(longPresses, 1);
        // Keeps the key repeating every 100 ms until the release, once for the 1100 ms row and 20
        // times for the 3000 ms row. None of these repeats may fire the action again.
        for (int t = 1000; t < releaseAtMs; t += 100) {
            repeatPress(Qt::Key_Return);
            clock->advance(Millis(100));
        }
        release(Qt::Key_Return);
        QCOMPARE(longPresses, 1);
        QVERIFY(board.selected.isEmpty());
    }

    // A held OK as the display sends it to the window, its repeat pairs
    // marked by the platform or not: one press-and-hold either way.
    void heldOkAtTheWindowIsOnePress_data() {
        QTest::addColumn<bool>("marked");
        QTest::addColumn<int>("holdMs");
        QTest::addColumn<int>("longPresses");
        QTest::addColumn<int>("selects");
        QTest::newRow("marked, 1.5 s") << true << 1500 << 1 << 0;
        QTest::newRow("unmarked, 1.5 s") << false << 1500 << 1 << 0;
        QTest::newRow("unmarked, 3 s") << false << 3000 << 1 << 0;
        QTest::newRow("unmarked, 0.8 s") << false << 800 << 0 << 1;
    }
    void heldOkAtTheWindowIsOnePress() {
        QFETCH(bool, marked);
        QFETCH(int, holdMs);
        QFETCH(int, longPresses);
        QFETCH(int, selects);
        // Events sent to the window pass through the joiner, which merges the release and press
        // pairs of a held key. Without it, unmarked pairs would look like a series of short taps.
        installKeyRepeatJoiner();
        ScopedFakeClock clock;
        Board board;
        int fired = 0;
        board.tiles[0][0]->setOnLongPress([&] { ++fired; });
        QVERIFY(showActive(board.window));
        focusByKey(QStringLiteral("t_0_0"));
        // The callback lets the helper advance the fake clock between events, so the long-press
        // timer sees the hold last as long as the keys claim.
        holdKeyAtWindow(Qt::Key_Return, holdMs, marked, [&](int ms) { clock->advance(Millis(ms)); });
        QCOMPARE(fired, longPresses);
        QCOMPARE(board.selected.size(), selects);
        QVERIFY(!board.tiles[0][0]->isSelectDown());
        // The next tap is a tap again.
        holdKeyAtWindow(Qt::Key_Return, 100, marked, [&](int ms) { clock->advance(Millis(ms)); });
        QCOMPARE(board.selected.size(), selects + 1);
    }

    // Separate presses at the window are not joined: each tap selects, in order.
    void tapsAtTheWindowStayTaps() {
        installKeyRepeatJoiner();
        ScopedFakeClock clock;
        Board board;
        QVERIFY(showActive(board.window));
        focusByKey(QStringLiteral("t_0_0"));
        QWindow* window = board.window.windowHandle();
        const auto send = [&](QEvent::Type type, Qt::Key key, int at) {
            QKeyEvent event(type, key, Qt::NoModifier);
            // The joiner is given explicit times because the fake clock stands still while these
            // events are sent. Only their spacing matters here, for example 90 to 120.
            event.setTimestamp(quint64(5000 + at));
            QApplication::sendEvent(window, &event);
        };
        send(QEvent::KeyPress, Qt::Key_Return, 0);
        send(QEvent::KeyRelease, Qt::Key_Return, 90);
        // A release is held back in case a repeat press follows. A press of another key ends that
        // wait, and the release has to be delivered first: after the move it would reach t_0_1 and
        // the select on t_0_0 would be lost.
        send(QEvent::KeyPress, Qt::Key_Right, 120); // lets the held release go first
        QCOMPARE(board.selected, QStringList{QStringLiteral("t_0_0")});
        QCOMPARE(focusedKey(), QStringLiteral("t_0_1"));
        send(QEvent::KeyRelease, Qt::Key_Right, 180);
        send(QEvent::KeyPress, Qt::Key_Return, 300);
        send(QEvent::KeyRelease, Qt::Key_Return, 380);
        QCOMPARE(board.selected.size(), 1); // held for its pair
        // No further press arrives, so only the end of the waiting time can let the last release
        // through, now on t_0_1.
        clock->advance(Millis(KeyRepeatJoiner::kPairWaitMs));
        QCOMPARE(board.selected, (QStringList{QStringLiteral("t_0_0"), QStringLiteral("t_0_1")}));
        QCOMPARE(clock->activeTimers(), 0);
    }

    void focusLossCancelsLongPress() {
        ScopedFakeClock clock;
        Board board;
        int longPresses = 0;
        board.tiles[0][0]->setOnLongPress([&] { ++longPresses; });
        QVERIFY(showActive(board.window));
        focusByKey(QStringLiteral("t_0_0"));
        press(Qt::Key_Return);
        clock->advance(Millis(500));
        focusByKey(QStringLiteral("t_0_1"));
        // Brings the total to 1500 ms since the press, well past the long-press time, so only the
        // loss of focus can have stopped the action.
        clock->advance(Millis(1000));
        QCOMPARE(longPresses, 0);
        QVERIFY(!board.tiles[0][0]->isSelectDown());
        QCOMPARE(clock->activeTimers(), 0);
    }

    void destroyedTileReleasesTimers() {
        ScopedFakeClock clock;
        // Held by pointer so that the board can be destroyed in the middle of a press while the
        // clock lives on.
        auto board = std::make_unique<Board>();
        board->tiles[0][0]->setOnLongPress([] {});
        QVERIFY(showActive(board->window));
        focusByKey(QStringLiteral("t_0_0"));
        press(Qt::Key_Return);
        QCOMPARE(clock->activeTimers(), 1);
        board.reset();
        QCOMPARE(clock->activeTimers(), 0);
        // Runs past the long-press time to show that nothing calls back into the destroyed tile.
        clock->advance(Millis(2000));
    }

    void mouseRule() {
        Board board;
        // This tile has no select action, so a left click on it must neither select nor take the
        // focus. A right click is ignored even on a tile that has one.
        auto* plain = new FocusTile(QStringLiteral("no_select"), &board.window);
        plain->setGeometry(600, 40, 100, 60);
        QVERIFY(showActive(board.window));
        focusByKey(QStringLiteral("t_0_0"));

        QTest::mouseClick(board.tiles[2][2], Qt::RightButton);
        QCOMPARE(focusedKey(), QStringLiteral("t_0_0"));
        QVERIFY(board.selected.isEmpty());
        QTest::mouseClick(plain, Qt::LeftButton);
        QCOMPARE(focusedKey(), QStringLiteral("t_0_0"));
        QTest::mouseClick(board.tiles[2][2], Qt::LeftButton);
        QCOMPARE(focusedKey(), QStringLiteral("t_2_2"));
        QCOMPARE(board.selected, QStringList{QStringLiteral("t_2_2")});
        QCOMPARE(FocusRegistry::instance().mouseFocusedTile(), board.tiles[2][2]);
    }

    void pointerHoldIsALongPress() {
        ScopedFakeClock clock;
        Board board;
        int longPresses = 0;
        board.tiles[1][1]->setOnLongPress([&] { ++longPresses; });
        QVERIFY(showActive(board.window));
        // A pointer hold is timed by the platform's press-and-hold interval, so the test reads it
        // instead of assuming the 1000 ms used for keys.
        const int hold = QGuiApplication::styleHints()->mousePressAndHoldInterval();
        QTest::mousePress(board.tiles[1][1], Qt::LeftButton);
        clock->advance(Millis(hold));
        QTest::mouseRelease(board.tiles[1][1], Qt::LeftButton);
        QCOMPARE(longPresses, 1);
        QVERIFY(board.selected.isEmpty()); // the release after it selects nothing
        // The release ignored above must not swallow the next click, which selects normally.
        QTest::mouseClick(board.tiles[1][1], Qt::LeftButton);
        QCOMPARE(board.selected, QStringList{QStringLiteral("t_1_1")});
        QCOMPARE(longPresses, 1);
    }

    void clickOnRowInsideFocusablePanel() {
        Board board;
        auto* panel = new FocusTile(QStringLiteral("panel"), &board.window);
        panel->setOnSelect([&] { board.selected << QStringLiteral("panel"); });
        panel->setGeometry(600, 40, 300, 200);
        // The row is a child of the panel and its geometry is relative to it, so the click lies
        // inside both. Only the inner tile may handle it; if the event went on to its parent, the
        // panel would be selected as well.
        auto* row = new FocusTile(QStringLiteral("row"), panel);
        row->setOnSelect([&] { board.selected << QStringLiteral("row"); });
        row->setGeometry(10, 10, 200, 50);
        QVERIFY(showActive(board.window));
        QTest::mouseClick(row, Qt::LeftButton);
        QCOMPARE(focusedKey(), QStringLiteral("row"));
        QCOMPARE(board.selected, QStringList{QStringLiteral("row")});
    }

    void onFocusRunsAfterTheChange() {
        Board board;
        int calls = 0;
        // The callback is queued, not run inside the focus change, so the count stays at 0 until
        // events are flushed.
        board.tiles[1][0]->setOnFocus([&] { ++calls; });
        QVERIFY(showActive(board.window));
        focusByKey(QStringLiteral("t_1_0"));
        QCOMPARE(calls, 0);
        flushEvents();
        QCOMPARE(calls, 1);
        // Focused and unfocused again before it runs: it does not run.
        focusByKey(QStringLiteral("t_0_0"));
        focusByKey(QStringLiteral("t_1_0"));
        focusByKey(QStringLiteral("t_0_0"));
        flushEvents();
        QCOMPARE(calls, 1);
    }
};

KVIO_WIDGET_TEST_MAIN(FocusTilesTest)
#include "test_focus_tiles.moc"
