// The seek controller on a fake clock, driven by scripts of key events,
// waits and back/OK answers: gathering, hold acceleration, commit, undo, the
// shown target and the notifications.

#include "screens/players/controls/seek_controller.h"
#include "screens/players/seek_units.h"
#include "support/fake_clock.h"
#include "support/test_env.h"

#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// Drives a controller without any widget. A script sends keys, moves the clock and reports
// positions, while the seek function records each target and can be made slow, so one line of text
// describes a whole timed scenario.
struct SeekWorld {
    // The controller and the waiting seeks both use this clock, so it is declared before them and
    // destroyed after them.
    FakeClock clock;
    QList<qint64> seeks;
    // How long a seek takes to complete; at 0 it ends at once.
    qint64 seekDelayMs = 0;
    // In seconds, unlike the other numbers here, which are milliseconds.
    int step = 10;
    // Passed along with every position() call, so set it before the first one. 0 means no
    // duration.
    qint64 duration = 0;
    SeekController controller{[this](Micros target) -> QCoro::Task<> {
                                   // Recorded before the wait, so the list shows when a seek was
                                   // sent, not when it completed.
                                   seeks << msOf(target);
                                   // Read once as the seek starts: a later d token changes only
                                   // the seeks that follow.
                                   const qint64 delay = seekDelayMs;
                                   if (delay > 0) {
                                       co_await clock.sleep(Millis(delay));
                                   }
                               },
                               [this] { return step; }, &clock};

    // The clock moves first, then queued events run, so due timers and resumed seeks have finished
    // their work when this returns.
    void advance(qint64 ms) {
        clock.advance(Millis(ms));
        flushEvents();
    }
    // Every seek key must be taken by the controller, even when there is no duration and it
    // changes nothing. A failed check marks the test as failed but leaves only this function, so
    // the script runs on.
    void key(int qtKey, KeyPhase phase) {
        KitKeyEvent event;
        event.key = kitKeyOf(qtKey);
        event.qtKey = qtKey;
        event.phase = phase;
        QVERIFY(controller.handleSeekKey(event));
        flushEvents();
    }
    void position(qint64 ms) { controller.updatePlayback(micros(ms), micros(duration), Micros(0)); }

    // Runs a script; returns the answers of back (B) and OK (O) as "1"/"0".
    QString run(const QString& script) {
        QString answers;
        // Tokens are separated by spaces. Upper-case ones are keys or answers, lower-case ones
        // carry a number or the hold settings, so R is a press and w700 a wait.
        for (const QString& token : script.split(u' ', Qt::SkipEmptyParts)) {
            const QChar c = token.at(0);
            const QString rest = token.mid(1);
            if (token == u"R" || token == u"L") {
                key(token == u"R" ? Qt::Key_Right : Qt::Key_Left, KeyPhase::press);
            } else if (token == u"^R" || token == u"^L") {
                key(token == u"^R" ? Qt::Key_Right : Qt::Key_Left, KeyPhase::release);
            } else if (token == u"F") {
                key(Qt::Key_AudioForward, KeyPhase::press);
            } else if (c == u'h') {
                // hR:every:total: auto-repeat of a held key.
                const QStringList parts = rest.split(u':');
                const int qtKey = parts[0] == u"R" ? Qt::Key_Right : Qt::Key_Left;
                const int every = parts[1].toInt();
                // The wait comes before each repeat, so hR:30:600 gives 20 repeats, at 30, 60 and
                // so on up to 600 ms. The initial press is not included and needs its own R before
                // it.
                for (int t = every; t <= parts[2].toInt(); t += every) {
                    advance(every);
                    key(qtKey, KeyPhase::repeat);
                }
            } else if (c == u'w') {
                advance(rest.toLongLong());
            } else if (c == u'p') {
                position(rest.toLongLong());
            } else if (c == u'd') {
                seekDelayMs = rest.toLongLong();
            } else if (c == u's') {
                step = rest.toInt();
            } else if (token == u"B") {
                // The answer tells whether the controller used the back press; 0 means it is left
                // for someone else.
                answers += controller.cancelSeek() ? u'1' : u'0';
            } else if (token == u"O") {
                answers += controller.commitPendingNow() ? u'1' : u'0';
            } else {
                // Stops the whole run, so a mistyped script cannot pass by doing less than it
                // says.
                qFatal("unknown script token");
            }
        }
        return answers;
    }
};

// Turns the list into text that a table row can hold; no seeks give an empty string.
QString joined(const QList<qint64>& values) {
    QStringList out;
    for (qint64 v : values) {
        out << QString::number(v);
    }
    return out.join(u',');
}

} // namespace

// The table covers timing and arithmetic through scripts. The tests after it call the controller
// directly for what scripts cannot express: direct seeks, drags, signals and disposal.
class SeekControllerTest : public QObject {
    Q_OBJECT

private slots:
    void scripts_data() {
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("seeks");
        QTest::addColumn<qint64>("pending"); // -1: none
        QTest::addColumn<QString>("answers");
        QTest::addColumn<qint64>("displayed"); // -1: not checked

        const qint64 tenMin = 600000;
        const qint64 twoHours = 7200000;
        // 595 s plus 10 s would be 605 s, past the 600 s end, so the target is held at 599 s.
        QTest::newRow("9:55 + 10 s stops a second before the end")
            << tenMin << qint64(595000) << "R" << "" << qint64(599000) << "" << qint64(-1);
        QTest::newRow("sent 700 ms after the last press")
            << tenMin << qint64(595000) << "R w699" << "" << qint64(599000) << "" << qint64(-1);
        // The player still reports 595 s, yet the sent target is what shows.
        QTest::newRow("sent at 700 ms") << tenMin << qint64(595000) << "R w700" << "599000" << qint64(-1) << ""
                                        << qint64(599000);
        // Each press restarts the 700 ms, so the send comes 1300 ms after the first one. The
        // forward media key adds a step just as Right does: 100 + 3 x 10 s.
        QTest::newRow("presses gather into one target")
            << twoHours << qint64(100000) << "R w300 R w300 F w700" << "130000" << qint64(-1) << "" << qint64(-1);
        // Stopping a second before the end would leave only 500 ms here, so a clip this short may
        // be sought to its very end.
        QTest::newRow("1.5 s: the target may reach the end")
            << qint64(1500) << qint64(0) << "R" << "" << qint64(1500) << "" << qint64(-1);
        QTest::newRow("no duration: presses change nothing")
            << qint64(0) << qint64(0) << "R w700" << "" << qint64(-1) << "" << qint64(-1);
        QTest::newRow("left below zero stops at 0")
            << twoHours << qint64(4000) << "L w700" << "0" << qint64(-1) << "" << qint64(-1);
        // 10 s at once, then one counted repeat per 150 ms: 6 x 10 s until
        // 1 s, 10 x 30 s until 2.5 s, 4 x 60 s until 3 s.
        QTest::newRow("30 ms hold accelerates")
            << twoHours << qint64(0) << "R hR:30:3000" << "" << qint64(610000) << "" << qint64(-1);
        // Repeats count at 150, 300, 450 and 600 ms, so 10 + 4 x 10 s. The last one is 800 ms old
        // at the end; the target is still pending only because key up, 500 ms ago, restarted the
        // wait.
        QTest::newRow("key up restarts the 700 ms")
            << twoHours << qint64(0) << "R hR:30:600 w300 ^R w500" << "" << qint64(50000) << "" << qint64(-1);
        QTest::newRow("held 30 ms repeats, sent after key up")
            << twoHours << qint64(0) << "R hR:30:600 ^R w700" << "50000" << qint64(-1) << "" << qint64(-1);
        // The step already equals the fastest hold speed: the press and 20 counted repeats make 21
        // x 60 s.
        QTest::newRow("step 60: holding changes nothing")
            << twoHours << qint64(0) << "s60 R hR:30:3000" << "" << qint64(1260000) << "" << qint64(-1);
        // The press gives 110 s, six repeats of 10 s give 170 and two of 30 s give 230. The
        // reversal takes off a plain 10 s, not the 30 s the hold had reached.
        QTest::newRow("reversing subtracts a step and restarts the hold")
            << twoHours << qint64(100000) << "R hR:30:1200 L" << "" << qint64(220000) << "" << qint64(-1);
        QTest::newRow("back within 700 ms drops the target")
            << twoHours << qint64(100000) << "R w500 B w1000" << "" << qint64(-1) << "1" << qint64(-1);
        // Undo is itself a seek, back to the 100 s where the run of presses began.
        QTest::newRow("back within 3 s undoes the seek")
            << twoHours << qint64(100000) << "R w700 p110000 w1000 B" << "110000,100000" << qint64(-1) << "1"
            << qint64(-1);
        // The limit is exclusive: at exactly 3000 ms back is no longer used.
        QTest::newRow("back later is not consumed")
            << twoHours << qint64(100000) << "R w700 w3000 B" << "110000" << qint64(-1) << "0" << qint64(-1);
        // The second press makes 120 s pending. One back drops it and also undoes the sent seek,
        // going to 100 s and not to the 110 s in between.
        QTest::newRow("a press in the settle window, then back: before the first run")
            << twoHours << qint64(100000) << "R w700 w1000 R w300 B" << "110000,100000" << qint64(-1) << "1"
            << qint64(-1);
        QTest::newRow("OK sends at once and cannot be undone")
            << twoHours << qint64(100000) << "R O B" << "110000" << qint64(-1) << "10" << qint64(-1);
        // The first OK is used to end the window. After that there is nothing to undo or send, so
        // back and the second OK both answer 0.
        QTest::newRow("OK in the settle window ends it")
            << twoHours << qint64(100000) << "R w700 O B O" << "110000" << qint64(-1) << "100" << qint64(-1);
        QTest::newRow("the target shows while the player reports the old position")
            << twoHours << qint64(100000) << "R w700 p100500" << "110000" << qint64(-1) << "" << qint64(110000);
        // 108 s is 2 s short of the target, which counts as arrived, while 100.5 s did not.
        QTest::newRow("caught up: the player's position shows")
            << twoHours << qint64(100000) << "R w700 p100500 p108000" << "110000" << qint64(-1) << ""
            << qint64(108000);
        // The same 108 s as in the row above does not count while the seek is still running.
        QTest::newRow("a seek that never completes keeps the target")
            << twoHours << qint64(100000) << "d100000 R w700 p108000" << "110000" << qint64(-1) << ""
            << qint64(110000);
        QTest::newRow("...for 6 s at most")
            << twoHours << qint64(100000) << "d100000 R w700 w6000 p100000" << "110000" << qint64(-1) << ""
            << qint64(100000);
        // The first seek ends at 2700 ms, after the second was sent at 1400 ms. Its end must not
        // release the newer target, so 120 s shows although the player reports 119 s.
        QTest::newRow("two quick commits: the late first seek does not count for the second")
            << twoHours << qint64(100000) << "d2000 R w700 d100000 R w700 w2000 p119000" << "110000,120000"
            << qint64(-1) << "" << qint64(120000);
    }
    void scripts() {
        QFETCH(qint64, duration);
        QFETCH(qint64, start);
        QFETCH(QString, script);
        SeekWorld world;
        world.duration = duration;
        // Reported before the script runs, so the first press has a position and duration to work
        // from.
        world.position(start);
        const QString answered = world.run(script);
        QFETCH(QString, seeks);
        QCOMPARE(joined(world.seeks), seeks);
        // -1 stands for no target, as 0 is a valid one.
        const qint64 pendingNow = world.controller.pendingTarget() ? msOf(*world.controller.pendingTarget()) : -1;
        QFETCH(qint64, pending);
        QCOMPARE(pendingNow, pending);
        QFETCH(QString, answers);
        QCOMPARE(answered, answers);
        QFETCH(qint64, displayed);
        if (displayed >= 0) {
            QCOMPARE(msOf(world.controller.displayedPosition()), displayed);
        }
        // Seeks still waiting end, so no coroutine outlives the test.
        world.advance(200000);
    }

    void theStepSettingIsReadAtEveryPress() {
        SeekWorld world;
        world.duration = 7200000;
        world.position(0);
        // 10 s from the first press and 30 s from the second. The 200 ms gap keeps both in one
        // pending target.
        world.run("R w200 s30 R");
        QCOMPARE(msOf(*world.controller.pendingTarget()), qint64(40000));
    }

    void seekToAndStepsActAtOnce() {
        SeekWorld world;
        world.duration = 7200000;
        world.position(50000);
        world.run("R");
        // Replaces the 60 s target gathered by the press, which is not sent, and is itself limited
        // to a second before the end.
        world.controller.seekTo(micros(9000000));
        QCOMPARE(joined(world.seeks), QStringLiteral("7199000"));
        // A direct seek opens no settle window, so back has nothing to undo.
        QVERIFY(!world.controller.isBusy());
        world.controller.seekByStep(false);
        // From the shown target, one step, no gathering.
        QCOMPARE(joined(world.seeks), QStringLiteral("7199000,7189000"));
        // Computes where a step forward would lead from the shown 7189 s.
        QCOMPARE(msOf(world.controller.stepTarget(true)), qint64(7199000));
        // Without a duration a seek is still sent, raised to 0 when negative.
        SeekWorld bare;
        bare.controller.seekTo(micros(-5));
        QCOMPARE(joined(bare.seeks), QStringLiteral("0"));
    }

    void dragsMoveTheTargetWithoutSending() {
        SeekWorld world;
        world.duration = 600000;
        world.position(1000);
        world.controller.setDragTarget(micros(700000));
        // No timer sends a drag target; only the commit below does.
        world.advance(5000);
        QVERIFY(world.seeks.isEmpty());
        QCOMPARE(msOf(*world.controller.pendingTarget()), qint64(599000));
        QVERIFY(world.controller.commitPendingNow());
        QCOMPARE(joined(world.seeks), QStringLiteral("599000"));
        // A drag without a duration does nothing.
        SeekWorld bare;
        bare.controller.setDragTarget(micros(1000));
        QVERIFY(!bare.controller.pendingTarget());
    }

    void notificationsFollowStepsDurationAndBuffer() {
        SeekWorld world;
        int changes = 0;
        connect(&world.controller, &SeekController::changed, this, [&] { ++changes; });
        // The duration goes from 0 to 600 s, which is one change.
        world.controller.updatePlayback(Micros(0), micros(600000), Micros(0));
        QCOMPARE(changes, 1);
        changes = 0;
        // 60 updates a second for two seconds: positions 0..1983 ms cross 7 steps of 250 ms.
        for (int i = 0; i < 120; ++i) {
            // The buffer's move from 0 to 400 ms brings no signal of its own; the seven come from
            // the position passing 250, 500 and so on to 1750 ms.
            world.controller.updatePlayback(micros(i * 1000 / 60), micros(600000), micros(400));
        }
        QCOMPARE(changes, 7);
        changes = 0;
        // 1990 ms lies in the same 250 ms step as 1983, and a buffer going from 400 to 900 ms is
        // too small a change to report.
        world.controller.updatePlayback(micros(1990), micros(600000), micros(900));
        QCOMPARE(changes, 0);
        // Only the buffer moved, from 900 past 1000 ms, and that is reported.
        world.controller.updatePlayback(micros(1990), micros(600000), micros(1100));
        QCOMPARE(changes, 1);
        world.controller.updatePlayback(micros(1990), micros(610000), micros(1100));
        QCOMPARE(changes, 2);
        // The bar's focus flag notifies on changes; a closing bar lets go of it quietly.
        world.controller.setBarFocused(true);
        // Setting the same value again is no change, so the two calls add one signal.
        world.controller.setBarFocused(true);
        QCOMPARE(changes, 3);
        world.controller.releaseBarFocus();
        QCOMPARE(changes, 3);
        QVERIFY(!world.controller.barFocused());
    }

    void nothingIsHeardAfterDispose() {
        SeekWorld world;
        world.duration = 600000;
        world.position(0);
        int changes = 0;
        connect(&world.controller, &SeekController::changed, this, [&] { ++changes; });
        world.seekDelayMs = 1000;
        world.run("R");
        // The press itself notified, so the count restarts before the disposal.
        changes = 0;
        // Comes while the target is still waiting out its 700 ms, so the wait must end without a
        // send.
        world.controller.dispose();
        world.advance(5000);
        QVERIFY(world.seeks.isEmpty());
        // Position, duration and buffer all differ here, and each would notify on a live
        // controller.
        world.controller.updatePlayback(micros(90000), micros(700000), micros(5000));
        QCOMPARE(changes, 0);
    }
};

KVIO_TEST_MAIN(SeekControllerTest)
#include "test_seek_controller.moc"
