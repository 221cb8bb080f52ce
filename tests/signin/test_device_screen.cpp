/*
 * Opens the device screen in a real window over a started session and works it with key presses,
 * checking what is shown, where the focus lands and what reaches the fake service.
 * DeviceScreensWorld holds the session, storage, clock and window; a test calls start, prepares
 * the identity if needed, and then openScreen. Work runs asynchronously behind the screen, so
 * tests wait for a state or a focus key before the next press, as a key sent too early would go to
 * the wrong button.
 */
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "identity/device_credentials.h"
#include "identity/device_identity_manager.h"
#include "signin/device_panel.h"
#include "signin/device_screen.h"
#include "signin/phone_pairing_screen.h"
#include "signin/reseller_links_screen.h"
#include "support/device_screens_world.h"
#include "support/fake_provider.h"
#include "support/fake_service.h"
#include "support/screen_shots.h"
#include "support/test_env.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/kit_test_helpers.h"
#include "ui_kit/panel_button.h"

#include <QLabel>
#include <QTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// Every text the window shows.
QStringList shownTexts(QWidget* root) {
    // Collects labels that are really visible, which in Qt also requires their parents and the
    // window to be shown. Texts of hidden rows therefore do not count.
    QStringList out;
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (label->isVisible() && !label->text().isEmpty()) {
            out << label->text();
        }
    }
    return out;
}

// Gives null for a hidden button as well as for one that was never made, so a negated check means
// that the user cannot see it.
PanelButton* button(QWidget* root, const QString& key) {
    for (PanelButton* b : root->findChildren<PanelButton*>()) {
        if (b->config().key == key && b->isVisible()) {
            return b;
        }
    }
    return nullptr;
}

// The session's services without a delivery inbox (no reseller links).
class NoInboxBackend final : public SessionDeviceBackend {
public:
    using SessionDeviceBackend::SessionDeviceBackend;
    DeliveryInbox* deliveryInbox() const override { return nullptr; }
};

} // namespace

class DeviceScreenTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DeviceScreensWorld> w;

    // Returns null when the window does not show, the top screen is another one, or its data never
    // arrives, so callers check the result first. It is ready once the snapshot came or there is
    // no identity, since a device without one is not waited on for a snapshot.
    DeviceScreen* openScreen(std::shared_ptr<DeviceScreensBackend> backend = {}, QSize size = QSize(1920, 1080)) {
        if (!w->show(size)) {
            return nullptr;
        }
        w->push(new DeviceScreen(backend ? backend : w->backend()));
        auto* screen = w->topAs<DeviceScreen>();
        if (screen && !w->waitFor([screen] { return screen->state()->snapshot().has_value() ||
                                                    !screen->state()->identity(); })) {
            return nullptr;
        }
        pump();
        return screen;
    }
    // A device whose identity was dropped for reason (none: never registered).
    void dropIdentity(const std::optional<QString>& reason) {
        // Forgetting an identity records why. For a device that was never registered a placeholder
        // reason is passed and the record is then removed, leaving neither identity nor reason.
        await(w->session->credentials()->forgetDeviceIdentity(reason.value_or(QStringLiteral("x"))));
        if (!reason) {
            w->storage->values.remove(identity_keys::kDeviceRejected);
        }
    }

private slots:
    void initTestCase() { installInputModeTracker(); }
    void init() {
        resetForDeviceScreens();
        w = std::make_unique<DeviceScreensWorld>();
    }
    void cleanup() { w.reset(); }

    // An empty reason stands for never registered. The last row uses a reason the screen has no
    // text for and must fall back to the general line.
    void statusLineByReason_data() {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("key");
        QTest::newRow("never registered") << QString() << "dev.not_yet";
        QTest::newRow("revoked") << "device_revoked" << "dev.revoked";
        QTest::newRow("unknown") << "unknown_device" << "dev.unknown";
        QTest::newRow("signed out") << "signed_out" << "dev.signed_out";
        QTest::newRow("another reason") << "suspended_by_admin" << "dev.not_registered";
    }
    void statusLineByReason() {
        QFETCH(QString, reason);
        QFETCH(QString, key);
        w->start();
        dropIdentity(reason.isEmpty() ? std::nullopt : std::optional(reason));
        DeviceScreen* screen = openScreen();
        QVERIFY(screen);
        // openScreen also returns when a snapshot is there, so the loss of the identity is waited
        // for separately.
        QVERIFY(w->waitFor([screen] { return !screen->state()->identity(); }));
        QTRY_VERIFY(shownTexts(w->window.get()).contains(translate(key)));
        // Only the register button, holding the focus; up goes back and down returns.
        QTRY_COMPARE(focusedKey(), QStringLiteral("btn_dev_register"));
        QVERIFY(!button(w->window.get(), QStringLiteral("btn_dev_signout")));
        click(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("btn_dev_back"));
        click(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("btn_dev_register"));
    }

    void identityRowsAndNeighbours() {
        // A device the service issued without a device key.
        w->world->registry.queue("POST", "/api/v1/devices/register", 201,
                                 R"({"device":{"id":"dev-k","virtual_mac":"02:00:00:00:00:AA"},"device_secret":"s-k"})");
        // The fake service must know the id and secret it is about to issue, or later requests
        // signed in as this device would not match any.
        w->world->service.addDevice(QStringLiteral("dev-k"), QStringLiteral("s-k"));
        w->start();
        DeviceScreen* screen = openScreen();
        QVERIFY(screen);
        QVERIFY(w->waitFor([screen] { return screen->state()->identity().has_value(); }));
        QWidget* root = w->window.get();
        QVERIFY(shownTexts(root).contains(QStringLiteral("02:00:00:00:00:AA")));
        // The key starts masked. Return reveals it, and as this device has none the row shows "-"
        // in its place, with the focus still on the same button.
        QVERIFY(shownTexts(root).contains(QStringLiteral("••••••")));
        QTRY_COMPARE(focusedKey(), QStringLiteral("btn_dev_key"));
        click(Qt::Key_Return);
        QVERIFY(w->waitFor([screen] { return screen->state()->showKey(); }));
        QVERIFY(shownTexts(root).contains(QStringLiteral("-")));
        QCOMPARE(focusedKey(), QStringLiteral("btn_dev_key"));
        // The readiness line, once the snapshot came.
        QVERIFY(shownTexts(root).contains(describeRecoveryReadiness(*screen->state()->snapshot())));
        // The row: key, recover, links, remove; the focus stops at the last.
        const QStringList row{"btn_dev_key", "btn_dev_recover", "btn_dev_links", "btn_dev_signout"};
        // Starts from the second key, because the focus is already on the first one before any
        // press.
        for (const QString& key : row.mid(1)) {
            click(Qt::Key_Right);
            QCOMPARE(focusedKey(), key);
        }
        click(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("btn_dev_signout"));
        QVERIFY(!button(root, QStringLiteral("btn_dev_prepare")));
        QVERIFY(!button(root, QStringLiteral("btn_dev_restore")));
        click(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("btn_dev_back"));
        // Down returns to the start of the row and not to the sign-out button that was left.
        click(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("btn_dev_key"));
    }

    void withoutAnInboxThereIsNoLinksButton() {
        w->start();
        DeviceScreen* screen = openScreen(std::make_shared<NoInboxBackend>(*w->session));
        QVERIFY(screen);
        PanelButton* signOut = button(w->window.get(), QStringLiteral("btn_dev_signout"));
        QVERIFY(signOut);
        QVERIFY(!button(w->window.get(), QStringLiteral("btn_dev_links")));
        // The left neighbour is named by key, so without a links button it has to name the recover
        // button; otherwise the focus would have nowhere to go.
        QCOMPARE(signOut->config().left, std::optional(QStringLiteral("btn_dev_recover")));
    }

    void registerOfflineThenOnline() {
        w->start();
        dropIdentity(std::nullopt);
        DeviceScreen* screen = openScreen();
        QVERIFY(screen);
        QTRY_COMPARE(focusedKey(), QStringLiteral("btn_dev_register"));
        ServiceApiClient* client = w->session->apiClient();
        // The working addresses are kept so that the same screen can first fail against a dead one
        // and then succeed.
        const QStringList domains = client->domains();
        client->setApiDomains({FakeService::deadOrigin()});
        click(Qt::Key_Return);
        // Waits for the message and for the end of busy together, as the second press needs a
        // screen that accepts it again.
        QVERIFY(w->waitFor([screen] { return screen->state()->message().has_value() && !screen->state()->busy(); }));
        QCOMPARE(*screen->state()->message(), translate(u"dev.no_connection"));
        QTRY_VERIFY(shownTexts(w->window.get()).contains(translate(u"dev.no_connection")));
        QTRY_COMPARE(focusedKey(), QStringLiteral("btn_dev_register"));
        client->setApiDomains(domains);
        click(Qt::Key_Return);
        QVERIFY(w->waitFor([screen] { return screen->state()->identity().has_value(); }));
        // A successful registration must also clear the message of the failed one.
        QVERIFY(!screen->state()->message());
        QTRY_COMPARE(focusedKey(), QStringLiteral("btn_dev_key"));
    }

    void aStorageTimeOutClearsBusy() {
        w->start();
        dropIdentity(std::nullopt);
        DeviceScreen* screen = openScreen();
        QVERIFY(screen);
        QTRY_COMPARE(focusedKey(), QStringLiteral("btn_dev_register"));
        // From here writes to the storage hang until the gate is opened, so the registration
        // started below cannot finish by itself.
        w->storage->writeGate = makeAsyncState<void>();
        click(Qt::Key_Return);
        QVERIFY(w->waitFor([screen] { return screen->state()->busy(); }));
        QVERIFY(w->storage->someoneWaits());
        // 16 seconds with the gate still shut must take the screen past its storage time-out. It
        // then reports the code "storage" and can be used again, instead of staying busy for good.
        w->settle(Millis(16000));
        QVERIFY(w->waitFor([screen] { return !screen->state()->busy(); }));
        QCOMPARE(screen->state()->message(),
                 std::optional(translate(u"dev.reg_failed", {{QStringLiteral("code"), QStringLiteral("storage")}})));
        // Opens the gate so that the held write can end while the world it belongs to still
        // exists.
        w->storage->writeGate->setValue();
        pump();
    }

    void signOutConfirmedAndCancelled() {
        w->start();
        DeviceScreen* screen = openScreen();
        QVERIFY(screen);
        QTRY_COMPARE(focusedKey(), QStringLiteral("btn_dev_key"));
        QVERIFY(focusByKey(QStringLiteral("btn_dev_signout")));
        pump();
        click(Qt::Key_Return);
        // The question opens with the focus on cancel, so a second Return pressed by habit keeps
        // the device. Nothing may have reached the service by then.
        QVERIFY(w->waitFor([] { return focusedKey().endsWith(QLatin1String("_cancel")); }));
        click(Qt::Key_Return);
        QVERIFY(w->waitFor([] { return focusedKey() == QLatin1String("btn_dev_signout"); }));
        QVERIFY(screen->state()->identity());
        QVERIFY(w->world->registry.signedOut.isEmpty());

        click(Qt::Key_Return);
        QVERIFY(w->waitFor([] { return focusedKey().endsWith(QLatin1String("_cancel")); }));
        // Confirming takes a deliberate step to the right before Return.
        click(Qt::Key_Right);
        click(Qt::Key_Return);
        QVERIFY(w->waitFor([screen] { return !screen->state()->identity() && !screen->state()->busy(); }));
        QCOMPARE(w->world->registry.signedOut.size(), 1);
        QTRY_VERIFY(shownTexts(w->window.get()).contains(translate(u"dev.signed_out")));
        QTRY_COMPARE(focusedKey(), QStringLiteral("btn_dev_register"));
    }

    // Short waits are shown in seconds and longer ones in minutes rounded up, so 61 s reads "2
    // min". A deadline already past shows "0 s" and no negative time.
    void theConsentWaitLine_data() {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("time");
        QTest::newRow("30 s") << 30 << "30 s";
        QTest::newRow("61 s") << 61 << "2 min";
        QTest::newRow("past") << -5 << "0 s";
    }
    void theConsentWaitLine() {
        QFETCH(int, seconds);
        QFETCH(QString, time);
        w->start();
        DeviceScreen* screen = openScreen();
        QVERIFY(screen);
        QVERIFY(!screen->state()->waitText());
        // The deadline is set from the fake clock, which the screen also measures against, so the
        // remaining time is exactly the row's seconds.
        w->session->identityManager()->statusPublisher().setWaitDeadline((*w->clock)->now().addSecs(seconds));
        pump();
        const QString expected = translate(u"restore.signin_waiting", {{QStringLiteral("time"), time}});
        QCOMPARE(screen->state()->waitText(), std::optional(expected));
        QTRY_VERIFY(shownTexts(w->window.get()).contains(expected));
    }

    void recoverOpensThePhonePairingScreen() {
        w->start();
        DeviceScreen* screen = openScreen();
        QVERIFY(screen);
        QVERIFY(focusByKey(QStringLiteral("btn_dev_recover")));
        pump();
        click(Qt::Key_Return);
        QVERIFY(w->waitFor([this] { return w->topAs<PhonePairingScreen>() != nullptr; }));
        // The pairing screen serves several purposes, so its mode is checked along with its type.
        QCOMPARE(w->topAs<PhonePairingScreen>()->state()->mode(), PairingMode::recover);
        QVERIFY(w->waitFor([] { return focusedKey() == QLatin1String("btn_pair_cancel"); }));
        click(Qt::Key_Escape);
        QVERIFY(w->waitFor([this] { return w->topAs<DeviceScreen>() != nullptr; }));
        // Leaving gives the focus back to the button that opened the screen, and the pairing begun
        // on the service must be cancelled once, or it would stay open there.
        QTRY_COMPARE(focusedKey(), QStringLiteral("btn_dev_recover"));
        // The waiting session was cancelled on the service.
        QTRY_COMPARE(w->routes->callsTo(FakeSignInRoutes::kCancel).size(), 1);
    }

    void screenshots_data() { addShotRows("device"); }
    void screenshots() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        // Set before the session starts and the screen is built, so the texts are made in the
        // row's language from the beginning.
        await(SettingsStore::instance().writeSetting(QStringLiteral("ui_language"), language));
        w->start();
        DeviceScreen* screen = openScreen({}, size);
        QVERIFY(screen);
        QTRY_COMPARE(focusedKey(), QStringLiteral("btn_dev_key"));
        // Laid out after the wrapped rows found their height.
        flushEvents();
        pump();
        QVERIFY(saveShot(*w->window, "signin_shots", language, size, "device"));
    }
};

QTEST_MAIN(DeviceScreenTest)
#include "test_device_screen.moc"
