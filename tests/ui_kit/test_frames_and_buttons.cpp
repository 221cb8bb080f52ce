/*
 * Exercises the kit's frames, tiles, labels, buttons and scrolling by building real widgets and
 * driving them with key presses and mouse clicks. A typical test shows a window, moves focus to a
 * widget by its focus key, sends input, then reads the result from the widget, the navigator or a
 * grabbed image. Focus keys, the input mode and the reduce-motion setting are shared by the whole
 * process, so init() resets the registry and the setting before each test and data row. Where time
 * matters, a ScopedFakeClock is created first and advanced by hand, so a two-second action ends
 * without a real wait.
 */
#include "core/settings_store.h"
#include "kit_test_helpers.h"
#include "support/fake_clock.h"
#include "support/test_env.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/back_key_observer.h"
#include "ui_kit/detail_back_button.h"
#include "ui_kit/fitted_label.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/menu_tile.h"
#include "ui_kit/modal_card_scope.h"
#include "ui_kit/screen_frame.h"
#include "ui_kit/scroll_controller.h"
#include "ui_kit/scroll_reveal.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace kvio;
using namespace kvio::test;

namespace {
// Waits for the write instead of only starting it, so a test can switch the setting between two
// steps and rely on it in the second.
void setReduceMotion(bool on) {
    await(SettingsStore::instance().writeSetting(QStringLiteral("reduce_motion"), on));
}

// A navigator window with one base route.
struct NavWindow {
    AppNavigator navigator;
    // The window is attached to the shared navigator key before the first route goes in. The base
    // route stays below whatever a test pushes, so one pushed screen makes two routes and popping
    // it leaves one.
    NavWindow() {
        appNavigatorKey().attach(&navigator);
        navigator.pushRoute(new QWidget(), QStringLiteral("/"));
    }
};
} // namespace

class FramesAndButtonsTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first test, while init() below runs again before each
    // test and each data row.
    void initTestCase() { installInputModeTracker(); }
    void init() {
        // Focus keys repeat between tests, for example "b" in both the tile and the ring test, so
        // entries from an earlier widget must not answer a later lookup.
        FocusRegistry::instance().resetForTests();
        // Some tests switch reduced motion on and do not switch it back; this line keeps them from
        // changing the animated tests that follow.
        setReduceMotion(false);
    }

    void keyHintsOnlyWhileSteeringByKeys() {
        QWidget window;
        auto* bar = new KeyHintBar({}, {}, &window);
        QVERIFY(showActive(window, QSize(1920, 1080)));
        // Set after the window is shown, so the check starts from a known mode whatever showing
        // and activating the window did to it.
        InputModeTracker::instance().setKeyboardNavigation(false);
        QVERIFY(!bar->isShowingHints());
        // Its room is kept meanwhile.
        QVERIFY(bar->sizeHint().height() > 0);
        auto* tile = new FocusTile(QStringLiteral("x"), &window);
        tile->show();
        tile->setFocus();
        // The mode is not set back directly: the hints have to return through the tile's focus and
        // an arrow key press that goes through event handling.
        click(Qt::Key_Down);
        QVERIFY(bar->isShowingHints());
        // Steering by keys is still on at this point, so the window size alone has to hide the
        // hints.
        window.resize(800, 600); // compact: never, and no room
        QVERIFY(!bar->isShowingHints());
        QCOMPARE(bar->sizeHint(), QSize(0, 0));
    }

    // The routesLeft column counts the base route too: 2 means the frame is still there, 1 means
    // it was popped. A back action returns true to keep the screen and false to let the normal pop
    // go ahead.
    void screenFrameBackButton_data() {
        QTest::addColumn<bool>("hasAction");
        QTest::addColumn<bool>("handles");
        QTest::addColumn<int>("routesLeft");
        QTest::newRow("no action: pops") << false << false << 1;
        QTest::newRow("action handles: stays") << true << true << 2;
        QTest::newRow("action declines: pops") << true << false << 1;
    }
    void screenFrameBackButton() {
        QFETCH(bool, hasAction);
        QFETCH(bool, handles);
        QFETCH(int, routesLeft);
        NavWindow w;
        int runs = 0;
        ScreenFrameConfig config;
        config.title = QStringLiteral("Settings");
        config.subtitle = QStringLiteral("Everything about this device");
        config.body = new QWidget();
        if (hasAction) {
            // Captures by reference, which holds because the only click that runs it happens while
            // runs and handles are still in scope.
            config.backAction = [&] {
                ++runs;
                return handles;
            };
        }
        w.navigator.pushRoute(new ScreenFrame(config), QStringLiteral("frame"));
        QVERIFY(showActive(w.navigator));
        QVERIFY(focusByKey(QStringLiteral("screen_back")));
        click(Qt::Key_Return);
        // Pending events are handled before counting, so a pop that finishes through the event
        // loop is included in the route count.
        flushEvents();
        QCOMPARE(w.navigator.routes().size(), routesLeft);
        // Checks that the action ran exactly once even when it declined, so the pop in that row
        // follows the action and does not replace it.
        QCOMPARE(runs, hasAction ? 1 : 0);
    }

    void squeezedFrameHidesSubtitle() {
        ScreenFrameConfig config;
        config.title = QStringLiteral("Sign in");
        config.subtitle = QStringLiteral("With your account");
        ScreenFrame frame(config);
        frame.resize(1280, 720);
        // An inset of 401 leaves 720 - 401 = 319 pixels, one short of the 320 that count as
        // enough, so the two insets pin the limit from both sides.
        frame.setKeyboardInset(401);
        QVERIFY(frame.isSqueezed());
        frame.setKeyboardInset(400); // 320 left is enough
        QVERIFY(!frame.isSqueezed());
    }

    // A chevron needs both the chevron flag and an onSelect handler, and a toggle suppresses it.
    // All three tiles ask for one, but only the plain tile shows it.
    void menuTileChevronRule() {
        MenuTile withToggle({.focusKey = QStringLiteral("a"),
                             .title = QStringLiteral("Autoplay"),
                             .toggle = true,
                             .onSelect = [] {},
                             .chevron = true});
        QVERIFY(!withToggle.showsChevron());
        MenuTile plain(
            {.focusKey = QStringLiteral("b"), .title = QStringLiteral("Language"), .onSelect = [] {}, .chevron = true});
        QVERIFY(plain.showsChevron());
        MenuTile noAction({.focusKey = QStringLiteral("c"), .title = QStringLiteral("Info"), .chevron = true});
        QVERIFY(!noAction.showsChevron());
        // The value moves below the title under a width of 480: 479 is the last width that stacks
        // them and 480 the first that keeps them side by side.
        plain.resize(479, 100);
        QVERIFY(plain.valueBelowTitle());
        plain.resize(480, 100);
        QVERIFY(!plain.valueBelowTitle());
    }

    // The results depend on the text, the font size and the width offered. A single word cannot be
    // split, so it shrinks; several words may wrap, and their font size may drop from 20 to no
    // less than 16 here.
    void fittedLabels() {
        QFont font = kitFont(20, 600);
        // One word too wide: one line, scaled down.
        const auto word = fitLabelText(QStringLiteral("Synchronisation"), font, 80);
        QCOMPARE(word.lines, 1);
        QVERIFY(word.scale < 1.0);
        // Fits: unchanged.
        const auto fits = fitLabelText(QStringLiteral("OK"), font, 200);
        QCOMPARE(fits.lines, 1);
        QCOMPARE(fits.scale, 1.0);
        // Several words too wide for one line: two lines at a size that fits.
        const auto words = fitLabelText(QStringLiteral("Try another server"), font, 130);
        QCOMPARE(words.lines, 2);
        QVERIFY(words.fontSize <= 20 && words.fontSize >= 16);
        // Unbounded width: one line.
        QCOMPARE(fitLabelText(QStringLiteral("a b c"), font, std::numeric_limits<double>::infinity()).lines, 1);
    }

    void disabledButtonStillTakesFocus() {
        QWidget window;
        // No action is passed, and that is what makes the button disabled. It must still accept
        // focus, so that key navigation can land on it.
        auto* button = new FocusButton({.focusKey = QStringLiteral("save"), .label = QStringLiteral("Save")}, &window);
        button->setGeometry(10, 10, 200, 60);
        QVERIFY(showActive(window));
        QVERIFY(!button->isActionEnabled());
        QVERIFY(focusByKey(QStringLiteral("save")));
        QCOMPARE(focusedKey(), QStringLiteral("save"));
        // Activation is tried by key and by mouse, since both have to leave a button without an
        // action idle.
        click(Qt::Key_Return);
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!button->isBusy());
    }

    void focusRingColours_data() {
        // The tone travels through the data table as an int and is cast back to KvTone in the
        // test.
        QTest::addColumn<int>("tone");
        QTest::addColumn<bool>("inCard");
        QTest::addColumn<QColor>("ring");
        QTest::newRow("secondary on a page: white") << int(KvTone::secondary) << false << QColor(Qt::white);
        QTest::newRow("secondary in a dialog: gold") << int(KvTone::secondary) << true << QColor(0xF2, 0xC1, 0x4E);
        QTest::newRow("primary in a dialog: white outer ring") << int(KvTone::primary) << true << QColor(Qt::white);
    }
    void focusRingColours() {
        QFETCH(int, tone);
        QFETCH(bool, inCard);
        QFETCH(QColor, ring);
        // With reduced motion the ring does not have to animate in, so the grab below can be taken
        // without advancing any clock.
        setReduceMotion(true);
        QWidget window;
        window.setFixedSize(1920, 1080);
        auto* holder = new QWidget();
        auto* button = new FocusButton({.focusKey = QStringLiteral("b"),
                                        .label = QStringLiteral("Continue"),
                                        .action = []() -> QCoro::Task<> { co_return; },
                                        .tone = KvTone(tone)},
                                       holder);
        button->setGeometry(0, 0, 300, 76);
        // In the card case the scope wraps the holder and becomes the widget to place; otherwise
        // the holder itself is placed. Either way it gets its parent before the window is shown,
        // so it appears together with it.
        QWidget* top = inCard ? static_cast<QWidget*>(new ModalCardScope(holder, &window)) : holder;
        top->setParent(&window);
        top->setGeometry(100, 100, 400, 200);
        QVERIFY(showActive(window, QSize(1920, 1080)));
        focusByKey(QStringLiteral("b"));
        flushEvents();
        // The sample point is one logical pixel in from the left at half height. Image coordinates
        // are in device pixels, so at a ratio of 2 the column read is x = 2.
        const QImage shot = button->grab().toImage();
        // Middle of the left edge, inside the ring.
        const QColor edge = shot.pixelColor(1 * int(shot.devicePixelRatio()), shot.height() / 2);
        // Comparing rgb() values keeps the check to 8 bits per channel, independent of how each
        // QColor stores its colour.
        QCOMPARE(edge.rgb(), ring.rgb());
    }

    void buttonRunsItsActionOnce() {
        ScopedFakeClock clock;
        QWidget window;
        int runs = 0;
        auto* button = new FocusButton({.focusKey = QStringLiteral("sync"),
                                        .label = QStringLiteral("Sync"),
                                        .icon = KitIcon::check,
                                        .action = [&]() -> QCoro::Task<> {
                                            // The counter goes up before the first suspension, so
                                            // a run is counted as soon as it starts, while the
                                            // sleep keeps the button busy for 2000 ms of fake
                                            // time.
                                            ++runs;
                                            co_await appClock().sleep(Millis(2000));
                                        }},
                                       &window);
        button->setGeometry(10, 10, 200, 60);
        QVERIFY(showActive(window));
        focusByKey(QStringLiteral("sync"));
        click(Qt::Key_Return);
        QVERIFY(button->isBusy());
        // At 500 ms the first run is still asleep, so the key press and the mouse click that
        // follow must both be ignored.
        clock->advance(Millis(500));
        click(Qt::Key_Return);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(runs, 1);
        // 500 + 1600 = 2100 ms, past the 2000 ms sleep, so the action ends and the button accepts
        // input again.
        clock->advance(Millis(1600));
        flushEvents();
        QVERIFY(!button->isBusy());
        click(Qt::Key_Return);
        QCOMPARE(runs, 2);
        // Lets the second run finish while the clock and the captured counter still exist.
        clock->advance(Millis(2000));
        flushEvents();
    }

    void backButtonTakesSpace() {
        ScopedFakeClock clock;
        QWidget window;
        int runs = 0;
        auto* back = new DetailBackButton(QStringLiteral("detail_back"), [&]() -> QCoro::Task<> {
            ++runs;
            co_await appClock().sleep(Millis(1000));
        });
        back->setParent(&window);
        back->setGeometry(10, 10, 60, 60);
        QVERIFY(showActive(window));
        focusByKey(QStringLiteral("detail_back"));
        // Space and Return both activate the button. The first press starts a run that sleeps for
        // 1000 ms, so the two after it find the button busy and the count stays at 1.
        click(Qt::Key_Space);
        click(Qt::Key_Space);
        click(Qt::Key_Return);
        QCOMPARE(runs, 1);
        clock->advance(Millis(1000));
        flushEvents();
        click(Qt::Key_Space);
        QCOMPARE(runs, 2);
        QCOMPARE(back->toolTip(), QStringLiteral("Back"));
        clock->advance(Millis(1000));
        flushEvents();
    }

    void keepFocusedElementVisible() {
        ScopedFakeClock clock;
        QScrollArea area;
        // Without scroll bars or a frame the viewport is the full 400 x 300, which the expected
        // offsets below rely on. The content is 2000 tall, so the bar can reach 1700 and no target
        // here is clamped.
        area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area.setFrameShape(QFrame::NoFrame);
        auto* content = new QWidget();
        content->resize(380, 2000);
        auto* small = new QWidget(content);
        small->setGeometry(0, 500, 100, 50);
        auto* tall = new QWidget(content);
        tall->setGeometry(0, 1000, 100, 400);
        area.setWidget(content);
        QVERIFY(showActive(area, QSize(400, 300)));
        auto* bar = area.verticalScrollBar();

        keepScrollTargetVisible(small, 20); // end: 550 - 300 + 20
        clock->advance(Millis(200));
        QCOMPARE(bar->value(), 270);
        // The element is 400 tall in a 300 viewport, so it cannot fit whole. Its top edge is the
        // target, and the margin of 20 is not subtracted, which gives 1000 and not 980.
        keepScrollTargetVisible(tall, 20); // taller than the viewport: its start
        QCOMPARE(scrollControllerOf(&area).pendingTarget(), std::optional<double>(1000));
        // Stops after 80 ms, while the scroll is still under way, so the next request arrives in
        // the middle of it.
        clock->advance(Millis(80));
        // Asked again mid-animation: continues from the pending target.
        keepScrollTargetVisible(tall, 20);
        QCOMPARE(scrollControllerOf(&area).pendingTarget(), std::optional<double>(1000));
        clock->advance(Millis(200));
        QCOMPARE(bar->value(), 1000);
        // The element now lies above the visible part, so its top edge decides the offset and not
        // its bottom edge as in the first request.
        keepScrollTargetVisible(small, 20); // start: 500 - 20
        clock->advance(Millis(200));
        QCOMPARE(bar->value(), 480);
        setReduceMotion(true);
        keepScrollTargetVisible(tall, 20);
        // The clock is not advanced in between: with reduced motion the bar must jump at once, and
        // the check after this one makes sure no timer is left running.
        QCOMPARE(bar->value(), 1000);
        QCOMPARE(clock->activeTimers(), 0);
    }
};

// The moc output is included after this line because a Q_OBJECT class defined in a .cpp file needs
// its generated code in the same translation unit.
KVIO_WIDGET_TEST_MAIN(FramesAndButtonsTest)
#include "test_frames_and_buttons.moc"
