/*
 * Runs a complete AppRoot and checks how navigation, back handling, focus, the update gate and the
 * settings act together. Input arrives as keys or as the mouse's back button, which stands for the
 * platform's back; it passes the application-wide observers before it changes the route stack.
 * These observers are installed once, while the root is built anew for each test, so a test that
 * changes a singleton's source, factory or state puts it back at its end. After most navigation
 * steps settle must run before routes and focus are read, because part of the work is queued.
 */
#include "core/parental_store.h"
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "kit_test_helpers.h"
#include "support/fake_clock.h"
#include "support/test_env.h"
#include "ui_kit/app_root.h"
#include "ui_kit/back_key_observer.h"
#include "ui_kit/back_scope.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/key_handler_scope.h"
#include "ui_kit/kit_appearance.h"
#include "ui_kit/route_wrapper.h"
#include "ui_kit/update_gate_observer.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace kvio;
using namespace kvio::test;

namespace {

// A small screen: a row of tiles keyed prefix + index, the first autofocused.
QWidget* tileScreen(const QString& prefix, int count = 3) {
    // Returned without a parent; the route or scope that receives it takes it over.
    auto* screen = new QWidget();
    for (int i = 0; i < count; ++i) {
        auto* tile = new FocusTile(prefix + QString::number(i), screen);
        // Tiles start at x = 40, 200 and 360 and are 120 wide, so they form one row with gaps of
        // 40 and the arrows can find a neighbour by position alone.
        tile->setGeometry(40 + i * 160, 200, 120, 80);
        tile->setAutofocus(i == 0);
    }
    return screen;
}

// A test screen that shows a translated text and re-reads it on the kit's
// appearance signal, as real screens do.
class TextScreen : public QLabel {
public:
    TextScreen() {
        refresh();
        // Counts signals, not refreshes: the first refresh in the constructor leaves rebuilds at
        // 0.
        onAppearanceChanged(this, [this] {
            ++rebuilds;
            refresh();
        });
    }
    void refresh() { setText(translate(u"hint.back")); }
    int rebuilds = 0;
};

class FakeGate : public UpdateGateSource {
public:
    bool isGateRaised() const override { return raised; }
    void raise(bool on) {
        // Stored before the signal goes out, so a slot that asks isGateRaised already gets the new
        // state.
        raised = on;
        emit gateChanged(on);
    }
    bool raised = false;
};

void mouseBack(QWidget* widget) {
    QTest::mousePress(widget, Qt::BackButton);
    QTest::mouseRelease(widget, Qt::BackButton);
}

void writeSettingNow(const QString& key, QJsonValue value) {
    // Waits for the write to finish, so callers can check its effect in their next statement.
    await(SettingsStore::instance().writeSetting(key, std::move(value)));
}

} // namespace

class RoutesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<AppRoot> root;

    AppNavigator* nav() { return root->navigator(); }
    void settle() {
        // Events handled in the first pass may post new ones, which the second pass picks up.
        flushEvents();
        QApplication::processEvents();
    }

private slots:
    void initTestCase() {
        installBackKeyObserver();
        installUpdateGateObserver();
        installInputModeTracker();
    }

    void init() {
        // Comes before the root is built, so the start screen's autofocus meets an empty registry.
        FocusRegistry::instance().resetForTests();
        // Routes are given as factories: each push builds a fresh screen, which lets a test have
        // the same name on the stack several times.
        root = std::make_unique<AppRoot>(AppRoot::Screens{
            {QStringLiteral("/"), [] { return tileScreen(QStringLiteral("start_")); }},
            {QStringLiteral("/home"), [] { return tileScreen(QStringLiteral("home_")); }}});
        QVERIFY(showActive(*root));
        settle();
    }
    void cleanup() {
        // The root goes first, then its leftover events are run, so none of them reach the next
        // test. settle does not use root and may be called after the reset.
        root.reset();
        settle();
    }

    void startsAtRootRouteWithAutofocus() {
        QCOMPARE(nav()->routes().size(), 1);
        QCOMPARE(nav()->topRoute()->name(), QStringLiteral("/"));
        QCOMPARE(focusedKey(), QStringLiteral("start_0"));
        click(Qt::Key_Right); // no neighbours: by direction
        QCOMPARE(focusedKey(), QStringLiteral("start_1"));
    }

    void escapePopsOnceWhileHeld() {
        nav()->pushNamed(QStringLiteral("/home"));
        nav()->pushRoute(tileScreen(QStringLiteral("detail_")), QStringLiteral("detail"));
        settle();
        QCOMPARE(focusedKey(), QStringLiteral("detail_0"));
        press(Qt::Key_Escape);
        // Three routes are open. The press pops detail; if the five repeats counted too, /home
        // would be gone as well.
        for (int i = 0; i < 5; ++i) {
            repeatPress(Qt::Key_Escape);
        }
        release(Qt::Key_Escape);
        settle();
        QCOMPARE(nav()->routes().size(), 2);
        QCOMPARE(nav()->topRoute()->name(), QStringLiteral("/home"));
        QCOMPARE(focusedKey(), QStringLiteral("home_0"));
        // Back on the last route does nothing.
        nav()->replaceNamed(QStringLiteral("/"));
        // The replacement above turned /home into a second "/". Removing the lower one leaves a
        // single route for the Back test.
        nav()->removeRoute(nav()->routes().first());
        settle();
        click(Qt::Key_Back);
        settle();
        QCOMPARE(nav()->routes().size(), 1);
    }

    void pushCompletesWithPopValue() {
        // The task stays pending for as long as the route is open, and the value given to pop
        // becomes its result. Awaiting it here would block, since the pop comes later.
        auto outcome = startTask(nav()->push(QStringLiteral("/home")));
        settle();
        QVERIFY(!outcome->done);
        nav()->pop(QStringLiteral("picked"));
        settle();
        QVERIFY(outcome->done);
        QCOMPARE(outcome->value->toString(), QStringLiteral("picked"));
    }

    void platformBackAfterBackKey() {
        ScopedFakeClock clock;
        nav()->pushNamed(QStringLiteral("/home"));
        nav()->pushNamed(QStringLiteral("/home"));
        nav()->pushNamed(QStringLiteral("/home"));
        settle();
        QCOMPARE(nav()->routes().size(), 4);
        // A back key press also opens a 2 s window in which one platform back is swallowed,
        // because a platform may report the same press twice.
        click(Qt::Key_Escape); // pops through the back key handler
        settle();
        QCOMPARE(nav()->routes().size(), 3);
        clock->advance(Millis(1900));
        mouseBack(nav()->topRoute()); // swallowed: the key already acted
        settle();
        QCOMPARE(nav()->routes().size(), 3);
        // The clock has not moved since the swallowed one, so this shows that the window covers a
        // single event: 3 routes become 2.
        mouseBack(nav()->topRoute()); // a second one right after is not
        settle();
        QCOMPARE(nav()->routes().size(), 2);
        click(Qt::Key_Escape);
        settle();
        QCOMPARE(nav()->routes().size(), 1);
        // Exactly 2000 ms is already outside the window. The push that follows only provides a
        // route to pop.
        clock->advance(Millis(2000));
        nav()->pushNamed(QStringLiteral("/home"));
        settle();
        QCOMPARE(nav()->routes().size(), 2);
        mouseBack(nav()->topRoute()); // 2 s later: acts
        settle();
        QCOMPARE(nav()->routes().size(), 1);
    }

    void platformBackOnLastRouteGoesToThePlatform() {
        ScopedFakeClock clock;
        // An Escape in an earlier test could still lie within the 2 s window and swallow this
        // event.
        clock->advance(Millis(5000)); // no recent back key press
        QSignalSpy exits(nav(), &AppNavigator::exitRequested);
        mouseBack(nav()->topRoute());
        settle();
        // With one route left, a back key does nothing, but the platform's back asks to exit; the
        // route itself stays.
        QCOMPARE(exits.size(), 1);
        QCOMPARE(nav()->routes().size(), 1);
    }

    void keyHandlerScopeTakesOverBack() {
        QList<QPair<int, KeyPhase>> seen;
        auto* scope = new KeyHandlerScope(
            tileScreen(QStringLiteral("own_")),
            [&](const KitKeyEvent& key) {
                seen.append({key.qtKey, key.phase});
            },
            false);
        nav()->pushRoute(scope, QStringLiteral("own"));
        settle();
        QCOMPARE(focusedKey(), QStringLiteral("own_0"));
        press(Qt::Key_Escape);
        repeatPress(Qt::Key_Escape);
        release(Qt::Key_Escape);
        click(Qt::Key_5);
        settle();
        // Escape reached the handler and popped nothing: inside the scope, back is the handler's
        // business.
        QCOMPARE(nav()->routes().size(), 2);
        // Escape was pressed, repeated and released, but the repeat is not passed on.
        const QList<QPair<int, KeyPhase>> expected{{Qt::Key_Escape, KeyPhase::press},
                                                   {Qt::Key_Escape, KeyPhase::release},
                                                   {Qt::Key_5, KeyPhase::press},
                                                   {Qt::Key_5, KeyPhase::release}};
        QCOMPARE(seen, expected);
    }

    void backScopeAction_data() {
        QTest::addColumn<bool>("handles");
        QTest::addColumn<int>("routesLeft");
        QTest::newRow("handled: route stays") << true << 2;
        QTest::newRow("not handled: popped") << false << 1;
    }
    void backScopeAction() {
        QFETCH(bool, handles);
        QFETCH(int, routesLeft);
        int runs = 0;
        // The action's result decides: true means back was dealt with, false lets the route be
        // popped as usual.
        auto* scope = new BackScope(tileScreen(QStringLiteral("frame_")), [&] {
            ++runs;
            return handles;
        });
        nav()->pushRoute(scope, QStringLiteral("frame"));
        settle();
        click(Qt::Key_Escape);
        settle();
        // Press and release together must run the action once.
        QCOMPARE(runs, 1);
        QCOMPARE(nav()->routes().size(), routesLeft);
    }

    void platformBackRunsBackScopeAction() {
        ScopedFakeClock clock;
        int runs = 0;
        auto* scope = new BackScope(tileScreen(QStringLiteral("frame_")), [&] {
            ++runs;
            return true;
        });
        nav()->pushRoute(scope, QStringLiteral("frame"));
        settle();
        // Platform back takes another way in than Escape but has to ask the same scope before
        // popping.
        mouseBack(nav()->topRoute());
        settle();
        QCOMPARE(runs, 1);
        QCOMPARE(nav()->routes().size(), 2);
    }

    void focusByKeyPrefersTopmostRoute() {
        // A second start screen puts the key start_2 on the stack twice; the check on routeViewOf
        // tells which copy got the focus.
        nav()->pushNamed(QStringLiteral("/"));
        settle();
        QCOMPARE(nav()->routes().size(), 2);
        QVERIFY(focusByKey(QStringLiteral("start_2")));
        QCOMPARE(routeViewOf(QApplication::focusWidget()), nav()->topRoute());
        // Under a dialog, nothing answers: the request is left pending.
        nav()->pushDialog(new QWidget(), QStringLiteral("dialog"));
        settle();
        // Both pages below own a start_1, but a covered route is not searched.
        QVERIFY(!focusByKey(QStringLiteral("start_1")));
        QCOMPARE(FocusRegistry::instance().pendingKey(), std::optional<QString>(QStringLiteral("start_1")));
        // Closing the dialog restores the focus held before it, start_2; the pending request for
        // start_1 does not win.
        click(Qt::Key_Escape);
        settle();
        QCOMPARE(nav()->topRoute()->kind(), RouteKind::page);
        QCOMPARE(focusedKey(), QStringLiteral("start_2")); // focus restored on pop
    }

    void traversalStaysInsideCurrentRoute() {
        nav()->pushDialog(tileScreen(QStringLiteral("dlg_"), 1), QStringLiteral("dialog"));
        settle();
        QCOMPARE(focusedKey(), QStringLiteral("dlg_0"));
        // The page below has more tiles in this row, so an arrow that searched beyond the dialog
        // would find one.
        click(Qt::Key_Right);
        click(Qt::Key_Left);
        QCOMPARE(focusedKey(), QStringLiteral("dlg_0"));
    }

    void tickersFollowCovering() {
        RouteView* first = nav()->topRoute();
        QList<bool> changes;
        connect(first, &RouteView::tickersChanged, this, [&](bool on) { changes << on; });
        nav()->pushNamed(QStringLiteral("/home"));
        FakeGate gate;
        // The route is covered and the gate is down, so attaching the source changes nothing.
        UpdateGateObserver::instance().setSource(&gate);
        nav()->pop();
        gate.raise(true);
        gate.raise(false);
        // gate is a local, so the observer must let go of it before it is destroyed.
        UpdateGateObserver::instance().setSource(nullptr);
        // In order: covered by /home, uncovered by the pop, stopped by the gate, running again
        // once it is lowered.
        QCOMPARE(changes, QList<bool>({false, true, false, true}));
    }

    void updateGateTakesPlatformBack() {
        auto* exitTile = new FocusTile(QStringLiteral("upd_gate_exit"));
        // The layer is built by the factory, which moves the tile into it; the test keeps the
        // tile's key to recognise where the focus went.
        RouteWrapper::setGateLayerFactory([exitTile](QWidget* parent) {
            auto* layer = new QWidget(parent);
            exitTile->setParent(layer);
            exitTile->setGeometry(10, 10, 100, 40);
            return layer;
        });
        nav()->pushNamed(QStringLiteral("/home"));
        settle();
        FakeGate gate;
        UpdateGateObserver::instance().setSource(&gate);
        gate.raise(true);
        settle();
        // While the gate is raised, back pops no route and the focus is on the gate's own exit
        // tile.
        mouseBack(root.get());
        settle();
        QCOMPARE(nav()->routes().size(), 2);
        QCOMPARE(focusedKey(), QStringLiteral("upd_gate_exit"));
        gate.raise(false);
        UpdateGateObserver::instance().setSource(nullptr);
        // The factory is static and its lambda holds this test's tile, so it must not stay for
        // later tests.
        RouteWrapper::setGateLayerFactory({});
    }

    void appearanceRebuildsShownScreens() {
        // Clears any language chosen earlier, so that writing fr is a real change.
        writeSettingNow(QStringLiteral("ui_language"), QJsonValue(QJsonValue::Null));
        auto* screen = new TextScreen();
        nav()->pushRoute(screen, QStringLiteral("texts"));
        const int before = screen->rebuilds;
        QSignalSpy rebuilds(root.get(), &AppRoot::rebuildRequested);
        writeSettingNow(QStringLiteral("ui_language"), QStringLiteral("fr"));
        QCOMPARE(screen->text(), QStringLiteral("Retour"));
        writeSettingNow(QStringLiteral("time_format"), QStringLiteral("12h"));
        writeSettingNow(QStringLiteral("reduce_motion"), true);
        writeSettingNow(QStringLiteral("reduce_motion"), true);
        // Four writes, two rebuilds: the language made one, as the French text shows, and the
        // other three add just one between them. Writing a value that is already set must not
        // rebuild.
        QCOMPARE(screen->rebuilds - before, 2);
        QCOMPARE(rebuilds.size(), 2);
        // Settings outlive the test, so language and motion are set back; the English text also
        // proves a second switch works.
        writeSettingNow(QStringLiteral("ui_language"), QStringLiteral("en"));
        writeSettingNow(QStringLiteral("reduce_motion"), false);
        QCOMPARE(screen->text(), QStringLiteral("Back"));
    }

    void leavingForegroundEndsUnlockGrace() {
        auto& parental = ParentalStore::instance();
        await(parental.setParentalPin(QStringLiteral("1357"), std::nullopt));
        await(parental.verifyParentalPin(QStringLiteral("1357")));
        QVERIFY(parental.isUnlockGraceActive());
        AppLifecycle::instance().setState(AppLifecycleState::paused);
        QVERIFY(!parental.isUnlockGraceActive());
        // Returning to the foreground does not revive the grace: the PIN is needed again. It also
        // restores the lifecycle state for later tests.
        AppLifecycle::instance().setState(AppLifecycleState::resumed);
        QVERIFY(!parental.isUnlockGraceActive());
    }

    void inputModeFollowsLastInput() {
        auto& tracker = InputModeTracker::instance();
        tracker.setKeyboardNavigation(false);
        // A letter may be plain typing, so it does not switch to keyboard navigation; an arrow
        // does.
        click(Qt::Key_A);
        QVERIFY(!tracker.keyboardNavigation());
        click(Qt::Key_Down);
        QVERIFY(tracker.keyboardNavigation());
        QTest::mouseMove(root.get(), QPoint(300, 300));
        // Two different points make sure the pointer really moves, wherever it was before.
        QTest::mouseMove(root.get(), QPoint(310, 305));
        QVERIFY(!tracker.keyboardNavigation());
        QVERIFY(!tracker.touchHighlight());
    }

    void resizingRescalesControls() {
        auto* page = new QWidget();
        auto* layout = new QVBoxLayout(page);
        auto* button = new FocusButton({.focusKey = QStringLiteral("big"), .label = QStringLiteral("Play")});
        layout->addWidget(button);
        // Takes up the spare height, so the layout has no need to stretch the button and its
        // height shows the scale.
        layout->addStretch();
        nav()->pushRoute(page, QStringLiteral("page"));
        root->resize(1920, 1080);
        settle();
        QCOMPARE(button->height(), 76);
        root->resize(960, 600);
        settle();
        // The width halves (960 / 1920 = 0.5) while the height falls to about 0.56 of 1080. 76 ×
        // 0.5 = 38, so the smaller ratio sets the size here.
        QCOMPARE(button->height(), 38);
    }

    void textScaleClamp_data() {
        QTest::addColumn<double>("factor");
        QTest::addColumn<double>("applied");
        // The range is 0.85 to 2.0: 0.5 is raised to the lower end, 3.0 cut to the upper, and 1.3
        // passes unchanged.
        QTest::newRow("below") << 0.5 << 0.85;
        QTest::newRow("inside") << 1.3 << 1.3;
        QTest::newRow("above") << 3.0 << 2.0;
    }
    void textScaleClamp() {
        QFETCH(double, factor);
        QFETCH(double, applied);
        QCOMPARE(clampTextScale(factor), applied);
        // Clamping only computes a value; the scale in use stays at 1.0.
        QCOMPARE(routeTextScale(), 1.0);
    }
};

KVIO_WIDGET_TEST_MAIN(RoutesTest)
#include "test_routes.moc"
