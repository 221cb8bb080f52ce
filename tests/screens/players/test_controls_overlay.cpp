// The players' options overlay controller and the controls' auto-hide
// timer, on a fake clock with the options controller as the panel drives it.

#include "screens/players/controls/controls_auto_hide_timer.h"
#include "screens/players/controls/controls_overlay_controller.h"
#include "support/fake_clock.h"
#include "support/test_env.h"

#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// Each test builds one of these. The overlay reports a hide by calling back with the focus key it
// was shown with, and the world keeps those keys in order. The callback holds a pointer to the
// world, so a world must stay where it was built. The list is declared before the overlay so that
// it is destroyed after it.
struct OverlayWorld {
    QStringList hidden;
    ControlsOverlayController overlay{[this](const QString& key) { hidden << key; }};
    PlayerOptionsController& options() { return overlay.optionsController(); }
};

} // namespace

class ControlsOverlayTest : public QObject {
    Q_OBJECT

private slots:
    // Showing with a group key only schedules the group. It opens on the next pass of the event
    // loop, so the test looks once before flushEvents and once after.
    void aGroupOpenedStraightAwayClosesTheOverlayWithIt() {
        OverlayWorld world;
        world.overlay.showOptionsOverlay(QStringLiteral("audio"), QStringLiteral("audio_button"));
        QVERIFY(world.overlay.shown());
        // The panel stands on its list for one frame, then the group opens.
        QVERIFY(!world.options().openGroup());
        flushEvents();
        QCOMPARE(world.options().openGroup(), std::optional<QString>(QStringLiteral("audio")));
        // This flag separates the two ways in. With it set, closing the group also hides the
        // overlay; without it, closing the group leaves the list standing.
        QVERIFY(world.overlay.openedIntoGroup());
        // Choosing a track closes the group (the panel does so), and with it the overlay.
        world.options().setOpenGroup(std::nullopt);
        QVERIFY(!world.overlay.shown());
        QCOMPARE(world.hidden, QStringList{"audio_button"});
    }

    // With no group asked for, a flush opens nothing and the overlay stays on its list. A group
    // chosen there later does not count as opened straight away.
    void aGroupOpenedFromTheListReturnsToTheList() {
        OverlayWorld world;
        world.overlay.showOptionsOverlay(std::nullopt, QStringLiteral("options_button"));
        flushEvents();
        QVERIFY(!world.options().openGroup());
        world.options().setOpenGroup(QStringLiteral("subs"));
        world.options().setOpenGroup(std::nullopt);
        QVERIFY(world.overlay.shown());
        QVERIFY(world.hidden.isEmpty());
        // Back: first the open group, then the overlay.
        world.options().setOpenGroup(QStringLiteral("speed"));
        world.overlay.backInOptionsOverlay();
        QVERIFY(world.overlay.shown());
        QVERIFY(!world.options().openGroup());
        world.overlay.backInOptionsOverlay();
        QVERIFY(!world.overlay.shown());
        QCOMPARE(world.hidden, QStringList{"options_button"});
        // Hiding a hidden overlay does nothing.
        world.overlay.hideOptionsOverlay();
        QCOMPARE(world.hidden.size(), 1);
    }

    // One back is enough here, since the user never saw the list and has nothing to return to.
    void backInAGroupOpenedStraightAwayHidesTheOverlay() {
        OverlayWorld world;
        world.overlay.showOptionsOverlay(QStringLiteral("picture"), QStringLiteral("picture_button"));
        flushEvents();
        world.overlay.backInOptionsOverlay();
        QVERIFY(!world.overlay.shown());
        QCOMPARE(world.hidden, QStringList{"picture_button"});
    }

    // The quiet close skips the hidden callback but still emits changed. Showing and closing give
    // two changes; closing again while already hidden adds none.
    void closingQuietlyHandsNoFocusBack() {
        OverlayWorld world;
        int changes = 0;
        connect(&world.overlay, &ControlsOverlayController::changed, this, [&] { ++changes; });
        world.overlay.showOptionsOverlay(std::nullopt, QStringLiteral("options_button"));
        world.overlay.closeOptionsOverlayQuietly();
        QVERIFY(!world.overlay.shown());
        QVERIFY(world.hidden.isEmpty());
        QCOMPARE(changes, 2);
        world.overlay.closeOptionsOverlayQuietly();
        QCOMPARE(changes, 2);
    }

    // The deferred opening can outlive the reason for it. Disposing, closing or deleting the
    // overlay before the loop runs must each leave the waiting callback without effect.
    void aFrameCallbackAfterDisposeOrHideOpensNoGroup() {
        OverlayWorld disposed;
        disposed.overlay.showOptionsOverlay(QStringLiteral("audio"), QStringLiteral("audio_button"));
        disposed.overlay.dispose();
        flushEvents();
        QVERIFY(!disposed.options().openGroup());

        OverlayWorld hidden;
        hidden.overlay.showOptionsOverlay(QStringLiteral("audio"), QStringLiteral("audio_button"));
        hidden.overlay.closeOptionsOverlayQuietly();
        flushEvents();
        QVERIFY(!hidden.options().openGroup());

        // The screen goes, its overlay with it, while the callback waits.
        auto* gone = new OverlayWorld;
        gone->overlay.showOptionsOverlay(QStringLiteral("subs"), QStringLiteral("subtitle_button"));
        // Nothing is left to compare after this, so the case passes when the flush runs without
        // touching the deleted overlay.
        delete gone;
        flushEvents();
    }

    // The answer is false when no group was open, and then no change is emitted. The two changes
    // counted are the opening of the group and its dismissal.
    void dismissAnswersWhetherAGroupWasOpen() {
        PlayerOptionsController options;
        int changes = 0;
        connect(&options, &PlayerOptionsController::changed, this, [&] { ++changes; });
        QVERIFY(!dismissOptionsSheet(options));
        options.setOpenGroup(QStringLiteral("sound"));
        QVERIFY(dismissOptionsSheet(options));
        QCOMPARE(changes, 2);
    }

    // The timer looks at 5000, 10000 and 15000 ms. Hiding is allowed only from 10000 on, so the
    // third look hides. After that the timer stops, and another 20 seconds bring no second hide.
    void autoHideLooksAgainEveryFiveSecondsUntilItMayHide() {
        FakeClock clock;
        bool canHide = false;
        int hides = 0;
        ControlsAutoHideTimer timer([&] { return canHide; }, [&] { ++hides; }, &clock);
        timer.restartAutoHide();
        clock.advance(Millis(4999));
        QCOMPARE(hides, 0);
        clock.advance(Millis(1));
        QCOMPARE(hides, 0);
        QVERIFY(timer.isRunning());
        clock.advance(Millis(5000));
        QCOMPARE(hides, 0);
        canHide = true;
        clock.advance(Millis(4000));
        QCOMPARE(hides, 0);
        clock.advance(Millis(1000));
        QCOMPARE(hides, 1);
        QVERIFY(!timer.isRunning());
        clock.advance(Millis(20000));
        QCOMPARE(hides, 1);
        // Activity restarts the countdown; a cancel ends it.
        timer.restartAutoHide();
        clock.advance(Millis(3000));
        // The second restart comes 3000 ms into the first countdown. Another 3000 ms would pass
        // the first deadline of 5000, yet nothing hides, because the count began again from zero.
        timer.restartAutoHide();
        clock.advance(Millis(3000));
        QCOMPARE(hides, 1);
        timer.cancelAutoHide();
        clock.advance(Millis(10000));
        QCOMPARE(hides, 1);
    }
};

KVIO_TEST_MAIN(ControlsOverlayTest)
#include "test_controls_overlay.moc"
