/*
 * Walks from the playlists menu into the pairing and device screens and back, then opens the
 * restore and device routes by name, to show that the wired routes build the actual screen
 * classes. Both tests begin with a new world from init, start and show it, and wire the routes to
 * its session before pushing one. Keys move the focus, and results are read from the navigator's
 * top screen and the focused key.
 */
#include "core/settings_store.h"
#include "lines/playlists_routes.h"
#include "lines/playlists_screen.h"
#include "session/process_wiring.h"
#include "signin/device_screen.h"
#include "signin/phone_pairing_screen.h"
#include "signin/restore_screen.h"
#include "support/device_screens_world.h"
#include "support/fake_provider.h"
#include "support/test_env.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/kit_test_helpers.h"

#include <QTest>

using namespace kvio;
using namespace kvio::test;

// The device routes as the program wires them: the screens, not plain pages.
class DeviceRoutesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DeviceScreensWorld> w;

    // The callback keeps a raw pointer to the world's session, so the routes may be opened only
    // while that world lives.
    void wire() {
        ServiceSession* session = w->session.get();
        const std::function<ServiceSession&()> current = [session]() -> ServiceSession& { return *session; };
        installDeviceRoutes(*w->navigator, current);
        wireRoutes(*w->navigator, current);
    }

private slots:
    void initTestCase() { installInputModeTracker(); }
    void init() {
        resetForDeviceScreens();
        w = std::make_unique<DeviceScreensWorld>();
    }
    void cleanup() { w.reset(); }

    void thePlaylistsScreenOpensTheDeviceScreens() {
        w->start();
        QVERIFY(w->show());
        wire();
        w->navigator->pushNamed(playlist_routes::kMenuPlaylists);
        QVERIFY(w->waitFor([this] { return w->topAs<PlaylistsScreen>() != nullptr; }));
        // Right moves on from whatever has the focus, so the add button must hold it first; one
        // step from there reaches btn_pl_qr.
        QVERIFY(w->waitFor([] { return focusedKey() == QLatin1String("btn_pl_add"); }));
        click(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("btn_pl_qr"));
        click(Qt::Key_Return);
        QVERIFY(w->waitFor([this] { return w->topAs<PhonePairingScreen>() != nullptr; }));
        QCOMPARE(w->topAs<PhonePairingScreen>()->state()->mode(), PairingMode::addPlaylist);
        click(Qt::Key_Escape);
        QVERIFY(w->waitFor([this] { return w->topAs<PlaylistsScreen>() != nullptr; }));
        // Going back returns the focus to the button that opened the screen, and the next Right
        // counts on this to reach btn_pl_device.
        QTRY_COMPARE(focusedKey(), QStringLiteral("btn_pl_qr"));
        click(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("btn_pl_device"));
        click(Qt::Key_Return);
        QVERIFY(w->waitFor([this] { return w->topAs<DeviceScreen>() != nullptr; }));
        QTRY_COMPARE(focusedKey(), QStringLiteral("btn_dev_key"));
        click(Qt::Key_Escape);
        QVERIFY(w->waitFor([this] { return w->topAs<PlaylistsScreen>() != nullptr; }));
        QTRY_COMPARE(focusedKey(), QStringLiteral("btn_pl_device"));
    }

    void theSignInScreensRoutesAreTheScreens() {
        w->start();
        QVERIFY(w->show());
        wire();
        // The sign-in screen's restore button opens one of these two.
        w->navigator->pushNamed(QStringLiteral("/restore"));
        // No wait here: the pushed screen must be on top as soon as pushNamed returns.
        QVERIFY(w->topAs<RestoreScreen>());
        QCOMPARE(w->topAs<RestoreScreen>()->state()->mode(), RestoreMode::code);
        w->navigator->pop();
        pump();
        w->navigator->pushNamed(playlist_routes::kThisDevice);
        QVERIFY(w->topAs<DeviceScreen>());
    }
};

QTEST_MAIN(DeviceRoutesTest)
#include "test_device_routes.moc"
