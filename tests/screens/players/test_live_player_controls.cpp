// The live player's controls without a window: which panels back closes
// and in what order, where the focus goes after each, and the hiding of the
// controls on a fake clock.

#include "screens/players/live/live_player_controls.h"
#include "support/fake_clock.h"
#include "support/test_env.h"

#include <QtTest>

using namespace kvio;
using namespace kvio::test;

// Test columns travel through the meta-type system, so the list type is declared to it before
// addColumn and QFETCH use it. The macro must stand outside every namespace, hence the full type
// name.
Q_DECLARE_METATYPE(QList<kvio::LivePanel>)

namespace {

// The clock is declared before the controls because members are built in that order and the
// controls are constructed from it. It is also destroyed after them.
struct ControlsWorld {
    FakeClock clock;
    LivePlayerControls controls{clock};
    QStringList focused;
    // Whether the controls were still shown when they announced their hiding.
    QList<bool> hidingWhileVisible;

    // Both slots run inside the emission, on the one thread. The keys are therefore listed in the
    // order of the requests, and visible() is read at the moment of the signal, not after it.
    ControlsWorld() {
        QObject::connect(&controls, &LivePlayerControls::focusRequested, &controls,
                         [this](const QString& key) { focused << key; });
        QObject::connect(&controls, &LivePlayerControls::hiding, &controls,
                         [this] { hidingWhileVisible << controls.visible(); });
    }
    // Queued events may start timers due at once, so the events go first, then a step of zero
    // time, then the events which that step has caused. A single flush could miss the last of
    // them.
    void settle() {
        flushEvents();
        clock.advance(Millis(0));
        flushEvents();
    }
    // Moving the clock alone would leave posted events undelivered and a check right after it
    // would see the old state.
    void advance(Millis step) {
        clock.advance(step);
        settle();
    }
};

} // namespace

class LivePlayerControlsTest : public QObject {
    Q_OBJECT

private slots:
    // Each key in the second column is the focus expected after one more back, so its length is
    // also the number of backs needed to close everything.
    void backClosesTheInnermostPanelFirst_data() {
        QTest::addColumn<QList<LivePanel>>("open");
        QTest::addColumn<QStringList>("focusAfterEachBack");
        QTest::newRow("none") << QList<LivePanel>{} << QStringList{};
        QTest::newRow("sidebar") << QList<LivePanel>{LivePanel::sidebar} << QStringList{"sidebar_toggle"};
        QTest::newRow("options over the sidebar")
            << QList<LivePanel>{LivePanel::sidebar, LivePanel::options}
            << QStringList{"options_button", "sidebar_toggle"};
        // The three panels share one return button, so this row checks the number of backs and the
        // focus, not which of the three goes first.
        QTest::newRow("every guide panel")
            << QList<LivePanel>{LivePanel::guide, LivePanel::replayList, LivePanel::allProgrammes}
            << QStringList{"epg_more_button", "epg_more_button", "epg_more_button"};
        // The guide is opened last here but its button comes last too: what is innermost follows a
        // fixed rank of the panels, not the order of opening.
        QTest::newRow("sleep prompt over the options")
            << QList<LivePanel>{LivePanel::options, LivePanel::sleepPrompt, LivePanel::guide}
            << QStringList{"options_button", "options_button", "epg_more_button"};
    }
    void backClosesTheInnermostPanelFirst() {
        QFETCH(QList<LivePanel>, open);
        QFETCH(QStringList, focusAfterEachBack);
        ControlsWorld world;
        world.controls.start();
        for (LivePanel panel : open) {
            world.controls.setPanelOpen(panel, true);
        }
        QCOMPARE(world.controls.anyPanelOpen(), !open.isEmpty());
        for (const QString& key : focusAfterEachBack) {
            // Cleared in each round, so a request left from the round before, or a second one for
            // the same back, makes the comparison fail.
            world.focused.clear();
            QVERIFY(world.controls.closeInnermostPanel());
            QVERIFY(world.focused.isEmpty()); // the focus moves after the frame
            world.settle();
            QCOMPARE(world.focused, QStringList{key});
            QVERIFY(world.controls.visible());
        }
        QVERIFY(!world.controls.anyPanelOpen());
        // With nothing left to close the call returns false. In the "none" row the loop is skipped
        // and this is the main check.
        QVERIFY(!world.controls.closeInnermostPanel());
    }

    void controlsHideUnlessAPanelIsOpen() {
        ControlsWorld world;
        world.controls.start();
        world.settle();
        // With a delay of D ms the timer restarts at D - 1. At 2D - 2 just D - 1 have passed since
        // then, so the controls are still up, and one more millisecond hides them.
        world.advance(LivePlayerControls::kHideDelay - Millis(1));
        world.controls.restartHideTimer();
        world.advance(LivePlayerControls::kHideDelay - Millis(1));
        QVERIFY(world.controls.visible());
        world.advance(Millis(1));
        QVERIFY(!world.controls.visible());
        // The hiding is announced first, so the focus can park before the controls go.
        QCOMPARE(world.hidingWhileVisible, QList<bool>{true});

        // From here on a panel is open: twice the delay passes without hiding, and the count stays
        // at the one announcement of the first half.
        world.controls.show(std::nullopt);
        world.controls.setPanelOpen(LivePanel::sidebar, true);
        world.controls.restartHideTimer();
        world.advance(LivePlayerControls::kHideDelay * 2);
        QVERIFY(world.controls.visible());
        QCOMPARE(world.hidingWhileVisible.size(), 1);
    }

    void focusWaitsForTheFrameAndForClosedPanels() {
        ControlsWorld world;
        // With true the request yields to an open panel. The panel is opened after the call and
        // still blocks it, so the check is made when the frame comes, not when the focus is asked
        // for.
        world.controls.focusAfterFrame("playback_retry", true);
        world.controls.setPanelOpen(LivePanel::options, true);
        world.settle();
        QVERIFY(world.focused.isEmpty());
        // Without the flag the focus is delivered although the options are still open. The single
        // entry in the list also shows that the blocked request was dropped, not kept for later.
        world.controls.focusAfterFrame("playback_retry");
        world.settle();
        QCOMPARE(world.focused, QStringList{"playback_retry"});
    }

    // Where the retry button leads back to: the control focused as the
    // playback failed, but never back nor a key of another layer.
    void theRetryButtonLeadsBackToTheControlFocusedAtTheFailure_data() {
        QTest::addColumn<bool>("parked");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QString>("returnKey");
        QTest::newRow("parked") << true << QString() << "sidebar_toggle";
        QTest::newRow("a control") << false << "live_ctl_favorite" << "live_ctl_favorite";
        QTest::newRow("channel up") << false << "live_ctl_ch_up" << "live_ctl_ch_up";
        QTest::newRow("back") << false << "back_button" << "sidebar_toggle";
        QTest::newRow("a row of the sidebar") << false << "live_row_3" << "sidebar_toggle";
    }
    void theRetryButtonLeadsBackToTheControlFocusedAtTheFailure() {
        QFETCH(bool, parked);
        QFETCH(QString, focus);
        QFETCH(QString, returnKey);
        ControlsWorld world;
        // An empty name in the row stands for no focus at all and is passed as nullopt.
        world.controls.noteFocusOnFailure(parked, focus.isEmpty() ? std::nullopt : std::optional(focus));
        QCOMPARE(world.controls.parkedOnFailure(), parked);
        QCOMPARE(world.controls.retryReturnKey(), returnKey);
        // Clearing forgets just that the focus was parked; the key to return to has to outlive it.
        world.controls.clearParkedOnFailure();
        QVERIFY(!world.controls.parkedOnFailure());
        QCOMPARE(world.controls.retryReturnKey(), returnKey);
    }

    void nothingChangesAfterClosing() {
        ControlsWorld world;
        world.controls.start();
        int changes = 0;
        QObject::connect(&world.controls, &LivePlayerControls::changed, &world.controls, [&] { ++changes; });
        // The focus asked for here is still waiting for its frame when close() comes, and has to
        // be dropped with it.
        world.controls.show("sidebar_toggle");
        world.controls.close();
        world.settle();
        // Long enough for two panel refreshes, had their timer survived. Closing leaves no timer
        // on the clock and does not hide the controls.
        world.advance(LivePlayerControls::kPanelRefresh * 2);
        QCOMPARE(changes, 1);
        QVERIFY(world.focused.isEmpty());
        QVERIFY(world.controls.visible());
        QCOMPARE(world.clock.activeTimers(), 0);
    }
};

KVIO_TEST_MAIN(LivePlayerControlsTest)
#include "test_live_player_controls.moc"
