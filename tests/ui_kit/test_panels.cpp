/*
 * Drives the panel widgets in shown windows with simulated keys and checks what a user would
 * notice: where the focus goes, how often an action runs, which routes remain. Actions are
 * coroutines that the buttons start themselves, so the tests pump events before they look at a
 * counter or at the focus. Widgets find one another through string focus keys held in a shared
 * registry, which is reset before each test. The decoration test needs no window, because it
 * compares plain values.
 */
#include "core/detached.h"
#include "kit_test_helpers.h"
#include "support/test_env.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/panel_button.h"
#include "ui_kit/panel_kit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <stdexcept>

using namespace kvio;
using namespace kvio::test;

class PanelsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { installInputModeTracker(); }
    void init() { FocusRegistry::instance().resetForTests(); }

    void backOnAPanelPage_data() {
        QTest::addColumn<bool>("handled");
        QTest::addColumn<int>("routesAfter");
        // RootWindow starts with one route and the test pushes a second, so false pops back to 1
        // and true leaves 2.
        QTest::newRow("callback answers false: popped") << false << 1;
        QTest::newRow("callback answers true: stays") << true << 2;
    }
    void backOnAPanelPage() {
        QFETCH(bool, handled);
        QFETCH(int, routesAfter);
        RootWindow w;
        int calls = 0;
        auto* page = new PanelPage(
            {.title = QStringLiteral("Device"),
             .backButton = new PanelBackButton({.focusKey = QStringLiteral("btn_back"), .action = [] {}})});
        w.navigator.pushRoute(new PanelPageFrame(page,
                                                 [&] {
                                                     ++calls;
                                                     return handled;
                                                 }),
                              QStringLiteral("/device"));
        pump();
        focusByKey(QStringLiteral("btn_back"));
        pump();
        // The back button's own action is empty and Escape is not its OK key, so the one counted
        // call must come from the frame's callback.
        click(Qt::Key_Escape);
        pump();
        QCOMPARE(calls, 1);
        QCOMPARE(w.navigator.routes().size(), routesAfter);
    }

    void buttonsMoveByTheirKeysAndRunOnce() {
        QWidget window;
        auto* row = new QHBoxLayout(&window);
        int runs = 0;
        auto* first = new PanelButton({.key = QStringLiteral("b1"),
                                       .label = QStringLiteral("One"),
                                       .action = [&]() -> QCoro::Task<> {
                                           ++runs;
                                           co_return;
                                       },
                                       .right = QStringLiteral("b2"),
                                       .autofocus = true});
        // b2 names itself as its right neighbour, which pins the focus there, and it has no
        // action.
        auto* second = new PanelButton({.key = QStringLiteral("b2"),
                                        .label = QStringLiteral("Two"),
                                        .left = QStringLiteral("b1"),
                                        .right = QStringLiteral("b2")});
        row->addWidget(first);
        row->addWidget(second);
        QVERIFY(showActive(window, QSize(1280, 720)));
        pump();
        QCOMPARE(focusedKey(), QStringLiteral("b1"));
        click(Qt::Key_Return);
        pump();
        QCOMPARE(runs, 1);
        click(Qt::Key_Right);
        click(Qt::Key_Right); // its own right neighbour: stays
        pump();
        QCOMPARE(focusedKey(), QStringLiteral("b2"));
        // Having no action makes a button refuse OK, yet it can still hold the focus.
        QVERIFY(!second->isEnabledForAction());
        click(Qt::Key_Return); // no action: nothing happens
        // Left goes back to b1, where OK would raise runs to 2 if the busy state did not block it.
        first->setBusy(true);
        QVERIFY(!first->isEnabledForAction());
        click(Qt::Key_Left);
        click(Qt::Key_Return);
        pump();
        QCOMPARE(runs, 1);
    }

    void aFailingActionIsReportedAsUncaught() {
        QWidget window;
        auto* button = new PanelButton({.key = QStringLiteral("bad"),
                                        .label = QStringLiteral("Bad"),
                                        .action = []() -> QCoro::Task<> {
                                            throw std::runtime_error("register failed");
                                            // Never reached, but it makes the lambda a coroutine.
                                            // Without it the exception would leave the call itself
                                            // instead of being stored in the task.
                                            co_return;
                                        }},
                                       &window);
        button->resize(button->sizeHint());
        QVERIFY(showActive(window, QSize(800, 600)));
        button->setFocus();
        QString seen;
        // The filter is global and writes to a local, so it is cleared before the checks below,
        // which may return early.
        setUncaughtFilter([&](const QString& text) { return seen = text; });
        click(Qt::Key_Return);
        pump();
        setUncaughtFilter({});
        QVERIFY2(seen.contains(QStringLiteral("register failed")), qPrintable(seen));
        // A failed action must not leave the button busy, or the user could not try again.
        QVERIFY(button->isEnabledForAction());
    }

    void cardDecoration() {
        const auto focused = panelCardDecoration(true);
        QCOMPARE(focused.borderWidth, 3.0);
        QCOMPARE(focused.border, QColor(Qt::white));
        QCOMPARE(focused.shadow, PanelCardDecoration::Shadow::glow);
        const auto idle = panelCardDecoration(false);
        QCOMPARE(idle.borderWidth, 1.0);
        QCOMPARE(idle.shadow, PanelCardDecoration::Shadow::none);
        // The second argument overrides the focused look: the glow becomes a ring and the white
        // border turns dark, even though the first argument is still true.
        const auto picked = panelCardDecoration(true, true);
        QCOMPARE(picked.shadow, PanelCardDecoration::Shadow::ring);
        QCOMPARE(picked.border, QColor(0x0B, 0x0D, 0x11));
    }

    void textField() {
        QWidget window;
        auto* field =
            new PanelTextField({.label = QStringLiteral("Password"), .obscure = true, .autofocus = true}, &window);
        field->resize(400, 90);
        QVERIFY(showActive(window, QSize(800, 600)));
        pump();
        // Autofocus given to the field has to end on the inner line edit, since that is what
        // receives the typed characters.
        QVERIFY(field->edit()->hasFocus());
        QTest::keyClicks(field->edit(), QStringLiteral("pa55"));
        QCOMPARE(field->text(), QStringLiteral("pa55"));
        QCOMPARE(field->edit()->echoMode(), QLineEdit::Password);
        PanelTextField off({.label = QStringLiteral("Name"), .enabled = false});
        QVERIFY(!off.edit()->isEnabled());
    }

    void shortScreensUseSmallSizes() {
        // The two heights sit on either side of the limit: 499 gives an 18 px title, 500 already
        // gives 24 px.
        for (int height : {499, 500}) {
            QWidget window;
            auto* page = new PanelPage({.title = QStringLiteral("T")}, &window);
            window.resize(900, height);
            page->resize(900, height);
            QVERIFY(showActive(window, QSize(900, height)));
            pump();
            QCOMPARE(page->titleLabel()->font().pixelSize(), height < 500 ? 18 : 24);
        }
    }
};

KVIO_WIDGET_TEST_MAIN(PanelsTest)
#include "test_panels.moc"
