/*
 * Drives the scrolling title, the form field and the height helpers with focus moves, key presses
 * and a fake clock. The timing slots build the widgets, show the window active and then advance
 * the clock, often to 1 ms before a deadline and then onto it. The focus registry, the settings
 * store and the app lifecycle are process-wide, so they are put into a known state before each
 * slot. Where a slot uses the fake clock, it declares it before the widgets, so the clock outlives
 * their timers.
 */
#include "core/settings_store.h"
#include "kit_test_helpers.h"
#include "support/fake_clock.h"
#include "support/test_env.h"
#include "ui_kit/app_lifecycle.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/marquee_text.h"
#include "ui_kit/size_reporter.h"
#include "ui_kit/tv_form_field.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <memory>

using namespace kvio;
using namespace kvio::test;

namespace {
// Awaits the write, so the next line of a test runs with the setting stored.
void setReduceMotion(bool on) {
    await(SettingsStore::instance().writeSetting(QStringLiteral("reduce_motion"), on));
}

// At font size 20 this must exceed the 200 px marquee by more than 100 px, which the overflow
// check below relies on.
const QString kLongTitle = QStringLiteral("The Remarkably Long Title Of A Documentary Series That Never Fits");

// A focusable row holding a marquee 200 px wide, and a second row to move to.
struct MarqueeRow {
    // Owns both rows and, through the first row, the marquee, so the raw pointers are valid only
    // as long as this struct lives.
    QWidget window;
    FocusTile* row;
    FocusTile* other;
    MarqueeText* marquee;
    // An always-moving marquee that has just started scrolling.
    bool startScrolling(FakeClock& clock) {
        // Lets the marquee run whichever row has the focus, so callers need no focus moves.
        marquee->setAlwaysScroll(true);
        if (!showActive(window)) {
            return false;
        }
        // 1600 ms is the wait before a marquee starts. The scroll itself opens with a 1500 ms
        // rest, so callers that need a moved text must advance further.
        clock.advance(Millis(1600));
        return marquee->isStarted();
    }
    MarqueeRow() {
        row = new FocusTile(QStringLiteral("row_0"), &window);
        row->setGeometry(10, 10, 220, 40);
        marquee = new MarqueeText(kLongTitle, KvTextStyle{kitFont(20), Qt::white, 0}, row);
        marquee->setGeometry(10, 5, 200, 30);
        other = new FocusTile(QStringLiteral("row_1"), &window);
        other->setGeometry(10, 60, 220, 40);
    }
};
} // namespace

class TextControlsTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init() before each test slot, so a slot that ended with reduced motion on or
    // the app paused does not affect the next.
    void init() {
        FocusRegistry::instance().resetForTests();
        setReduceMotion(false);
        AppLifecycle::instance().setState(AppLifecycleState::resumed);
    }

    void marqueeOffsets() {
        // 100 px too wide: 2778 ms per slide, a cycle of 8556 ms.
        const qint64 cycle = 2 * std::llround(100 / 36.0 * 1000) + 3000;
        QCOMPARE(cycle, qint64(8556));
        // The share of the cycle spent resting at each end, 1500 / 8556 or about 0.175. The text
        // rests at 0 until p, slides to 100 until 0.5, rests there until 0.5 + p and slides back
        // until 1.
        const double p = 1500.0 / cycle;
        QCOMPARE(MarqueeText::offsetAt(0, cycle, 1500, 100), 0.0);
        QCOMPARE(MarqueeText::offsetAt(p - 0.001, cycle, 1500, 100), 0.0);
        // 0.0001 of the cycle is 0.86 ms, in which a steady 36 px/s slide would still have 0.03 px
        // to go. The tolerance of 0.01 therefore needs a slide that slows down towards its end.
        QVERIFY(qAbs(MarqueeText::offsetAt(0.5 - 0.0001, cycle, 1500, 100) - 100) < 0.01);
        QCOMPARE(MarqueeText::offsetAt(0.5 + p / 2, cycle, 1500, 100), 100.0);
        // With 8.6 ms left the text is almost back at 0, so the next cycle can begin there without
        // a visible jump.
        QVERIFY(MarqueeText::offsetAt(0.999, cycle, 1500, 100) < 1);
    }

    void marqueeDirection_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("rtl");
        QTest::newRow("latin") << "Hello" << false;
        // Five Arabic letters against two Latin ones give right to left, while the next row's
        // single Hebrew letter against six Latin ones does not. Digits alone count as left to
        // right.
        QTest::newRow("arabic") << QStringLiteral("\u0645\u0631\u062D\u0628\u0627 TV") << true;
        QTest::newRow("hebrew minority") << QStringLiteral("Shalom \u05E9") << false;
        QTest::newRow("digits only") << "2026" << false;
    }
    void marqueeDirection() {
        QFETCH(QString, text);
        QFETCH(bool, rtl);
        QCOMPARE(MarqueeText::isRightToLeftText(text), rtl);
    }

    void marqueeWaitsScrollsAndSnapsBack() {
        ScopedFakeClock clock;
        MarqueeRow ui;
        QVERIFY(showActive(ui.window));
        QVERIFY(ui.marquee->overflow() > 100);
        // Begins on the other row, so the wait below is started by a focus change the test makes
        // itself.
        focusByKey(QStringLiteral("row_1"));
        QVERIFY(!ui.marquee->isWaiting());
        focusByKey(QStringLiteral("row_0"));
        QVERIFY(ui.marquee->isWaiting());
        clock->advance(Millis(1599));
        QVERIFY(!ui.marquee->isStarted());
        clock->advance(Millis(1));
        QVERIFY(ui.marquee->isStarted());
        // The first 1500 ms are the rest at the start and the other 1000 ms fall into the slide,
        // so the offset is above 0.
        clock->advance(Millis(1500 + 1000));
        QVERIFY(ui.marquee->currentOffset() > 0);
        focusByKey(QStringLiteral("row_1"));
        // The clock has not moved since the focus left, so the text must jump back at once rather
        // than slide.
        QVERIFY(!ui.marquee->isStarted());
        QCOMPARE(ui.marquee->currentOffset(), 0.0);
        focusByKey(QStringLiteral("row_0"));
        // Regaining the focus starts the wait from zero: 1000 ms is too short, and 600 more
        // completes the 1600.
        clock->advance(Millis(1000));
        QVERIFY(!ui.marquee->isStarted());
        clock->advance(Millis(600));
        QVERIFY(ui.marquee->isStarted());
    }

    void marqueeStillWhenMotionIsReduced() {
        ScopedFakeClock clock;
        MarqueeRow ui;
        QVERIFY(ui.startScrolling(*clock));
        setReduceMotion(true);
        // The setting must reach a marquee that is already scrolling, not only one that is about
        // to start.
        QVERIFY(!ui.marquee->isStarted());
        clock->advance(Millis(5000));
        QVERIFY(!ui.marquee->isStarted());
        // Not being started is not enough: no timer may be left to wake the app for a still text.
        QCOMPARE(clock->activeTimers(), 0);
    }

    // Rows restate their name's style and lines on every paint.
    void marqueeIgnoresAnUnchangedStyle() {
        ScopedFakeClock clock;
        MarqueeRow ui;
        QVERIFY(ui.startScrolling(*clock));
        clock->advance(Millis(1500 + 1000));
        const double offset = ui.marquee->currentOffset();
        QVERIFY(offset > 0);
        ui.marquee->setStyle(KvTextStyle{kitFont(20), Qt::white, 0});
        ui.marquee->setMaxLines(1);
        QVERIFY(ui.marquee->isStarted());
        // The clock has not moved since the offset was read, so an equal value means the scroll
        // was not reset.
        QCOMPARE(ui.marquee->currentOffset(), offset);
        // Another font size changes the text's width, so an overflow and cycle measured at size 20
        // no longer fit and the scroll has to stop.
        ui.marquee->setStyle(KvTextStyle{kitFont(24), Qt::white, 0});
        QVERIFY(!ui.marquee->isStarted());
    }

    void marqueeStopsInBackground() {
        ScopedFakeClock clock;
        MarqueeRow ui;
        QVERIFY(ui.startScrolling(*clock));
        AppLifecycle::instance().setState(AppLifecycleState::paused);
        QVERIFY(!ui.marquee->isStarted());
        QCOMPARE(clock->activeTimers(), 0);
        AppLifecycle::instance().setState(AppLifecycleState::resumed);
        // Resuming begins a whole new 1600 ms wait instead of carrying on from the old offset.
        clock->advance(Millis(1599));
        QVERIFY(!ui.marquee->isStarted());
        clock->advance(Millis(1));
        QVERIFY(ui.marquee->isStarted());
    }

    void marqueePausesUnderAnotherRoute() {
        ScopedFakeClock clock;
        AppNavigator navigator;
        auto* marquee = new MarqueeText(kLongTitle, KvTextStyle{kitFont(20), Qt::white, 0});
        // There is no focusable row around this marquee, so it has to be told to scroll.
        marquee->setAlwaysScroll(true);
        marquee->setFixedWidth(200);
        navigator.pushRoute(marquee, QStringLiteral("list"));
        QVERIFY(showActive(navigator));
        clock->advance(Millis(1600));
        QVERIFY(marquee->isStarted());
        navigator.pushRoute(new QWidget(), QStringLiteral("detail"));
        // Covering the route stops the scroll during the push itself, before any time passes.
        QVERIFY(!marquee->isStarted());
        navigator.pop();
        // Popping uncovers the list, and the marquee then needs the full wait again.
        clock->advance(Millis(1600));
        QVERIFY(marquee->isStarted());
    }

    void marqueeReleasesTimersWhenDestroyed() {
        ScopedFakeClock clock;
        auto ui = std::make_unique<MarqueeRow>();
        ui->marquee->setAlwaysScroll(true);
        QVERIFY(showActive(ui->window));
        // Checked once while waiting and once while scrolling, so the zero at the end stands for
        // released timers and not for timers that never ran.
        QVERIFY(clock->activeTimers() > 0);
        clock->advance(Millis(1600));
        QVERIFY(clock->activeTimers() > 0);
        ui.reset();
        QCOMPARE(clock->activeTimers(), 0);
    }

    void shortTextNeverScrolls() {
        ScopedFakeClock clock;
        QWidget window;
        auto* marquee = new MarqueeText(QStringLiteral("News"), KvTextStyle{kitFont(20), Qt::white, 0}, &window);
        marquee->setAlwaysScroll(true);
        marquee->setGeometry(0, 0, 300, 30);
        QVERIFY(showActive(window));
        QCOMPARE(marquee->overflow(), 0.0);
        // Without overflow not even the wait begins, although the marquee is set to scroll always.
        QVERIFY(!marquee->isWaiting());
    }

    void formFieldRevealWaits() {
        ScopedFakeClock clock;
        QScrollArea area;
        // A horizontal bar or a frame would take height from the viewport. At the full 400 px the
        // scroll range is 2000 - 400 = 1600, so the second field's top at 1200 can be reached
        // exactly.
        area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area.setFrameShape(QFrame::NoFrame);
        auto* content = new QWidget();
        content->resize(600, 2000);
        auto* first =
            new TvFormField({.focusKey = QStringLiteral("user_field"), .label = QStringLiteral("User")}, content);
        first->setGeometry(0, 0, 500, 120);
        auto* second = new TvFormField(
            {.focusKey = QStringLiteral("password_field"), .label = QStringLiteral("Password"), .obscure = true},
            content);
        second->setGeometry(0, 1200, 500, 120);
        area.setWidget(content);
        QVERIFY(showActive(area, QSize(600, 400)));
        auto* bar = area.verticalScrollBar();

        formFieldNode(QStringLiteral("password_field"))->setFocus();
        QVERIFY(second->isRevealPending());
        clock->advance(Millis(200));
        first->input()->setFocus(); // away within 320 ms: no scrolling
        // 200 + 400 ms is well past the 320 ms delay, so a bar still at 0 shows that leaving the
        // field cancelled its reveal.
        clock->advance(Millis(400));
        QCOMPARE(bar->value(), 0);

        second->input()->setFocus();
        clock->advance(Millis(320));
        // The first advance ends the delay and starts the scroll, and this one gives the scroll
        // time to finish with the field's top at the top of the view.
        clock->advance(Millis(200));
        QCOMPARE(bar->value(), 1200);
        QCOMPARE(second->input()->echoMode(), QLineEdit::Password);
        QCOMPARE(clock->activeTimers(), 0);
    }

    void formFieldNodes() {
        QWidget window;
        auto* a = new TvFormField({.focusKey = QStringLiteral("name_field")}, &window);
        auto* b = new TvFormField({.focusKey = QStringLiteral("name_field"), .keyboardType = TVKeyboardType::password},
                                  &window);
        QVERIFY(showActive(window));
        // Both fields use one key, and the one built later takes over the entry.
        QCOMPARE(formFieldNode(QStringLiteral("name_field")), b->input());
        delete a; // the earlier one leaves the entry alone
        QCOMPARE(formFieldNode(QStringLiteral("name_field")), b->input());
        // Password keyboard without obscure: the text shows.
        QCOMPARE(b->input()->echoMode(), QLineEdit::Normal);
        delete b;
        // Deleting the field that holds the entry clears it, so a lookup never returns a destroyed
        // input.
        QCOMPARE(formFieldNode(QStringLiteral("name_field")), nullptr);
    }

    void formFieldSubmitRunsItsAction() {
        QWidget window;
        int submits = 0;
        auto* field = new TvFormField({.focusKey = QStringLiteral("f"), .onSubmit = [&] { ++submits; }}, &window);
        field->setGeometry(0, 0, 400, 100);
        QVERIFY(showActive(window));
        field->input()->setFocus();
        QTest::keyClicks(field->input(), QStringLiteral("abc"));
        click(Qt::Key_Return);
        QCOMPARE(field->text(), QStringLiteral("abc"));
        QCOMPARE(submits, 1);
        // Submitting leaves the focus in the input, so further typing still reaches this field.
        QVERIFY(FocusRegistry::isTextFieldFocused());
    }

    // A form as screens build it: fields in a scroll area (which would take
    // the arrows for itself), a side tile beside the first field, a save
    // button marked as the form's main one and a cancel button beside it.
    // The remote's keys alone fill it in and save it.
    void formFieldsAreDrivenByArrowsAndReturn() {
        AppNavigator navigator;
        appNavigatorKey().attach(&navigator);
        auto* screen = new QWidget();
        auto* area = new QScrollArea(screen);
        area->setGeometry(0, 0, 900, 700);
        area->setWidgetResizable(false);
        auto* column = new QWidget();
        column->resize(880, 1400);
        QList<TvFormField*> fields;
        for (int i = 0; i < 3; ++i) {
            auto* field = new TvFormField(
                {.focusKey = QStringLiteral("f%1").arg(i), .label = QStringLiteral("Field %1").arg(i), .lastField = i == 2},
                column);
            // The tops are 20, 220 and 420 with a height of 150, so the fields form one column
            // with 50 px gaps for Up and Down to cross.
            field->setGeometry(0, 20 + i * 200, 600, 150);
            fields << field;
        }
        auto* side = new FocusTile(QStringLiteral("side"), column);
        // Spans y 40 to 120, within the first field's 20 to 170, so Right from that field finds
        // it.
        side->setGeometry(700, 40, 120, 80);
        int saves = 0;
        auto* save = new FocusButton({.focusKey = QStringLiteral("save"),
                                      .label = QStringLiteral("Save"),
                                      .action = [&saves]() -> QCoro::Task<> {
                                          ++saves;
                                          co_return;
                                      },
                                      .upKey = QStringLiteral("f2"),
                                      .rightKey = QStringLiteral("cancel")},
                                     column);
        // Starts at the lower edge of the 700 px high area, so it is out of view until the area
        // scrolls.
        save->setGeometry(0, 700, 280, 90);
        markFormMainButton(save);
        auto* cancel = new FocusButton({.focusKey = QStringLiteral("cancel"),
                                        .label = QStringLiteral("Cancel"),
                                        .action = []() -> QCoro::Task<> { co_return; },
                                        .upKey = QStringLiteral("f2"),
                                        .leftKey = QStringLiteral("save")},
                                       column);
        cancel->setGeometry(300, 700, 280, 90);
        area->setWidget(column);
        navigator.pushRoute(screen, QStringLiteral("/form"));
        QVERIFY(showActive(navigator, QSize(1280, 720)));
        fields[0]->input()->setFocus();
        pump();

        // Down between the values puts each into its own field.
        QTest::keyClicks(nullptr, QStringLiteral("one"));
        // Given no widget, Qt Test sends keys to the focused one, so each word lands wherever the
        // arrows have left the focus.
        click(Qt::Key_Down);
        QTest::keyClicks(nullptr, QStringLiteral("two"));
        click(Qt::Key_Down);
        QTest::keyClicks(nullptr, QStringLiteral("three"));
        QCOMPARE(fields[0]->text(), QStringLiteral("one"));
        QCOMPARE(fields[1]->text(), QStringLiteral("two"));
        QCOMPARE(fields[2]->text(), QStringLiteral("three"));

        // Up always leaves, even mid-text; Left inside the text moves the cursor.
        click(Qt::Key_Up);
        QCOMPARE(QApplication::focusWidget(), fields[1]->input());
        click(Qt::Key_Left);
        QCOMPARE(QApplication::focusWidget(), fields[1]->input());
        // The cursor stood behind "two" at 3, and Left took it to 2 without moving the focus.
        QCOMPARE(fields[1]->input()->cursorPosition(), 2);
        click(Qt::Key_Up);
        // Right at the end of the text moves out; inside it, it does not.
        fields[0]->input()->setCursorPosition(1);
        // Goes from 1 to 2 inside "one". After End the cursor is at 3, where the next Right has no
        // text left to cross and leaves the field.
        click(Qt::Key_Right);
        QCOMPARE(QApplication::focusWidget(), fields[0]->input());
        click(Qt::Key_End);
        click(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("side"));
        click(Qt::Key_Left);
        QCOMPARE(QApplication::focusWidget(), fields[0]->input());

        // Return moves on; on the last field it presses the main button.
        click(Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), fields[1]->input());
        click(Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), fields[2]->input());
        click(Qt::Key_Return);
        // The button's action is a coroutine, so events are processed before its effect is
        // counted.
        pump();
        QCOMPARE(saves, 1);

        // Down from the last field reaches the buttons; Up from a button
        // enters the last field and Up leaves it again.
        click(Qt::Key_Down);
        // Pressing the main button with Return left the focus in the last field, so a single Down
        // gets here.
        QCOMPARE(focusedKey(), QStringLiteral("save"));
        click(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("cancel"));
        click(Qt::Key_Up);
        QCOMPARE(QApplication::focusWidget(), fields[2]->input());
        click(Qt::Key_Up);
        QCOMPARE(QApplication::focusWidget(), fields[1]->input());
        // Walking across the buttons must not press them, so the count is still the one from
        // Return.
        QCOMPARE(saves, 1);
        click(Qt::Key_Up);
        QCOMPARE(QApplication::focusWidget(), fields[0]->input());
        QCOMPARE(fields[0]->text(), QStringLiteral("one"));
    }

    void heightReporterReportsChanges() {
        QWidget window;
        QList<double> heights;
        auto* child = new QWidget();
        auto* reporter = new HeightReporter(
            child, [&](double h) { heights << h; }, &window);
        reporter->setGeometry(0, 0, 100, 50);
        QVERIFY(showActive(window));
        flushEvents();
        // Only the width changes here, so the list checked below holds 50 once.
        reporter->resize(120, 50); // same height: no report
        flushEvents();
        reporter->resize(120, 51);
        flushEvents();
        QCOMPARE(heights, QList<double>({50, 51}));
        // The report comes later from the event loop, not from resize(), so one is still pending
        // when the reporter is deleted and has to be dropped with it.
        reporter->resize(120, 60);
        delete reporter; // removed before the frame: no call
        flushEvents();
        QCOMPARE(heights.size(), 2);
    }

    void extentLayoutKeepsTallest() {
        ExtentLayout layout;
        layout.setIndex(0);
        QCOMPARE(layout.layoutHeight(800, 300), 300.0);
        layout.setIndex(1);
        QCOMPARE(layout.layoutHeight(800, 420), 420.0);
        layout.setIndex(0);
        // This index needs only 300, but the 420 seen at the other index is kept, so switching
        // back does not shrink the layout.
        QCOMPARE(layout.layoutHeight(800, 300), 420.0);
        QCOMPARE(layout.layoutHeight(700, 300), 300.0); // another width forgets
        // A new reset key drops the 300 remembered at width 700; otherwise the 200 below would
        // come back as 300.
        layout.setResetKey(1);
        layout.setIndex(1);
        QCOMPARE(layout.layoutHeight(700, 200), 200.0);
        layout.setKeepTallest(false);
        // With keeping turned off the height passes through, even though 200 was seen at this
        // width.
        QCOMPARE(layout.layoutHeight(700, 100), 100.0);
        layout.setKeepTallest(true);
        // An unbounded width is accepted too, and the height comes back as given.
        QCOMPARE(layout.layoutHeight(std::numeric_limits<double>::infinity(), 50), 50.0);
    }
};

KVIO_WIDGET_TEST_MAIN(TextControlsTest)
#include "test_text_controls.moc"
