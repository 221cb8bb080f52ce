#pragma once

#include "session/service_session.h"
#include "session/session_device_backend.h"
#include "support/fake_clock.h"
#include "support/fake_signin_routes.h"
#include "support/memory_secure_storage.h"
#include "support/service_session_world.h"
#include "ui_kit/app_navigator.h"

#include <QSize>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

namespace kvio::test {

// The device screens over a real service session against the fake service
// on loopback, in an active window whose navigator holds a base page; "/home"
// is a blank page the world counts. The clock is a fake one that reads the
// real time at its start, like the fake service's expiry times.
// A fresh run for a test of the device screens: lines, settings, focus keys, keyboard navigation.
void resetForDeviceScreens();

struct DeviceScreensWorld {
    std::unique_ptr<ScopedFakeClock> clock = std::make_unique<ScopedFakeClock>();
    std::unique_ptr<ServiceSessionWorld> world = std::make_unique<ServiceSessionWorld>();
    std::unique_ptr<FakeSignInRoutes> routes = std::make_unique<FakeSignInRoutes>(world->service);
    std::unique_ptr<MemorySecureStorage> storage = std::make_unique<MemorySecureStorage>();
    std::unique_ptr<ServiceSession> session;
    std::unique_ptr<QWidget> window;
    AppNavigator* navigator = nullptr;
    int homeBuilds = 0;

    DeviceScreensWorld();
    ~DeviceScreensWorld();

    // A started session (its start-up steps ended); platform: the recovery platform (this one's when null).
    void start(bool managed = true, std::shared_ptr<RecoveryPlatform> platform = {},
               std::function<void(ServiceSessionEnvironment&)> adjust = {});
    std::shared_ptr<SessionDeviceBackend> backend();
    // Shows the window at size with a focused base page; false when it never became active.
    bool show(QSize size = QSize(1920, 1080));
    // Pushes screen over the base page.
    void push(QWidget* screen);
    // The content of the top route.
    QWidget* top() const;
    template <typename T> T* topAs() const { return qobject_cast<T*>(top()); }
    // Lets posted work run around moving the clock on by step.
    void settle(Millis step = Millis(0));
    // Waits (pumping, without moving the clock) until done() or about 10 s passed.
    bool waitFor(const std::function<bool()>& done);
};

} // namespace kvio::test
