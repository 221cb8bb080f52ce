/*
 * Works the restore screen with typed text and key presses, for restoring by code, by playlist
 * line and by phone. openScreen() starts the world with two login servers and, on request, with
 * the scripted platform, which hands out prepared statuses and keeps what was submitted. Tests
 * then fill fields with typeInto(), press the button with submit() and compare the visible status
 * line, the state and the payloads. Time passes through w->settle(), so the countdown can be
 * followed second by second. The phone test goes through the pairing screen and back.
 */
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "identity/recovery_status.h"
#include "signin/phone_pairing_screen.h"
#include "signin/restore_screen.h"
#include "support/device_screens_world.h"
#include "support/fake_provider.h"
#include "support/screen_shots.h"
#include "support/test_env.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/kit_test_helpers.h"
#include "ui_kit/tv_form_field.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <deque>

using namespace kvio;
using namespace kvio::test;

namespace {

// A platform that restores by code and line: it answers the scripted statuses
// in turn (unsupported once they run out) and keeps the payloads it was given.
class ScriptedRestorePlatform final : public RecoveryPlatform {
public:
    // Taken from the front, one for each attempt, so a test lists them in the order the attempts
    // will be made.
    std::deque<RecoveryStatus> answers;
    // Its size is the number of attempts, which the tests use to show that something was or was
    // not submitted.
    QList<RestorePayload> payloads;
    bool offersDeviceRestore() const override { return true; }
    // The payload is taken by value, so the coroutine owns its copy. It is recorded before the
    // answer is chosen, so an attempt counts even when the script has run out.
    QCoro::Task<RecoveryStatus> attemptRestore(RestorePayload payload) override {
        payloads << payload;
        if (answers.empty()) {
            co_return recoveryStatusOf(RecoveryState::unsupported);
        }
        RecoveryStatus next = answers.front();
        answers.pop_front();
        co_return next;
    }
};

// A hidden or missing label reads as empty, the same as no status.
QString statusLine(QWidget* root) {
    auto* label = root->findChild<QLabel*>(QStringLiteral("restore_status"));
    return label && label->isVisible() ? label->text() : QString();
}

} // namespace

class RestoreScreenTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DeviceScreensWorld> w;
    std::shared_ptr<ScriptedRestorePlatform> platform;

    // The scripted platform is left out by default, and a code then ends as unsupported. The
    // servers are set in the start callback, before the screen exists. The result is null if the
    // window does not show or another screen is on top.
    RestoreScreen* openScreen(bool playlistMode = false, QSize size = QSize(1920, 1080), bool scripted = false) {
        w->start(true, scripted ? platform : nullptr, [](ServiceSessionEnvironment& env) {
            env.build.loginServers = QStringLiteral("http://login-one.example:8080,http://login-two.example");
        });
        if (!w->show(size)) {
            return nullptr;
        }
        w->push(new RestoreScreen(w->backend(), playlistMode));
        pump();
        return w->topAs<RestoreScreen>();
    }
    // The keys are added to whatever the field already holds; nothing is cleared first.
    void typeInto(const QString& key, const QString& text) {
        QLineEdit* input = formFieldNode(key);
        QVERIFY(input);
        input->setFocus();
        QTest::keyClicks(input, text);
    }
    // Goes through focus and Return, as a remote control would. The first pump() lets the focus
    // settle before the key arrives, and the second lets the submit begin.
    void submit() {
        QVERIFY(focusByKey(QStringLiteral("btn_restore_submit")));
        pump();
        click(Qt::Key_Return);
        pump();
    }

private slots:
    void initTestCase() { installInputModeTracker(); }
    void init() {
        resetForDeviceScreens();
        w = std::make_unique<DeviceScreensWorld>();
        platform = std::make_shared<ScriptedRestorePlatform>();
    }
    void cleanup() { w.reset(); }

    void aCodeIsUnsupportedHere() {
        RestoreScreen* screen = openScreen();
        QVERIFY(screen);
        // The first focus may come a little after the screen is pushed, so it is retried and not
        // compared once.
        QTRY_COMPARE(focusedKey(), QStringLiteral("btn_restore_code"));
        // No picture block on this platform: the back button leads to the mode row.
        click(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("btn_restore_back"));
        click(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("btn_restore_code"));
        typeInto(QStringLiteral("restore_code_field"), QStringLiteral(" 1234-5678 "));
        submit();
        QVERIFY(w->waitFor([this] { return statusLine(w->window.get()) == translate(u"restore.unsupported"); }));
        QCOMPARE(screen->state()->statusTone(), RestoreScreenState::Tone::warning);
        // An unsupported answer is final: no countdown may start that would submit the code again.
        QVERIFY(!screen->state()->countdownRunning());
        QCOMPARE(focusedKey(), QStringLiteral("btn_restore_submit"));
    }

    void emptyFieldsSendNothing_data() {
        QTest::addColumn<bool>("playlistMode");
        QTest::addColumn<QString>("key");
        QTest::newRow("code") << false << "restore.err_code";
        // This row types a user name and leaves the password empty, so one filled field is not
        // enough to send.
        QTest::newRow("line without password") << true << "restore.err_playlist";
    }
    void emptyFieldsSendNothing() {
        QFETCH(bool, playlistMode);
        QFETCH(QString, key);
        // The scripted platform is used so that a payload sent by mistake would be recorded and
        // seen.
        RestoreScreen* screen = openScreen(playlistMode, QSize(1920, 1080), true);
        QVERIFY(screen);
        if (playlistMode) {
            typeInto(QStringLiteral("restore_user_field"), QStringLiteral("amy"));
        } else {
            // Three blanks count as an empty code.
            typeInto(QStringLiteral("restore_code_field"), QStringLiteral("   "));
        }
        submit();
        // The lambda copies key, the translation key from the data row, and compares the visible
        // text with its translation.
        QVERIFY(w->waitFor([this, key] { return statusLine(w->window.get()) == translate(key); }));
        QVERIFY(platform->payloads.isEmpty());
        QTRY_COMPARE(focusedKey(), QStringLiteral("btn_restore_submit"));
    }

    void anEmptyServerTakesTheFirstLoginServer() {
        RestoreScreen* screen = openScreen(true, QSize(1920, 1080), true);
        QVERIFY(screen);
        // The server field is left alone, so the first entry of the list given in openScreen() is
        // expected, with its port.
        typeInto(QStringLiteral("restore_user_field"), QStringLiteral(" amy "));
        typeInto(QStringLiteral("restore_pass_field"), QStringLiteral(" pw "));
        submit();
        QVERIFY(w->waitFor([this] { return platform->payloads.size() == 1; }));
        // get_if gives null if the payload is of another kind, such as a code. The pointer leads
        // into the list, so it is valid only while the list does not change.
        const auto* line = std::get_if<PlaylistRestorePayload>(&platform->payloads.first());
        QVERIFY(line);
        QCOMPARE(line->server, QStringLiteral("http://login-one.example:8080"));
        QCOMPARE(line->username, QStringLiteral("amy"));
        // The password stays as typed.
        QCOMPARE(line->password, QStringLiteral(" pw "));
    }

    void aConsentWaitSubmitsAgainUntilTheModeChanges() {
        // The service asks for 2 s, which is below the screen's minimum of 5 s, so the countdown
        // has to start at 5 and not at 2.
        RecoveryStatus waiting = recoveryStatusOf(RecoveryState::waitingConsent, Millis(2000));
        // The second answer has to wait as well, so that a countdown is running when the mode
        // changes. The third is there for an attempt that must not happen.
        platform->answers = {waiting, waiting, waiting};
        RestoreScreen* screen = openScreen(false, QSize(1920, 1080), true);
        QVERIFY(screen);
        typeInto(QStringLiteral("restore_code_field"), QStringLiteral("CODE-1"));
        submit();
        QVERIFY(w->waitFor([this] { return platform->payloads.size() == 1 && statusLine(w->window.get()).size(); }));
        const auto waitingFor = [](const char* time) {
            return translate(u"restore.waiting", {{QStringLiteral("time"), QString::fromLatin1(time)}});
        };
        // At least 5 s, whatever the service asked; the line counts down.
        QVERIFY(w->waitFor([&] { return statusLine(w->window.get()) == waitingFor("5 s"); }));
        QCOMPARE(screen->state()->statusTone(), RestoreScreenState::Tone::waiting);
        w->settle(Millis(1000));
        QCOMPARE(statusLine(w->window.get()), waitingFor("4 s"));
        // Now 4 s have passed in all, so there is still one payload. The next second completes the
        // 5 s and sends the second.
        w->settle(Millis(3000));
        QCOMPARE(platform->payloads.size(), 1);
        w->settle(Millis(1000));
        QVERIFY(w->waitFor([this] { return platform->payloads.size() == 2; }));
        // A mode switch stops the countdown and clears the line.
        QVERIFY(w->waitFor([screen] { return screen->state()->countdownRunning(); }));
        QVERIFY(focusByKey(QStringLiteral("btn_restore_playlist")));
        pump();
        click(Qt::Key_Return);
        QVERIFY(w->waitFor([screen] { return screen->state()->mode() == RestoreMode::playlist; }));
        QVERIFY(!screen->state()->countdownRunning());
        QVERIFY(statusLine(w->window.get()).isEmpty());
        // Eight seconds are longer than the 5 s wait, so a countdown still alive would have sent a
        // third payload by now.
        for (int i = 0; i < 8; ++i) {
            w->settle(Millis(1000));
        }
        QCOMPARE(platform->payloads.size(), 2);
    }

    void aPhoneRestoreThatChangesTheMac() {
        RestoreScreen* screen = openScreen();
        QVERIFY(screen);
        QVERIFY(focusByKey(QStringLiteral("btn_restore_phone")));
        pump();
        click(Qt::Key_Return);
        QVERIFY(w->waitFor([this] { return w->topAs<PhonePairingScreen>() != nullptr; }));
        auto* pairing = w->topAs<PhonePairingScreen>();
        // The pairing id comes with the ticket, so the session cannot be completed before the
        // ticket has arrived.
        QVERIFY(w->waitFor([pairing] { return pairing->state()->ticket().has_value(); }));
        const QString device = w->session->apiClient()->credentials()->deviceId;
        // The new MAC is put on the service's record before the pairing completes, so the device
        // finds it changed when it learns of the result.
        w->world->registry.devices[device].mac = QStringLiteral("02:00:00:00:00:5E");
        w->routes->completeSession(pairing->state()->ticket()->pairingId, std::nullopt);
        // Gives the pairing screen time to ask the service again and see the completed session.
        w->settle(Millis(3000));
        QVERIFY(w->waitFor([pairing] { return pairing->state()->phase() == PhonePairingState::Phase::received; }));
        QTRY_COMPARE(focusedKey(), QStringLiteral("btn_pair_done"));
        click(Qt::Key_Return);
        // Done closes the pairing screen, and the restore screen below it is on top again and has
        // to show the outcome.
        QVERIFY(w->waitFor([this] { return w->topAs<RestoreScreen>() != nullptr; }));
        const QString recovered =
            translate(u"restore.recovered", {{QStringLiteral("mac"), QStringLiteral("02:00:00:00:00:5E")}});
        QVERIFY(w->waitFor([this, recovered] { return statusLine(w->window.get()) == recovered; }));
        QTRY_COMPARE(focusedKey(), QStringLiteral("btn_restore_done"));
        // The identity manager must hold the recovered state too, not just the text on the screen.
        QCOMPARE(w->session->identityManager()->recoveryStatus().state, RecoveryState::recovered);
    }

    void screenshots_data() { addShotRows("restore"); }
    void screenshots() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        // Written before openScreen(), since the texts are chosen when the screen is built.
        await(SettingsStore::instance().writeSetting(QStringLiteral("ui_language"), language));
        RestoreScreen* screen = openScreen(true, size);
        QVERIFY(screen);
        // Even in playlist mode the first focus is on the code button. Waiting for it keeps the
        // focus mark in the same place in all the pictures.
        QTRY_COMPARE(focusedKey(), QStringLiteral("btn_restore_code"));
        // Laid out after the wrapped rows found their height.
        flushEvents();
        pump();
        QVERIFY(saveShot(*w->window, "signin_shots", language, size, "restore"));
    }
};

QTEST_MAIN(RestoreScreenTest)
#include "test_restore_screen.moc"
