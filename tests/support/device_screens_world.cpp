/*
 * Runs device screens in a window over a live session, with time under the test's control. A test
 * calls resetForDeviceScreens() before it makes the world, then start() for the session and show()
 * for the window and navigator. backend() needs the session and push() needs the navigator, so
 * neither works before those calls. After that, settle() moves the fake clock, while waitFor()
 * lets real time pass for network replies.
 */
#include "support/device_screens_world.h"

#include "core/detached.h"
#include "core/settings_store.h"
#include "support/fake_provider.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/app_root.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/kit_test_helpers.h"

#include <QTest>
#include <QVBoxLayout>

namespace kvio::test {

void resetForDeviceScreens() {
    startFreshLineRun();
    SettingsStore::instance().resetForTests();
    FocusRegistry::instance().resetForTests();
    InputModeTracker::instance().setKeyboardNavigation(true);
}

// The gap is added once: a fake clock at 10:00 with real time at 10:05 is shifted by 300000 ms.
DeviceScreensWorld::DeviceScreensWorld() {
    // The fake service stamps its expiries with the real time.
    (*clock)->shiftWallClock(Millis((*clock)->now().msecsTo(QDateTime::currentDateTime())));
}

// The window goes first, while the session its screens may use still exists. Pumping between the
// steps lets work posted by one teardown run before the next.
DeviceScreensWorld::~DeviceScreensWorld() {
    pump();
    window.reset();
    pump();
    session.reset();
    pump();
}

void DeviceScreensWorld::start(bool managed, std::shared_ptr<RecoveryPlatform> platform,
                               std::function<void(ServiceSessionEnvironment&)> adjust) {
    ServiceSessionEnvironment env = world->environment(storage.get(), **clock, managed);
    env.build.pairingPageOrigin = kTestPairingOrigin;
    env.recoveryPlatform = std::move(platform);
    // Runs after the defaults are set, so a test can override any of them.
    if (adjust) {
        adjust(env);
    }
    session = createServiceSession(std::move(env));
    bool started = false;
    // The session and flag are passed as parameters because a coroutine keeps those in its frame,
    // whereas captures would die with the temporary lambda.
    startDetached([](ServiceSession* s, bool* done) -> QCoro::Task<> {
        co_await s->startServiceSession();
        co_await awaitState(s->startupFinished());
        *done = true;
    }(session.get(), &started));
    if (!QTest::qWaitFor([&started] { return started; }, 20000)) {
        qWarning("The session did not finish starting");
    }
}

std::shared_ptr<SessionDeviceBackend> DeviceScreensWorld::backend() {
    return std::make_shared<SessionDeviceBackend>(*session);
}

bool DeviceScreensWorld::show(QSize size) {
    window = std::make_unique<QWidget>();
    window->setPalette(kitPalette());
    window->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout gives the navigator to the window, which deletes it, so the member is a plain
    // pointer.
    navigator = new AppNavigator();
    layout->addWidget(navigator);
    appNavigatorKey().attach(navigator);
    navigator->setRouteBuilder(QStringLiteral("/home"), [this] {
        ++homeBuilds;
        return new QWidget();
    });
    auto* base = new QWidget();
    auto* button = new FocusButton({.focusKey = QStringLiteral("base_btn"), .label = QStringLiteral("base")}, base);
    button->resize(300, 80);
    navigator->pushRoute(base, QStringLiteral("/"));
    window->setFixedSize(size);
    if (!showActive(*window, size)) {
        return false;
    }
    button->setFocus();
    pump();
    return true;
}

void DeviceScreensWorld::push(QWidget* screen) {
    navigator->pushRoute(screen);
    pump();
}

QWidget* DeviceScreensWorld::top() const {
    // Before show() there is no navigator, and the result is null.
    RouteView* route = navigator ? navigator->topRoute() : nullptr;
    return route ? route->content() : nullptr;
}

void DeviceScreensWorld::settle(Millis step) {
    // Work already posted runs before the clock moves, so timers it starts are counted from the
    // old time. The two pumps afterwards also run what the first round posts.
    pump();
    (*clock)->advance(step);
    pump();
    pump();
}

bool DeviceScreensWorld::waitFor(const std::function<bool()>& done) {
    return QTest::qWaitFor(done, 10000);
}

} // namespace kvio::test
