/*
 * Tests the PIN keypad alone and then the parental prompt that is built from it. Four digits start
 * a short submit delay; when it has passed, the keypad hands over its answer, and the prompt lets
 * ParentalStore check it and either finishes or opens a new keypad with an error text. The fake
 * clock stands still until a test advances it, so delays and waiting times come out exact, while
 * the store's check still needs real time and is waited for. The store and the focus registry are
 * singletons, so both are reset before each test.
 */
#include "core/parental_store.h"
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "kit_test_helpers.h"
#include "support/fake_clock.h"
#include "support/test_env.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/dialog_frame.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/modal_queue.h"
#include "ui_kit/pin_flows.h"
#include "ui_kit/pin_keypad.h"

#include <QTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// A keypad alone in a window, recording its answers.
struct PadWindow {
    QWidget window;
    // A child of window, which deletes it.
    PinKeypad* pad = nullptr;
    // A string is an entered PIN and nullopt is a cancel; a correct keypad adds one entry per
    // prompt.
    QList<std::optional<QString>> answers;
    explicit PadWindow(std::optional<QString> error = std::nullopt) {
        // The callback keeps this, so a PadWindow must stay where it was built and must not be
        // copied.
        pad = new PinKeypad({.title = QStringLiteral("PIN"),
                             .error = error,
                             .onDone = [this](std::optional<QString> pin) { answers.append(pin); }},
                            &window);
        pad->resize(1920, 1080);
        showActive(window, QSize(1920, 1080));
        pump();
    }
};

struct PinWindow : RootWindow {
    PinWindow() : RootWindow(QStringLiteral("locked_item")) {}
    // Looks at the top route alone and gives null unless that is a dialog, so null also means that
    // no prompt is open.
    PinKeypad* pad() const {
        auto* top = navigator.topRoute();
        return top && top->kind() == RouteKind::dialog ? top->findChild<PinKeypad*>() : nullptr;
    }
};

// The dialog shown after old has gone (the store's check runs between).
PinKeypad* nextPad(const PinWindow& w, QPointer<PinKeypad> old) {
    // The QPointer turns null when the old keypad is deleted. Waiting for that first keeps the old
    // one, which may still be on top, from being returned as the new one. Gives null after 10 real
    // seconds.
    return QTest::qWaitFor([&] { return !old && w.pad(); }, 10000) ? w.pad() : nullptr;
}

void typeDigits(const QString& digits) {
    for (QChar c : digits) {
        // Qt's digit keys are consecutive, so '7' gives Key_0 + 7, which is Key_7. Characters
        // other than 0 to 9 would give unrelated keys.
        click(Qt::Key(Qt::Key_0 + (c.unicode() - '0')));
    }
}
} // namespace

class PinTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { installInputModeTracker(); }
    void init() {
        FocusRegistry::instance().resetForTests();
        ParentalStore::instance().resetForTests();
    }

    void keyboardAndKeysMakeFourDigits() {
        ScopedFakeClock clock;
        PadWindow w;
        QCOMPARE(focusedKey(), QStringLiteral("pin_1"));
        typeDigits(QStringLiteral("123"));
        QCOMPARE(w.pad->digits(), QStringLiteral("123"));
        // The fourth digit comes from the on-screen button, to show that typed and pressed digits
        // fill the same entry.
        focusByKey(QStringLiteral("pin_4"));
        click(Qt::Key_Return);
        QVERIFY(w.pad->isSubmitted());
        typeDigits(QStringLiteral("5")); // within the delay: ignored
        // The submit delay is 120 ms: nothing at 119, the answer one millisecond later. It is
        // 1234, so the late 5 left no trace.
        clock->advance(Millis(119));
        QVERIFY(w.answers.isEmpty());
        clock->advance(Millis(1));
        QCOMPARE(w.answers, QList<std::optional<QString>>({QStringLiteral("1234")}));
    }

    void cancelDuringTheSubmitDelayAnswersOnce() {
        ScopedFakeClock clock;
        PadWindow w;
        typeDigits(QStringLiteral("9876"));
        // Four digits have already started the delay. Escape must answer nullopt and also drop the
        // waiting submit, or 9876 would follow as a second answer.
        click(Qt::Key_Escape);
        clock->advance(Millis(500));
        QCOMPARE(w.answers, QList<std::optional<QString>>({std::nullopt}));
    }

    void deleteAndRepeatRules() {
        PadWindow w;
        // Deleting from an empty entry does nothing.
        click(Qt::Key_Backspace);
        QCOMPARE(w.pad->digits(), QString());
        typeDigits(QStringLiteral("12"));
        click(Qt::Key_Delete);
        QCOMPARE(w.pad->digits(), QStringLiteral("1"));
        // A held digit adds it once.
        QTest::keyPress(static_cast<QWidget*>(nullptr), Qt::Key_7);
        // Built by hand for its last argument, which marks the event as an auto-repeat. If repeats
        // counted, the entry would be 177 instead of 17.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_7, Qt::NoModifier, QStringLiteral("7"), true);
        QApplication::sendEvent(QApplication::focusWidget(), &repeat);
        QTest::keyRelease(static_cast<QWidget*>(nullptr), Qt::Key_7);
        QCOMPARE(w.pad->digits(), QStringLiteral("17"));
        focusByKey(QStringLiteral("pin_del"));
        click(Qt::Key_Return);
        QCOMPARE(w.pad->digits(), QStringLiteral("1"));
    }

    void arrowsStayInside_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("to");
        QTest::newRow("up on 2") << "pin_2" << int(Qt::Key_Up) << "pin_2";
        QTest::newRow("down on 0") << "pin_0" << int(Qt::Key_Down) << "pin_0";
        QTest::newRow("right on 3") << "pin_3" << int(Qt::Key_Right) << "pin_3";
        QTest::newRow("left on del") << "pin_del" << int(Qt::Key_Left) << "pin_del";
        // These last two rows do move the focus, so a keypad that ignored arrows altogether would
        // fail here.
        QTest::newRow("down on 8") << "pin_8" << int(Qt::Key_Down) << "pin_0";
        QTest::newRow("right on 0") << "pin_0" << int(Qt::Key_Right) << "pin_cancel";
    }
    void arrowsStayInside() {
        QFETCH(QString, from);
        QFETCH(int, key);
        QFETCH(QString, to);
        PadWindow w;
        focusByKey(from);
        pump();
        click(Qt::Key(key));
        pump();
        QCOMPARE(focusedKey(), to);
    }

    void errorHidesWhileDigitsAreEntered() {
        // The error is tied to the entry being empty: the 4 hides it, and deleting that digit
        // brings it back.
        PadWindow w(QStringLiteral("Wrong PIN."));
        QVERIFY(w.pad->showsError());
        typeDigits(QStringLiteral("4"));
        QVERIFY(!w.pad->showsError());
        click(Qt::Key_Backspace);
        QVERIFY(w.pad->showsError());
        focusByKey(QStringLiteral("pin_cancel"));
        click(Qt::Key_Return);
        QCOMPARE(w.answers, QList<std::optional<QString>>({std::nullopt}));
    }

    void formatPinWait_data() {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        // Less than a second still reads as 1 s, so a wait that is running never shows zero.
        QTest::newRow("under a second") << qint64(300) << "1 s";
        // Parts of a second are cut off, not rounded: 59.9 s reads 59 s and does not jump to a
        // minute.
        QTest::newRow("59.9 s") << qint64(59900) << "59 s";
        QTest::newRow("one minute") << qint64(60000) << "1 min 00 s";
        QTest::newRow("15 min") << qint64(15 * 60000) << "15 min 00 s";
        QTest::newRow("a second less") << qint64(15 * 60000 - 1000) << "14 min 59 s";
        // 187000 ms is 3 × 60000 + 7000, and seconds after a minute are padded to two digits.
        QTest::newRow("3 min 7 s") << qint64(187000) << "3 min 07 s";
    }
    void formatPinWait() {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        // The qualifier is needed because this slot has the same name and hides the free function.
        QCOMPARE(kvio::formatPinWait(std::chrono::milliseconds(ms)), text);
    }

    void noPinOrGraceOpensWithoutDialog() {
        PinWindow w;
        // With no PIN set there is nothing to ask, so the request answers true at once.
        QVERIFY(await(requestParentalPin(w.screen)));
        QCOMPARE(await(ParentalStore::instance().setParentalPin(QStringLiteral("1234"), std::nullopt)), PinCheck::ok);
        QCOMPARE(await(ParentalStore::instance().verifyParentalPin(QStringLiteral("1234"))), PinCheck::ok);
        QVERIFY(ParentalStore::instance().isUnlockGraceActive());
        // Now a PIN exists, but the successful check above started the unlock grace, which answers
        // in place of the dialog.
        QVERIFY(await(requestParentalPin(w.screen)));
        QVERIFY(!w.pad());
    }

    void wrongThenRight() {
        PinWindow w;
        ScopedFakeClock clock;
        await(ParentalStore::instance().setParentalPin(QStringLiteral("1234"), std::nullopt));
        // Ends any unlock grace, which would let the request below pass without a prompt.
        ParentalStore::instance().forgetUnlock();
        // Started, not awaited: the answer depends on the digits typed further down, so waiting
        // here would never end.
        auto answer = startTask(requestParentalPin(w.screen, translate(u"pin.locked_message")));
        pump();
        QPointer<PinKeypad> first = w.pad();
        QVERIFY(first);
        QVERIFY(!first->showsError());
        typeDigits(QStringLiteral("0000"));
        clock->advance(Millis(120));
        PinKeypad* second = nextPad(w, first);
        QVERIFY(second);
        QCOMPARE(second->errorText(), translate(u"pin.wrong"));
        QVERIFY(second->showsError());
        typeDigits(QStringLiteral("1234"));
        clock->advance(Millis(120));
        QTRY_VERIFY(answer->done);
        QVERIFY(*answer->value);
        QVERIFY(!w.pad());
        QCOMPARE(focusedKey(), QStringLiteral("locked_item"));
    }

    void fifthWrongEntryShowsTheWait() {
        PinWindow w;
        ScopedFakeClock clock;
        await(ParentalStore::instance().setParentalPin(QStringLiteral("1234"), std::nullopt));
        ParentalStore::instance().forgetUnlock();
        auto answer = startTask(requestParentalPin(w.screen));
        pump();
        QPointer<PinKeypad> pad = w.pad();
        // Each wrong entry closes its keypad and opens another, so pad is replaced on every round;
        // after the fifth it is the one showing the wait.
        for (int i = 0; i < 5; ++i) {
            QVERIFY(pad);
            typeDigits(QStringLiteral("0000"));
            clock->advance(Millis(120));
            pad = nextPad(w, pad);
        }
        QVERIFY(pad);
        auto wait = [](const char* time) {
            return translate(u"pin.wait", {{QStringLiteral("time"), QString::fromLatin1(time)}});
        };
        QCOMPARE(pad->errorText(), wait("1 min 00 s"));
        // Every entry during the wait shows the time then left.
        clock->advance(Millis(20000));
        // This is the right PIN, and it is still refused while the wait lasts.
        typeDigits(QStringLiteral("1234"));
        clock->advance(Millis(120));
        pad = nextPad(w, pad);
        QVERIFY(pad);
        // 60000 − 20000 − 120 ms of submit delay leaves 39880 ms, cut to 39 s.
        QCOMPARE(pad->errorText(), wait("39 s"));
        QVERIFY(!answer->done);
        click(Qt::Key_Escape);
        QTRY_VERIFY(answer->done);
        // Giving up is an ordinary false answer, not an unfinished task.
        QVERIFY(!*answer->value);
        QCOMPARE(focusedKey(), QStringLiteral("locked_item"));
    }

    void closedCallerEndsThePrompt() {
        PinWindow w;
        await(ParentalStore::instance().setParentalPin(QStringLiteral("1234"), std::nullopt));
        ParentalStore::instance().forgetUnlock();
        auto* caller = new QWidget(w.screen);
        auto answer = startTask(requestParentalPin(caller));
        pump();
        QVERIFY(w.pad());
        // The prompt loses its requester while its task is still suspended.
        delete caller;
        // Another request finds the stale prompt and takes over.
        auto other = startTask(showOkDialog(w.screen, QStringLiteral("n"), QStringLiteral("Next")));
        pump();
        // The orphaned request ends with false, so whoever awaits it is not left hanging.
        QVERIFY(answer->done && !*answer->value);
        QCOMPARE(currentModalId(), QStringLiteral("n"));
        (void)other;
    }
};

KVIO_WIDGET_TEST_MAIN(PinTest)
#include "test_pin.moc"
