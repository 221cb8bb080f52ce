// A key held as an X display sends it to the window, its repeat pairs not
// marked as repeats: the remote's keys and Space reach the focus as one
// press and its repeats; a letter keeps every press (typing).

#include "kit_test_helpers.h"
#include "support/fake_clock.h"
#include "support/test_env.h"

#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// Counts the presses and repeats that reach it while it has the focus.
class KeyCounter final : public QWidget {
public:
    int presses = 0;
    int repeats = 0;
    KeyCounter() { setFocusPolicy(Qt::StrongFocus); }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        ++(event->isAutoRepeat() ? repeats : presses);
        event->accept();
    }
    void keyReleaseEvent(QKeyEvent* event) override { event->accept(); }
};

} // namespace

class KeyRepeatJoinerTest : public QObject {
    Q_OBJECT

private slots:
    void heldKeys_data() {
        QTest::addColumn<int>("qtKey");
        QTest::addColumn<bool>("joined");
        QTest::newRow("OK") << int(Qt::Key_Return) << true;
        QTest::newRow("right") << int(Qt::Key_Right) << true;
        QTest::newRow("space") << int(Qt::Key_Space) << true;
        QTest::newRow("media play/pause") << int(Qt::Key_MediaTogglePlayPause) << true;
        QTest::newRow("media pause") << int(Qt::Key_MediaPause) << true;
        QTest::newRow("fast forward") << int(Qt::Key_AudioForward) << true;
        QTest::newRow("page down") << int(Qt::Key_PageDown) << true;
        QTest::newRow("a letter") << int(Qt::Key_A) << false;
    }
    void heldKeys() {
        QFETCH(int, qtKey);
        QFETCH(bool, joined);
        installKeyRepeatJoiner();
        ScopedFakeClock clock;
        KeyCounter counter;
        counter.resize(200, 100);
        counter.show();
        counter.activateWindow();
        QApplication::setActiveWindow(&counter);
        counter.setFocus();
        QVERIFY(QTest::qWaitForWindowActive(&counter));
        QCOMPARE(QApplication::focusWidget(), &counter);
        holdKeyAtWindow(Qt::Key(qtKey), 1500, false, [&](int ms) { clock->advance(Millis(ms)); });
        // 1.5 s held: 21 pairs, from 660 ms on.
        if (joined) {
            QCOMPARE(counter.presses, 1);
            QCOMPARE(counter.repeats, 21);
        } else {
            QCOMPARE(counter.presses, 22);
            QCOMPARE(counter.repeats, 0);
        }
    }
};

KVIO_WIDGET_TEST_MAIN(KeyRepeatJoinerTest)
#include "test_key_repeat_joiner.moc"
