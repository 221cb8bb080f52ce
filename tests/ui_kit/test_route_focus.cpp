#include "kit_test_helpers.h"
#include "ui_kit/dialog_frame.h"
#include "ui_kit/focus_traversal.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/key_hint_bar.h"
#include "ui_kit/modal_queue.h"
#include "ui_kit/tv_form_field.h"

#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <memory>

using namespace kvio;
using namespace kvio::test;

namespace {

// A page of buttons keyed prefix + index, laid out top to bottom; nothing
// takes the focus by itself. Counts the OK presses that reach each one.
struct ButtonPage {
    QWidget* screen = new QWidget();
    QMap<QString, int> presses;
    ButtonPage(const QString& prefix, int count) {
        auto* v = new QVBoxLayout(screen);
        v->setContentsMargins(40, 40, 40, 40);
        // Made bottom first: reading order, not creation order, decides.
        QList<FocusButton*> made;
        for (int i = count - 1; i >= 0; --i) {
            const QString key = prefix + QString::number(i);
            made.prepend(new FocusButton({.focusKey = key, .label = key, .action = [this, key]() -> QCoro::Task<> {
                                              ++presses[key];
                                              co_return;
                                          }}));
        }
        for (auto* button : made) {
            v->addWidget(button);
        }
        v->addStretch(1);
    }
};

// Tab (or Shift+Tab) n times; the focus keys passed through.
QStringList tabRound(int n, bool back = false) {
    QStringList keys;
    for (int i = 0; i < n; ++i) {
        click(back ? Qt::Key_Backtab : Qt::Key_Tab);
        pump();
        keys << focusedKey();
    }
    return keys;
}

// A queued two-button modal; its answer lands in *answer.
QCoro::Task<> askSure(QWidget* requester, std::optional<QVariant>* answer) {
    auto button = [](const char* key, ModalClose close, bool value, bool autofocus) {
        return new FocusButton({.focusKey = QString::fromLatin1(key),
                                .label = QString::fromLatin1(key),
                                .action = [close, value]() -> QCoro::Task<> {
                                    close(value);
                                    co_return;
                                },
                                .autofocus = autofocus});
    };
    *answer = co_await showQueuedModal(
        requester,
        [button](ModalClose close) {
            return new DialogFrame({.title = QStringLiteral("Sure?"),
                                    .buttons = {button("m_ok", close, true, true), button("m_cancel", close, false, false)},
                                    .backAction = [close] { close(false); }});
        },
        QStringLiteral("sure"));
}

} // namespace

class RouteFocusTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { installInputModeTracker(); }
    void init() { FocusRegistry::instance().resetForTests(); }

    // A route opened with nothing focused: the first arrow or OK lands on its
    // first control in reading order, or on the one the screen names.
    void firstKeyFocusesTheRoutesDefault_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("named");
        QTest::addColumn<QString>("expected");
        QTest::newRow("down, first in reading order") << int(Qt::Key_Down) << QString() << QStringLiteral("p_0");
        QTest::newRow("up, first in reading order") << int(Qt::Key_Up) << QString() << QStringLiteral("p_0");
        QTest::newRow("ok, first in reading order") << int(Qt::Key_Return) << QString() << QStringLiteral("p_0");
        QTest::newRow("right, named default") << int(Qt::Key_Right) << QStringLiteral("p_2") << QStringLiteral("p_2");
        QTest::newRow("named default not shown") << int(Qt::Key_Left) << QStringLiteral("gone") << QStringLiteral("p_0");
    }
    void firstKeyFocusesTheRoutesDefault() {
        QFETCH(int, key);
        QFETCH(QString, named);
        QFETCH(QString, expected);
        AppNavigator navigator;
        appNavigatorKey().attach(&navigator);
        ButtonPage page(QStringLiteral("p_"), 3);
        if (!named.isEmpty()) {
            setDefaultFocusKey(page.screen, named);
        }
        navigator.pushRoute(page.screen, QStringLiteral("/"));
        QVERIFY(showActive(navigator, QSize(1280, 720)));
        pump();
        QCOMPARE(focusedKey(), QString());
        click(Qt::Key(key));
        pump();
        QCOMPARE(focusedKey(), expected);
        // OK that only brought the focus there pressed nothing.
        QCOMPARE(page.presses.value(expected), 0);
        click(Qt::Key_Down);
        pump();
        QVERIFY(!focusedKey().isEmpty());
    }

    // Nothing focused at all (the window itself gets the keys): the top route
    // still takes the first arrow.
    void firstArrowWithNoFocusAnywhere() {
        AppNavigator navigator;
        appNavigatorKey().attach(&navigator);
        ButtonPage page(QStringLiteral("w_"), 2);
        navigator.pushRoute(page.screen, QStringLiteral("/"));
        QVERIFY(showActive(navigator, QSize(1280, 720)));
        pump();
        if (QWidget* focus = QApplication::focusWidget()) {
            focus->clearFocus();
        }
        QCOMPARE(QApplication::focusWidget(), nullptr);
        click(Qt::Key_Down);
        pump();
        QCOMPARE(focusedKey(), QStringLiteral("w_0"));
    }

    // Qt gives the focus to a scroll area when a window opens: that is no
    // control, and the first arrow still lands on the route's first one.
    void aScrollAreaHoldingTheFocusIsNoControl() {
        AppNavigator navigator;
        appNavigatorKey().attach(&navigator);
        auto* screen = new QWidget();
        auto* area = new QScrollArea(screen);
        area->setGeometry(0, 0, 800, 600);
        ButtonPage page(QStringLiteral("s_"), 3);
        page.screen->resize(780, 400);
        area->setWidget(page.screen);
        navigator.pushRoute(screen, QStringLiteral("/"));
        QVERIFY(showActive(navigator, QSize(1280, 720)));
        area->setFocus();
        pump();
        QCOMPARE(QApplication::focusWidget(), area);
        click(Qt::Key_Down);
        pump();
        QCOMPARE(focusedKey(), QStringLiteral("s_0"));
        QCOMPARE(area->verticalScrollBar()->value(), 0);
        QCOMPARE(tabRound(3), (QStringList{"s_1", "s_2", "s_0"}));
    }

    // The program's view around the root takes the focus whenever its window
    // is activated: the first arrow still reaches the top route.
    void aFrameAroundTheRootHoldingTheFocus() {
        QWidget frame;
        frame.setFocusPolicy(Qt::StrongFocus);
        auto* navigator = new AppNavigator(&frame);
        navigator->setGeometry(0, 0, 1280, 720);
        appNavigatorKey().attach(navigator);
        ButtonPage page(QStringLiteral("v_"), 2);
        navigator->pushRoute(page.screen, QStringLiteral("/"));
        QVERIFY(showActive(frame, QSize(1280, 720)));
        frame.setFocus();
        pump();
        QCOMPARE(QApplication::focusWidget(), &frame);
        click(Qt::Key_Down);
        pump();
        QCOMPARE(focusedKey(), QStringLiteral("v_0"));
        appNavigatorKey().attach(nullptr);
    }

    // Two pages and a modal: Tab and Shift+Tab go round the top one only, and
    // keys never reach what lies below.
    void tabCyclesWithinTheTopRouteAndTheModal() {
        AppNavigator navigator;
        appNavigatorKey().attach(&navigator);
        ButtonPage base(QStringLiteral("a_"), 2);
        navigator.pushRoute(base.screen, QStringLiteral("/"));
        QVERIFY(showActive(navigator, QSize(1280, 720)));
        click(Qt::Key_Down);
        pump();
        QCOMPARE(focusedKey(), QStringLiteral("a_0"));
        QCOMPARE(tabRound(3), (QStringList{"a_1", "a_0", "a_1"}));

        ButtonPage form(QStringLiteral("b_"), 3);
        navigator.pushRoute(form.screen, QStringLiteral("/form"));
        pump();
        click(Qt::Key_Down);
        pump();
        QCOMPARE(focusedKey(), QStringLiteral("b_0"));
        QCOMPARE(tabRound(4), (QStringList{"b_1", "b_2", "b_0", "b_1"}));
        QCOMPARE(tabRound(3, true), (QStringList{"b_0", "b_2", "b_1"}));

        std::optional<QVariant> answer;
        auto task = askSure(form.screen, &answer);
        pump();
        QCOMPARE(focusedKey(), QStringLiteral("m_ok"));
        QCOMPARE(tabRound(3), (QStringList{"m_cancel", "m_ok", "m_cancel"}));
        QCOMPARE(tabRound(2, true), (QStringList{"m_ok", "m_cancel"}));

        // The focus slipped below the modal: the key is not delivered there,
        // and the modal takes the focus back.
        for (auto* tile : form.screen->findChildren<FocusButton*>()) {
            if (tile->focusKey() == QLatin1String("b_2")) {
                tile->setFocus();
            }
        }
        click(Qt::Key_Return);
        pump();
        QCOMPARE(form.presses.value(QStringLiteral("b_2")), 0);
        QVERIFY(focusedKey().startsWith(QLatin1String("m_")));
        QVERIFY(!answer);

        click(Qt::Key_Escape);
        pump();
        QCOMPARE(answer, std::optional<QVariant>(false));
        QVERIFY(focusedKey().startsWith(QLatin1String("b_")));
        // Escape closed the modal only; the form is still on top.
        QCOMPARE(navigator.routes().size(), 2);
    }

    // The hint bar keeps its room while hidden: showing it moves nothing.
    void keyHintsNeverMoveThePage() {
        QWidget window;
        auto* v = new QVBoxLayout(&window);
        auto* body = new QWidget();
        auto* bar = new KeyHintBar();
        v->addWidget(body, 1);
        v->addWidget(bar);
        auto* tile = new FocusTile(QStringLiteral("t"), body);
        tile->resize(100, 50);
        InputModeTracker::instance().setKeyboardNavigation(false);
        QVERIFY(showActive(window, QSize(1920, 1080)));
        tile->setFocus();
        pump();
        const QRect before = body->geometry();
        QVERIFY(!bar->isShowingHints());
        click(Qt::Key_Down);
        pump();
        QVERIFY(bar->isShowingHints());
        QCOMPARE(body->geometry(), before);
    }
};

QTEST_MAIN(RouteFocusTest)
#include "test_route_focus.moc"
