// The seek bar with real keys and mouse events over a seek controller on a
// fake clock: its times, OK, taps, drags and the slider it offers to
// assistive technology.

#include "core/settings_store.h"
#include "screens/players/controls/seek_bar.h"
#include "screens/players/seek_units.h"
#include "support/fake_clock.h"
#include "support/test_env.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_test_helpers.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// A window with the bar between two tiles that would take the focus on
// Left or Right if the bar let those keys through.
struct BarWorld {
    // Declared first so that it exists before the controller, which is given no clock of its own
    // here, and outlives it. Tests move time only through advance().
    ScopedFakeClock time;
    QList<qint64> seeks;
    int activations = 0;
    // Records each target in milliseconds and finishes at once, so no seek is left in flight. The
    // second function fixes the step at 10 s.
    SeekController controller{[this](Micros target) -> QCoro::Task<> {
                                   seeks << msOf(target);
                                   co_return;
                               },
                               [] { return 10; }};
    // Owns the tiles and the bar as their parent. Declared after the controller, it is destroyed
    // first, so the bar goes while its controller still exists.
    QWidget window;
    FocusTile* left = new FocusTile(QStringLiteral("left_tile"), &window);
    SeekBar* bar = new SeekBar(&controller, QStringLiteral("vod_timeline"), &window);
    FocusTile* right = new FocusTile(QStringLiteral("right_tile"), &window);

    BarWorld() {
        bar->setMetrics(vodBarMetricsOf(QSizeF(1920, 1080)));
        bar->setActivate([this] { ++activations; });
        left->setGeometry(0, 0, 100, 100);
        bar->setGeometry(100, 0, 1600, 140);
        right->setGeometry(1700, 0, 100, 100);
        // Only the tiles are linked to the bar.
        left->setRightKey(QStringLiteral("vod_timeline"));
        right->setLeftKey(QStringLiteral("vod_timeline"));
        // The window is shown active before the focus is requested, so every test starts with the
        // bar focused and the controller's barFocused() true.
        showActive(window, QSize(1800, 200));
        focusByKey(QStringLiteral("vod_timeline"));
        pump();
    }
    // Stands in for a player report. Arguments are in milliseconds, and a duration of 0 means it
    // is not known.
    void play(qint64 position, qint64 duration) {
        controller.updatePlayback(micros(position), micros(duration), Micros(0));
        pump();
    }
    // Moves the clock first, then runs the event loop so that whatever fell due takes effect
    // before the next check.
    void advance(qint64 ms) {
        time->advance(Millis(ms));
        pump();
    }
    // Maps a share of the track, 0 at its left and 1 at its right, to a point in the bar's
    // coordinates. Rounding to whole pixels is why the tests compare seek targets with a
    // tolerance.
    QPoint trackPoint(double share) const {
        const QRectF track = bar->trackBox();
        return QPointF(track.left() + share * track.width(), track.center().y()).toPoint();
    }
};

} // namespace

// Each test builds its own BarWorld, sends real key or mouse events to the bar, and checks what
// reached the controller, the seek list or the activation count.
class SeekBarTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        await(SettingsStore::instance().loadSettings());
        // The slider's accessible name is compared in English, so the language is fixed once for
        // all tests.
        await(SettingsStore::instance().writeSetting("ui_language", "en"));
    }
    // Each world uses the same focus keys, so the registry is cleared before every test and data
    // row.
    void init() { FocusRegistry::instance().resetForTests(); }

    // The duration picks the format for both texts: 5 s into a 2 h film reads 00:00:05. With no
    // duration the position picks it: 3909 s is 1 h, 5 min and 9 s, so hours appear.
    void timesFollowTheDuration_data() {
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::newRow("45 min: minutes and seconds") << qint64(2700000) << qint64(65000) << "01:05" << "45:00";
        QTest::newRow("2 h: hours everywhere") << qint64(7200000) << qint64(5000) << "00:00:05" << "02:00:00";
        QTest::newRow("zero: no duration") << qint64(0) << qint64(0) << "00:00" << "--:--";
        QTest::newRow("an hour into a film without a duration") << qint64(0) << qint64(3909000) << "01:05:09"
                                                                 << "--:--";
    }
    void timesFollowTheDuration() {
        QFETCH(qint64, duration);
        QFETCH(qint64, position);
        BarWorld world;
        world.play(position, duration);
        QFETCH(QString, left);
        QCOMPARE(world.bar->currentTimeText(), left);
        QFETCH(QString, right);
        QCOMPARE(world.bar->durationText(), right);
        // A negative position is shown as zero, still in the format the duration asks for.
        QCOMPARE(formatSeekTime(micros(-4000), micros(duration)), duration >= 3600000 ? "00:00:00" : "00:00");
    }

    void leftAndRightSeekAndNeverMoveTheFocus() {
        BarWorld world;
        QCOMPARE(focusedKey(), QStringLiteral("vod_timeline"));
        QVERIFY(world.controller.barFocused());
        // Without a duration the keys are taken and change nothing.
        click(Qt::Key_Right);
        click(Qt::Key_Left);
        QCOMPARE(focusedKey(), QStringLiteral("vod_timeline"));
        QVERIFY(!world.controller.pendingTarget());
        world.play(60000, 2700000);
        click(Qt::Key_Right);
        click(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("vod_timeline"));
        // Two presses add 2 x 10 s to 60 s. The target is only pending, nothing has been sent.
        QCOMPARE(msOf(*world.controller.pendingTarget()), qint64(80000));
        click(Qt::Key_Left);
        QCOMPARE(focusedKey(), QStringLiteral("vod_timeline"));
        QCOMPARE(msOf(*world.controller.pendingTarget()), qint64(70000));
        // The wait runs from the last press, and the three presses result in one seek.
        world.advance(700);
        QCOMPARE(world.seeks, QList<qint64>{70000});
    }

    // OK has three meanings, tried in this order: send a pending target, end the settle window
    // after a timed send, or toggle playback. One press does only one of them.
    void okCommitsEndsTheSettleWindowOrToggles() {
        BarWorld world;
        world.play(60000, 2700000);
        click(Qt::Key_Right);
        click(Qt::Key_Return);
        QCOMPARE(world.seeks, QList<qint64>{70000});
        QCOMPARE(world.activations, 0);
        // That seek cannot be undone: the next OK toggles.
        click(Qt::Key_Return);
        QCOMPARE(world.activations, 1);
        click(Qt::Key_Right);
        // This time the 700 ms wait sends the seek, not OK, so it can still be undone and the
        // controller stays busy.
        world.advance(700);
        QCOMPARE(world.seeks.size(), 2);
        QVERIFY(world.controller.isBusy());
        // Consumed by closing the settle window, so the activation count stays at 1.
        click(Qt::Key_Return);
        QCOMPARE(world.activations, 1);
        QVERIFY(!world.controller.isBusy());
        click(Qt::Key_Return);
        QCOMPARE(world.activations, 2);
    }

    void aTapSeeksAtOnce() {
        BarWorld world;
        world.play(0, 2700000);
        QTest::mouseClick(world.bar, Qt::LeftButton, {}, world.trackPoint(0.5));
        pump();
        QCOMPARE(world.seeks.size(), 1);
        // Half of 2700000 ms is 1350000. The tolerance is the time one pixel of track covers, plus
        // 1 ms for rounding.
        QVERIFY(qAbs(world.seeks[0] - 1350000) <= 2700000 / world.bar->trackBox().width() + 1);
        // Beyond the track's ends: its ends (clamped a second before the end).
        QTest::mouseClick(world.bar, Qt::LeftButton, {}, QPoint(world.bar->width() - 2, world.trackPoint(0).y()));
        pump();
        QCOMPARE(world.seeks.last(), qint64(2699000));
        // Without a duration a tap seeks to 0.
        BarWorld bare;
        QTest::mouseClick(bare.bar, Qt::LeftButton, {}, bare.trackPoint(0.7));
        pump();
        QCOMPARE(bare.seeks, QList<qint64>{0});
    }

    void aDragShowsTheTargetAndSendsItOnRelease() {
        BarWorld world;
        world.play(0, 2700000);
        QTest::mousePress(world.bar, Qt::LeftButton, {}, world.trackPoint(0.2));
        QTest::mouseMove(world.bar, world.trackPoint(0.4));
        QTest::mouseMove(world.bar, world.trackPoint(0.6));
        pump();
        QVERIFY(world.bar->isDragging());
        QVERIFY(world.controller.pendingTarget());
        // 0.6 of 2700000 ms is 1620000. The 5 s margin absorbs the rounding of the pointer to
        // whole pixels.
        QVERIFY(qAbs(msOf(*world.controller.pendingTarget()) - 1620000) < 5000);
        // Far longer than the 700 ms that sends a key target: a drag target waits for the release,
        // however long it is held.
        world.advance(5000);
        QVERIFY(world.seeks.isEmpty());
        QTest::mouseRelease(world.bar, Qt::LeftButton, {}, world.trackPoint(0.6));
        pump();
        QCOMPARE(world.seeks.size(), 1);
        QVERIFY(qAbs(world.seeks[0] - 1620000) < 5000);
        QVERIFY(!world.controller.pendingTarget());
    }

    void aCancelledDragSendsNothing() {
        BarWorld world;
        world.play(0, 2700000);
        QTest::mousePress(world.bar, Qt::LeftButton, {}, world.trackPoint(0.2));
        QTest::mouseMove(world.bar, world.trackPoint(0.5));
        pump();
        QVERIFY(world.controller.pendingTarget());
        // Escape drops the target while the button is still down, so the release that follows must
        // not send it again.
        click(Qt::Key_Escape);
        QVERIFY(!world.controller.pendingTarget());
        QTest::mouseRelease(world.bar, Qt::LeftButton, {}, world.trackPoint(0.5));
        // Longer than 700 ms, so a send left on the timer would show up in the list.
        world.advance(1000);
        QVERIFY(world.seeks.isEmpty());
    }

    void theBarIsASliderForAssistiveTechnology() {
        BarWorld world;
        world.play(65000, 2700000);
        QAccessibleInterface* slider = QAccessible::queryAccessibleInterface(world.bar);
        QVERIFY(slider);
        QCOMPARE(slider->role(), QAccessible::Slider);
        QCOMPARE(slider->text(QAccessible::Name), QStringLiteral("Playback position"));
        QCOMPARE(slider->text(QAccessible::Value), QStringLiteral("01:05"));
        QVERIFY(slider->valueInterface());
        QCOMPARE(slider->valueInterface()->currentValue().toLongLong(), 65000);
        QAccessibleActionInterface* actions = slider->actionInterface();
        QVERIFY(actions);
        // The action is described by the time it would lead to: 65 s plus a 10 s step is 01:15.
        QCOMPARE(actions->localizedActionDescription(QAccessibleActionInterface::increaseAction()),
                 QStringLiteral("01:15"));
        // Unlike a Left key press, the action sends its seek without the 700 ms wait: 65 s less 10
        // s.
        actions->doAction(QAccessibleActionInterface::decreaseAction());
        QCOMPARE(world.seeks, QList<qint64>{55000});
    }

    void aClosingBarLetsGoOfTheFocusFlagQuietly() {
        BarWorld world;
        QVERIFY(world.controller.barFocused());
        // Counting begins after the bar took the focus, so only signals caused by its deletion are
        // seen.
        int changes = 0;
        connect(&world.controller, &SeekController::changed, this, [&] { ++changes; });
        // Deleting the child also removes it from the window, so the window will not delete it a
        // second time. The controller lives on and must not keep the flag of a bar that is gone.
        delete world.bar;
        QVERIFY(!world.controller.barFocused());
        QCOMPARE(changes, 0);
        world.bar = nullptr;
    }
};

KVIO_WIDGET_TEST_MAIN(SeekBarTest)
#include "test_seek_bar.moc"
