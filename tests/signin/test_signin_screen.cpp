/*
 * Drives the sign-in screen in a window with key presses and a fake clock, over a fake backend
 * whose fields decide what each call answers. A test sets those fields, opens the window, then
 * alternates focus, click and settle, and reads the focused key, the status text, the QR panel or
 * the count of home screens built. Time stands still until settle moves it, which lets a test
 * stand one millisecond before a limit. The backend and the clock are new for each test, while the
 * window holder, the focus registry, the toast and the settings are shared, so init and cleanup
 * put those back.
 */
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "signin/signin_qr_panel.h"
#include "signin/signin_screen.h"
#include "lines/delivery_inbox.h"
#include "lines/playlists_routes.h"
#include "support/fake_clock.h"
#include "support/fake_signin_backend.h"
#include "support/playlist_world.h"
#include "support/signin_screen_window.h"
#include "support/qr_reading.h"
#include "support/test_env.h"
#include "ui_kit/app_lifecycle.h"
#include "ui_kit/app_root.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/kit_test_helpers.h"
#include "ui_kit/modal_queue.h"
#include "ui_kit/toast.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QStandardPaths>

using namespace kvio;
using namespace kvio::test;
using namespace kvio::signin_api;

namespace {

// The QR panel accepts this address as it stands. With "?x=1" added it is refused, which
// qrPanelViews uses for its "refused address" row.
const QString kUrl = QStringLiteral("https://pair.kestrivio.test/pair/Ab3dEf6hIj9kLm2nOp5q");

// Waits until the value is written, so a screen built afterwards already sees it. The store is
// shared by the whole run, and a value stays until something overwrites it.
void setSetting(const QString& key, QJsonValue value) {
    await(SettingsStore::instance().writeSetting(key, std::move(value)));
}


} // namespace

class SignInScreenTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScopedFakeClock> clock;
    // The screen gets this same object through the factory passed to ui.open, so the test can
    // change answers while the screen is running. Its qr member is set once the screen has made a
    // QR session.
    std::shared_ptr<FakeSignInBackend> backend;
    // Lives through all tests, which is why init sets its counters back and cleanup closes its
    // window.
    SignInScreenWindow ui;

    // Opens the window and runs the work that is due at once. A step of 0 does not move the clock,
    // so a start check with a delay is still out when this returns.
    void open(QSize size = QSize(1920, 1080)) {
        QVERIFY(ui.open([this] { return backend; }, size));
        settle(Millis(0));
    }
    SignInScreen* screen() const { return ui.screen(); }
    SignInScreen* screenBelow() const { return ui.screenBelow(); }
    void settle(Millis step) { kvio::test::settle(**clock, step); }
    // Opens the screen with no usable line: the start check ends and the QR session starts.
    void openWithoutLine(QSize size = QSize(1920, 1080)) {
        // The 10 ms let the start check end without a line, after which the screen makes its QR
        // session. Tests that switch the pairing service off have to call open themselves, because
        // no session is made there and the check on qr would fail.
        open(size);
        settle(Millis(10));
        QVERIFY(backend->qr);
    }
    // Also checks that the focus arrived, so a test fails here if the key is not on the screen,
    // and not later at a puzzling key press.
    void focus(const QString& key) {
        focusByKey(key);
        pump();
        QCOMPARE(focusedKey(), key);
    }
    void typeInto(const QString& key, const QString& text) { QVERIFY(kvio::test::typeInto(key, text)); }
    // Counts the dialogs among the navigator's routes, so a dialog covered by another one would be
    // counted too.
    int dialogCount() const {
        int n = 0;
        for (auto* r : ui.navigator->routes()) {
            n += r->kind() == RouteKind::dialog ? 1 : 0;
        }
        return n;
    }

private slots:
    void initTestCase() {
        installInputModeTracker();
        // Written once for the whole run; unlike the language, init does not set it again.
        setSetting(QStringLiteral("reduce_motion"), true);
    }
    void init() {
        // Focus keys and the toast are global, and leftovers of the last test could satisfy a
        // check in this one.
        FocusRegistry::instance().resetForTests();
        hideToast();
        // Tests that switch to French leave the setting behind, and other tests compare with fixed
        // English pieces such as "3 min".
        setSetting(QStringLiteral("ui_language"), QStringLiteral("en"));
        InputModeTracker::instance().setKeyboardNavigation(true);
        // Has to be in place before a test opens the window, so that the screen's waits run on the
        // fake time from the start.
        clock = std::make_unique<ScopedFakeClock>();
        backend = std::make_shared<FakeSignInBackend>();
        // The default device has an address. Tests for a missing one reset the identity before
        // they open the screen.
        backend->identity = DeviceIdentity{.virtualMac = QStringLiteral("02:1A:7C:44:9E:03")};
        ui.homeBuilds = 0;
        ui.opened.clear();
    }
    void cleanup() {
        // Ends sign-ins and activations a test left on hold. The pump after it lets them finish
        // while the screen, the backend and the clock still exist.
        if (backend) {
            backend->releaseAll();
        }
        pump();
        // The window closes before the backend and the clock are released, since the screen uses
        // both.
        ui.close();
        pump();
        hideToast();
        backend.reset();
        clock.reset();
        pump();
    }

    // The rows stand on both sides of each limit. A height below 500 is short whatever the width.
    // Otherwise wide needs a shortest side of at least 520 and a width of at least 900, and the
    // rest is compact: 1920 x 500 is compact because of its height, 899 x 700 because of its
    // width.
    void layoutFollowsTheWindowSize_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("layout");
        const int wide = int(SignInLayout::wide), compact = int(SignInLayout::compact),
                  shrt = int(SignInLayout::short_);
        QTest::newRow("height 499") << QSize(1200, 499) << shrt;
        QTest::newRow("height 500") << QSize(1920, 500) << compact;
        QTest::newRow("height 499 wide") << QSize(1920, 499) << shrt;
        QTest::newRow("1200 x 480") << QSize(1200, 480) << shrt;
        QTest::newRow("shortest side 519") << QSize(1000, 519) << compact;
        QTest::newRow("shortest side 520") << QSize(1000, 520) << wide;
        QTest::newRow("width 899") << QSize(899, 700) << compact;
        QTest::newRow("width 900") << QSize(900, 700) << wide;
        QTest::newRow("880 x 700") << QSize(880, 700) << compact;
    }
    void layoutFollowsTheWindowSize() {
        QFETCH(QSize, size);
        QFETCH(int, layout);
        // The rule is checked twice, first as a plain function of the size and then on the opened
        // screen, so a screen that measures itself differently is noticed.
        QCOMPARE(int(signInLayoutFor(QSizeF(size))), layout);
        openWithoutLine(size);
        QCOMPARE(int(screen()->layoutKind()), layout);
        // Only the wide and compact layouts carry the action row; the short one has a top bar.
        QCOMPARE(screen()->actionRow() != nullptr, layout != int(SignInLayout::short_));
        QVERIFY(FocusRegistry::instance().hasFocusKey(QStringLiteral("btn_help")));
    }

    void aUsableLineWithinThreeSecondsLeavesWithoutPairing() {
        backend->usableLine = true;
        // 2500 ms is inside the three seconds the screen waits before it starts pairing, so the QR
        // session must never be made.
        backend->restoreDelay = Millis(2500);
        open();
        settle(Millis(2500));
        QCOMPARE(ui.homeBuilds, 1);
        QCOMPARE(backend->qrSessionsMade, 0);
        // Home is the only route left: the sign-in screen was replaced and not kept underneath.
        QCOMPARE(ui.navigator->routes().size(), 1);
        QCOMPARE(ui.navigator->topRoute()->name(), QStringLiteral("/home"));
    }

    void aLateUsableLineStillLeavesAndPausesPairing() {
        backend->usableLine = true;
        backend->restoreDelay = Millis(5000);
        open();
        // At 3000 ms the check is still out, so pairing starts next to it. The check is not
        // dropped, though: 2000 ms later its 5000 ms are over and the line it found still leads to
        // the main screen.
        settle(Millis(3000));
        QCOMPARE(ui.homeBuilds, 0);
        QCOMPARE(backend->qrSessionsMade, 1);
        QCOMPARE(backend->qrCounts->starts, 1);
        settle(Millis(2000));
        QCOMPARE(ui.homeBuilds, 1);
        QVERIFY(backend->qrCounts->pauses >= 1);
        // The session is gone with its screen by now. Its counts are kept apart from it in
        // qrCounts, so they can still be read.
        QVERIFY(backend->qrCounts->disposed);
    }

    void withoutALineThePairingStartsOnce() {
        openWithoutLine();
        // A whole minute passes, so a timer that started pairing or the line check again would
        // show up in the counts.
        settle(Millis(60000));
        QCOMPARE(backend->qrSessionsMade, 1);
        QCOMPARE(ui.homeBuilds, 0);
        QCOMPARE(backend->restoreCalls, 1);
    }

    void blankOrPaddedCredentials_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("sentPassword");
        QTest::newRow("password of spaces") << "amy"
                                            << "   " << false << "";
        // Both fields count as blank when nothing but spaces is in them. When there is more, the
        // outer spaces are removed from both: " amy " and " pw" go out as "amy" and "pw".
        QTest::newRow("blank user") << " "
                                    << "pw" << false << "";
        QTest::newRow("leading space") << " amy "
                                       << " pw" << true << "pw";
    }
    void blankOrPaddedCredentials() {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, sent);
        QFETCH(QString, sentPassword);
        openWithoutLine();
        typeInto(QStringLiteral("username_field"), user);
        typeInto(QStringLiteral("password_field"), password);
        // The text was last typed into the password field, so Return there submits the form
        // without going to the button.
        click(Qt::Key_Return);
        settle(Millis(0));
        QCOMPARE(backend->signIns.size(), sent ? 1 : 0);
        if (sent) {
            QCOMPARE(backend->signIns.first(), qMakePair(QStringLiteral("amy"), sentPassword));
            // The fake's standard answer is this error, so the text shows that the request went
            // through. A form stopped earlier shows login.err_empty instead.
            QCOMPARE(signInStatusText(screen()), translate(u"login.err_invalid"));
        } else {
            QCOMPARE(signInStatusText(screen()), translate(u"login.err_empty"));
        }
    }

    void busyBlocksASecondSubmit() {
        // Keeps the backend's sign-in unfinished until releaseAll, so the screen stays busy for as
        // long as the test needs.
        backend->holdSignIn = makeAsyncState<void>();
        backend->stagesToReport = {SignInStage::device};
        openWithoutLine();
        typeInto(QStringLiteral("username_field"), QStringLiteral("amy"));
        typeInto(QStringLiteral("password_field"), QStringLiteral("pw"));
        click(Qt::Key_Return);
        settle(Millis(0));
        QVERIFY(screen()->state()->busy());
        // The field's done and the button both start nothing while busy.
        auto* input = formField(QStringLiteral("password_field"));
        QVERIFY(input);
        // Focus is set directly on the input, so that Return is the field's own "done". The button
        // is tried separately after it.
        input->setFocus();
        click(Qt::Key_Return);
        focus(QStringLiteral("login_button"));
        click(Qt::Key_Return);
        settle(Millis(0));
        QCOMPARE(backend->signIns.size(), 1);
        QVERIFY(screen()->findChild<QLabel*>() != nullptr);
        backend->releaseAll();
        settle(Millis(0));
        QVERIFY(!screen()->state()->busy());
        QCOMPARE(signInStatusText(screen()), translate(u"login.err_invalid"));
    }

    // "fails" is a backend call that breaks off without a message, for which the screen has to
    // bring its own text, login.err_failed. "ok" leaves for the main screen.
    void signInOutcomes_data() {
        QTest::addColumn<bool>("fails");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("homes");
        QTest::newRow("fails") << true << false << translate(u"login.err_failed") << 0;
        QTest::newRow("ok") << false << true << QString() << 1;
    }
    void signInOutcomes() {
        QFETCH(bool, fails);
        QFETCH(bool, ok);
        QFETCH(QString, status);
        QFETCH(int, homes);
        backend->signInFails = fails;
        backend->signInAnswer = SignInMessage{.ok = ok};
        openWithoutLine();
        typeInto(QStringLiteral("username_field"), QStringLiteral("amy"));
        typeInto(QStringLiteral("password_field"), QStringLiteral("pw"));
        click(Qt::Key_Return);
        settle(Millis(0));
        QCOMPARE(ui.homeBuilds, homes);
        // After a success the sign-in screen has been left, so there is no status text to read.
        if (!homes) {
            QCOMPARE(signInStatusText(screen()), status);
        }
    }

    void aTabSwitchClearsTheStatusAndKeepsTheText() {
        openWithoutLine();
        focus(QStringLiteral("tab_code"));
        click(Qt::Key_Return);
        settle(Millis(0));
        QCOMPARE(screen()->state()->method(), LoginMethod::activationCode);
        // Just the chosen tab's fields exist. The user name field is gone here and not merely
        // hidden, so the code text checked at the end has to be kept outside the field.
        QVERIFY(formField(QStringLiteral("code_field")));
        QVERIFY(!formField(QStringLiteral("username_field")));
        formField(QStringLiteral("code_field"))->setFocus();
        click(Qt::Key_Return);
        settle(Millis(0));
        // Puts a status on the screen first; otherwise the empty status after the switch would
        // prove nothing.
        QCOMPARE(signInStatusText(screen()), translate(u"login.err_code_empty"));
        typeInto(QStringLiteral("code_field"), QStringLiteral("XY12"));
        focus(QStringLiteral("tab_userpass"));
        click(Qt::Key_Return);
        settle(Millis(0));
        QCOMPARE(signInStatusText(screen()), QString());
        focus(QStringLiteral("tab_code"));
        click(Qt::Key_Return);
        settle(Millis(0));
        QCOMPARE(formField(QStringLiteral("code_field"))->text(), QStringLiteral("XY12"));
    }

    void theStatusClearsAfterEightSeconds() {
        openWithoutLine();
        focus(QStringLiteral("login_button"));
        click(Qt::Key_Return);
        settle(Millis(0));
        QCOMPARE(signInStatusText(screen()), translate(u"login.err_empty"));
        // 7999 ms after the message it still stands, and one more millisecond makes the full eight
        // seconds and removes it.
        settle(Millis(7999));
        QCOMPARE(signInStatusText(screen()), translate(u"login.err_empty"));
        settle(Millis(1));
        QCOMPARE(signInStatusText(screen()), QString());
    }

    void theWideFormKeepsTheActionRowInPlaceAcrossTabs() {
        openWithoutLine();
        // Measured in window coordinates, so a shift of any parent between the row and the window
        // counts as well. The two tabs hold different fields, and the row must not move with them.
        const QPoint before = screen()->actionRow()->mapTo(ui.window.get(), QPoint(0, 0));
        focus(QStringLiteral("tab_code"));
        click(Qt::Key_Return);
        settle(Millis(0));
        QCOMPARE(screen()->actionRow()->mapTo(ui.window.get(), QPoint(0, 0)), before);
    }

    void aFailedActivationFocusesTheActivateButton_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("activateFails");
        QTest::addColumn<bool>("openAnswer");
        QTest::addColumn<bool>("openFails");
        QTest::addColumn<int>("shown");
        // Apart from an answer about the code itself, all failures end in this one state: the
        // activation breaking off, the opening breaking off, and the opening answering no.
        const int unavailable = int(ActivationState::temporarilyUnavailable);
        QTest::newRow("invalid code") << int(ActivationState::invalidCode) << false << true << false
                                      << int(ActivationState::invalidCode);
        // The code was accepted, but the playlist did not open. The screen must not leave or show
        // "activated"; it shows the unavailable text.
        QTest::newRow("activated, not opened")
            << int(ActivationState::activated) << false << false << false << unavailable;
        QTest::newRow("activate fails") << int(ActivationState::activated) << true << true << false << unavailable;
        QTest::newRow("opening fails") << int(ActivationState::loginSuccess) << false << true << true << unavailable;
    }
    void aFailedActivationFocusesTheActivateButton() {
        QFETCH(int, answer);
        QFETCH(bool, activateFails);
        QFETCH(bool, openAnswer);
        QFETCH(bool, openFails);
        QFETCH(int, shown);
        backend->activationAnswer =
            ActivationResult{.state = ActivationState(answer), .playlist = OrderedJson::object()};
        backend->activationFails = activateFails;
        backend->openActivatedAnswer = openAnswer;
        backend->openActivatedFails = openFails;
        openWithoutLine();
        focus(QStringLiteral("tab_code"));
        click(Qt::Key_Return);
        settle(Millis(0));
        typeInto(QStringLiteral("code_field"), QStringLiteral(" AB-12 "));
        focus(QStringLiteral("activate_button"));
        click(Qt::Key_Return);
        settle(Millis(0));
        // " AB-12 " goes out without its outer spaces, and exactly once.
        QCOMPARE(backend->codes, QStringList{QStringLiteral("AB-12")});
        QVERIFY(!screen()->state()->busy());
        QCOMPARE(signInStatusText(screen()), backend->activationMessage(ActivationState(shown)));
        // The focus rests on the button after the failure, so another try is a single key press.
        QCOMPARE(focusedKey(), QStringLiteral("activate_button"));
        QCOMPARE(ui.homeBuilds, 0);
    }

    void aRestoreWaitCountsDownInMinutesRoundedUp() {
        backend->callRestoreWaiting = true;
        // Keeps the activation running, because the waiting text exists only for as long as that
        // call does.
        backend->holdActivation = makeAsyncState<void>();
        openWithoutLine();
        // Set after opening, which itself moves the clock by 10 ms. From here 121 s are left,
        // which rounds up to 3 min; after 60 s there are 61 s left, so 2 min; after 60 s more
        // there is 1 s, and below a minute the seconds are shown.
        backend->deadline = appClock().now().addSecs(121);
        focus(QStringLiteral("tab_code"));
        click(Qt::Key_Return);
        settle(Millis(0));
        typeInto(QStringLiteral("code_field"), QStringLiteral("AB-12"));
        click(Qt::Key_Return);
        settle(Millis(0));
        QVERIFY(screen()->state()->restoreWaiting());
        QVERIFY(screen()->state()->restoreWaitText().contains(QStringLiteral("3 min")));
        settle(Millis(60000));
        QVERIFY(screen()->state()->restoreWaitText().contains(QStringLiteral("2 min")));
        settle(Millis(60000));
        QVERIFY(screen()->state()->restoreWaitText().contains(QStringLiteral("1 s")));
        backend->releaseAll();
        settle(Millis(0));
        QVERIFY(!screen()->state()->restoreWaiting());
    }

    void qrPanelViews_data() {
        QTest::addColumn<int>("phase");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("view");
        // Refresh is missing only in the starting and receiving views, where a session is already
        // on its way to a result.
        QTest::addColumn<bool>("refresh");
        QTest::newRow("starting") << int(LoginQrPhase::starting) << QString() << QString() << int(QrPanelView::starting)
                                  << false;
        QTest::newRow("waiting") << int(LoginQrPhase::waiting) << kUrl << QString() << int(QrPanelView::code) << true;
        QTest::newRow("refused address") << int(LoginQrPhase::waiting) << kUrl + QStringLiteral("?x=1") << QString()
                                         << int(QrPanelView::refused) << true;
        QTest::newRow("receiving") << int(LoginQrPhase::receiving) << kUrl << QString() << int(QrPanelView::receiving)
                                   << false;
        QTest::newRow("expired") << int(LoginQrPhase::expired) << kUrl << QString() << int(QrPanelView::expired)
                                 << true;
        QTest::newRow("locked") << int(LoginQrPhase::locked) << kUrl << QString() << int(QrPanelView::locked) << true;
        // The phase unavailable has two views, told apart by the reason: "open_failed" means a
        // delivery arrived but could not be opened, while "unreachable" means the service is out
        // of reach.
        QTest::newRow("open failed") << int(LoginQrPhase::unavailable) << kUrl << "open_failed"
                                     << int(QrPanelView::openFailed) << true;
        QTest::newRow("unreachable") << int(LoginQrPhase::unavailable) << QString() << "unreachable"
                                     << int(QrPanelView::unavailable) << true;
    }
    void qrPanelViews() {
        QFETCH(int, phase);
        QFETCH(QString, url);
        QFETCH(QString, reason);
        QFETCH(int, view);
        QFETCH(bool, refresh);
        openWithoutLine();
        QrPanelState state{.phase = LoginQrPhase(phase)};
        // A ticket is set only for rows with an address, so "starting" and "unreachable" also
        // check that the panel copes without one.
        if (!url.isEmpty()) {
            state.ticket = PairingTicket{.pairingId = QStringLiteral("p"),
                                         .qrUrl = url,
                                         .shortCode = QStringLiteral("K7Q"),
                                         .expiresAt = appClock().now().addSecs(300)};
        }
        if (!reason.isEmpty()) {
            state.reason = reason;
        }
        // Sets the session's state directly, so the panel is checked without going through a
        // pairing.
        backend->qr->setValue(state);
        settle(Millis(0));
        QCOMPARE(int(screen()->qrPanel()->view()), view);
        QCOMPARE(FocusRegistry::instance().hasFocusKey(QStringLiteral("btn_refresh_qr")), refresh);
        // The MAC stands in for "offline" only while the pairing service cannot be reached.
        QCOMPARE(screen()->state()->pairingServiceUnavailable(), phase == int(LoginQrPhase::unavailable));
    }

    // The screen opens with nothing of the card focused; the first arrow or
    // OK starts on the user name field, whatever Qt focused meanwhile.
    void firstKeyStartsOnTheForm_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("storeOnly");
        QTest::newRow("down") << int(Qt::Key_Down) << false;
        QTest::newRow("ok") << int(Qt::Key_Return) << false;
        QTest::newRow("right, store-only") << int(Qt::Key_Right) << true;
    }
    void firstKeyStartsOnTheForm() {
        QFETCH(int, key);
        QFETCH(bool, storeOnly);
        backend->pairingApi = !storeOnly;
        backend->activationService = !storeOnly;
        // openWithoutLine does not fit here: the store-only row makes no QR session, and that
        // helper demands one.
        open(QSize(1280, 720));
        settle(Millis(10));
        QCOMPARE(focusedKey(), QString());
        // The first key is spent on entering the form and does not move any further: Down lands on
        // the user name and not on the password, and Return submits nothing. The next Down moves
        // normally.
        click(Qt::Key(key));
        settle(Millis(0));
        QCOMPARE(QApplication::focusWidget(), formField(QStringLiteral("username_field")));
        click(Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), formField(QStringLiteral("password_field")));
    }

    // Without the service (store-only) the screen offers no QR panel and no
    // activation code tab at all, rather than a placeholder that can never work.
    void withoutTheServiceNoQrPanelAndNoCodeTab() {
        backend->pairingApi = false;
        backend->activationService = false;
        backend->identity.reset();
        backend->restoreDelay = Millis(5);
        open();
        settle(Millis(10));
        // The panel is missing altogether, and no session was made behind it either.
        QCOMPARE(screen()->qrPanel(), nullptr);
        QCOMPARE(backend->qrSessionsMade, 0);
        QVERIFY(!FocusRegistry::instance().hasFocusKey(QStringLiteral("tab_code")));
        // With the code tab gone there is one way to sign in left, so its own tab is dropped as
        // well and the form stands alone.
        QVERIFY(!FocusRegistry::instance().hasFocusKey(QStringLiteral("tab_userpass")));
        QVERIFY(formField(QStringLiteral("username_field")));
        // The MAC card is still there and shows the offline note. In the next test, with device
        // credentials and the identity manager off too, the card is missing.
        QCOMPARE(screen()->macValueLabel()->text(), translate(u"login.mac_offline"));
    }

    // With the service off there is no QR code, no activation code and no
    // MAC, and the subtitle promises none: My playlists holds the focus from
    // the start, help below it, the user name form beside or below them.
    void withTheServiceOffMyPlaylistsComesFirst_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        // Two languages and four sizes make 8 rows. By the limits above, 1920 x 1080 and 960 x 600
        // are wide, 880 x 700 is compact and 1200 x 480 is short, so all three layouts are walked.
        for (const char* language : {"en", "fr"}) {
            for (QSize size : {QSize(1920, 1080), QSize(960, 600), QSize(880, 700), QSize(1200, 480)}) {
                QTest::newRow(qPrintable(QStringLiteral("%1 %2x%3").arg(language).arg(size.width()).arg(size.height())))
                    << QString::fromLatin1(language) << size;
            }
        }
    }
    void withTheServiceOffMyPlaylistsComesFirst() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        setSetting(QStringLiteral("ui_language"), language);
        backend->pairingApi = false;
        backend->activationService = false;
        backend->deviceCredentials = false;
        backend->identityManager = false;
        backend->identity.reset();
        backend->playlists = 1;
        open(size);
        settle(Millis(10));
        QTRY_COMPARE(focusedKey(), QStringLiteral("btn_my_playlists"));
        QVERIFY(formField(QStringLiteral("username_field")));
        QCOMPARE(screen()->macValueLabel(), nullptr);
        QCOMPARE(screen()->qrPanel(), nullptr);
        QStringList texts;
        // Hidden labels are left out, since a text that is present but not shown must not pass for
        // the subtitle.
        for (auto* label : screen()->findChildren<QLabel*>()) {
            if (label->isVisible()) {
                texts << label->text();
            }
        }
        QVERIFY2(texts.contains(translate(u"login.connect_sub_local")), qPrintable(texts.join(" | ")));
        QVERIFY(!texts.contains(translate(u"login.connect_sub")));
        // The picture is written next to the test program, with language and size in its name, so
        // the rows do not overwrite each other.
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/identity-gallery");
        QDir().mkpath(folder);
        QVERIFY(ui.window->grab().save(QStringLiteral("%1/signin-%2-service-off-%3x%4.png")
                                           .arg(folder, language)
                                           .arg(size.width())
                                           .arg(size.height())));
        click(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("btn_help"));
        // On to the form (below in the compact layout, beside in the others) and back.
        const bool stacked = screen()->layoutKind() == SignInLayout::compact;
        click(stacked ? Qt::Key_Down : Qt::Key_Right);
        settle(Millis(0));
        QCOMPARE(QApplication::focusWidget(), formField(QStringLiteral("username_field")));
        focus(QStringLiteral("login_button"));
        // Help was the last button focused on that side, yet Left from the form goes to My
        // playlists and not back to help.
        click(Qt::Key_Left);
        QCOMPARE(focusedKey(), QStringLiteral("btn_my_playlists"));
        click(Qt::Key_Return);
        settle(Millis(0));
        QCOMPARE(ui.opened, QStringList{playlist_routes::kSignInPlaylists});
        // Coming back from the opened page must put the focus on the button that opened it.
        ui.navigator->pop();
        settle(Millis(0));
        QTRY_COMPARE(focusedKey(), QStringLiteral("btn_my_playlists"));
    }

    // The MAC card's value is the large address or "Loading…", and a note in
    // the small body style as soon as the pairing service is out of reach,
    // not only after the next rebuild.
    void macNoteTakesTheSmallStyleAtOnce() {
        // Without an identity the card says it is loading, as long as the pairing service is not
        // known to be out of reach.
        backend->identity.reset();
        openWithoutLine();
        const double large = scaled(screen(), 30);
        QCOMPARE(screen()->macValueLabel()->text(), translate(u"common.loading"));
        QCOMPARE(screen()->macValueLabel()->font().pixelSize(), qRound(large));
        backend->qr->setValue(QrPanelState{.phase = LoginQrPhase::unavailable, .reason = QStringLiteral("unreachable")});
        settle(Millis(0));
        QCOMPARE(screen()->macValueLabel()->text(), translate(u"login.mac_offline"));
        // The note has to be clearly smaller than the address: for a large size of 30 pixels it
        // must stay below 24. Exact sizes are compared for the large style only.
        QVERIFY(screen()->macValueLabel()->font().pixelSize() < large * 0.8);
        QVERIFY(!screen()->macValueLabel()->font().bold());
        // Back to a phase in which the service may answer, so the large style has to return, also
        // without a rebuild.
        backend->qr->setValue(QrPanelState{.phase = LoginQrPhase::starting});
        settle(Millis(0));
        QCOMPARE(screen()->macValueLabel()->font().pixelSize(), qRound(large));
    }

    void expiryTexts_data() {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<bool>("pad");
        // Padding concerns the minutes only: 59 s gives "00:59" or "0:59", while 10 min 5 s reads
        // the same either way.
        QTest::addColumn<QString>("text");
        QTest::newRow("59 s padded") << qint64(59000) << true << "00:59";
        QTest::newRow("59 s plain") << qint64(59000) << false << "0:59";
        QTest::newRow("10 min 5 s padded") << qint64(605000) << true << "10:05";
        // Parts of a second are cut off and not rounded: 605999 ms is 605 s, so 10:05 and not
        // 10:06.
        QTest::newRow("10 min 5 s plain") << qint64(605999) << false << "10:05";
        // A time already past shows zero and never a negative count.
        QTest::newRow("past") << qint64(-5000) << true << "00:00";
    }
    void expiryTexts() {
        QFETCH(qint64, ms);
        QFETCH(bool, pad);
        QFETCH(QString, text);
        QCOMPARE(qrTimeText(Millis(ms), pad), text);
    }

    void theExpiryLineSplitsAtItsTime_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("before");
        QTest::newRow("en") << "en"
                            << "Expires in ";
        QTest::newRow("fr") << "fr"
                            << "Expire dans ";
    }
    void theExpiryLineSplitsAtItsTime() {
        QFETCH(QString, language);
        QFETCH(QString, before);
        setSetting(QStringLiteral("ui_language"), language);
        // The time stands at the end: only the piece before it and the time are drawn.
        QCOMPARE(splitExpiryLine(), qMakePair(before, QString()));
        openWithoutLine();
        // 605000 ms are 10:05. After 546000 ms on the clock 59000 are left, and the panel shows
        // 00:59 with the padded minutes.
        backend->qr->showCode(kUrl, Millis(605000));
        settle(Millis(0));
        QCOMPARE(screen()->qrPanel()->expiryTimeText(), QStringLiteral("10:05"));
        settle(Millis(546000));
        QCOMPARE(screen()->qrPanel()->expiryTimeText(), QStringLiteral("00:59"));
    }

    void refreshPassesThroughStartingAndRefocuses() {
        openWithoutLine();
        backend->qr->showCode(kUrl, Millis(300000));
        settle(Millis(0));
        focus(QStringLiteral("btn_refresh_qr"));
        click(Qt::Key_Return);
        settle(Millis(0));
        // One start comes from opening the screen and the second from the refresh key, so the
        // refresh restarts the existing session.
        QCOMPARE(backend->qrCounts->starts, 2);
        QCOMPARE(screen()->qrPanel()->view(), QrPanelView::starting);
        // The focused button disappears while a new code is fetched. The screen has to remember
        // that it had the focus and give it back when the code arrives.
        QVERIFY(!FocusRegistry::instance().hasFocusKey(QStringLiteral("btn_refresh_qr")));
        backend->qr->showCode(kUrl, Millis(300000));
        settle(Millis(0));
        QCOMPARE(focusedKey(), QStringLiteral("btn_refresh_qr"));
    }

    void downFromRefreshReachesCopyOnlyWithTheMac_data() {
        QTest::addColumn<bool>("mac");
        QTest::addColumn<QString>("after");
        QTest::newRow("mac shown") << true << "btn_copy_mac";
        QTest::newRow("no mac") << false << "btn_refresh_qr";
    }
    void downFromRefreshReachesCopyOnlyWithTheMac() {
        QFETCH(bool, mac);
        QFETCH(QString, after);
        // Without an address there is no copy button, so Down finds nothing below refresh and the
        // focus stays where it was.
        if (!mac) {
            backend->identity.reset();
        }
        openWithoutLine();
        backend->qr->showCode(kUrl, Millis(300000));
        settle(Millis(0));
        focus(QStringLiteral("btn_refresh_qr"));
        click(Qt::Key_Down);
        pump();
        QCOMPARE(focusedKey(), after);
        // Right leads to the form from either button, so the way there does not depend on the
        // address being shown.
        click(Qt::Key_Right);
        pump();
        QCOMPARE(focusedKey(), QStringLiteral("username_field"));
    }

    void aDeliveredPlaylistOfANewDeviceToastsAndLeaves() {
        // This answer means that the device had nothing to restore, and the screen then shows the
        // "new device" toast along with the delivery.
        backend->restoreState = RecoveryState::notFound;
        openWithoutLine();
        backend->qr->showCode(kUrl, Millis(300000));
        settle(Millis(0));
        // deliver plays the part of the pairing service handing over a playlist. Its result is
        // what the screen reports back, true once the playlist has been opened.
        const bool ok = await(backend->qr->deliver(QStringLiteral("srv-9")));
        QVERIFY(ok);
        settle(Millis(0));
        QCOMPARE(backend->pairedOpens, QList<std::optional<QString>>{QStringLiteral("srv-9")});
        QVERIFY(currentToast());
        QCOMPARE(currentToast()->request().text, translate(u"login.qr_new_device"));
        QCOMPARE(ui.homeBuilds, 1);
    }

    void aDeliveryThatDoesNotOpenStaysWithARefresh() {
        backend->openPairedAnswer = false;
        openWithoutLine();
        backend->qr->showCode(kUrl, Millis(300000));
        // A delivery may come without a playlist id. The screen's false goes back through deliver,
        // and the panel turns to its openFailed view, which qrPanelViews shows with a refresh
        // button.
        QVERIFY(!await(backend->qr->deliver(std::nullopt)));
        settle(Millis(0));
        QCOMPARE(screen()->qrPanel()->view(), QrPanelView::openFailed);
        QCOMPARE(ui.homeBuilds, 0);
    }

    void actionRowNeighbours_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("restore");
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("to");
        const QSize wide(1920, 1080), compact(880, 700);
        // A key that points to nothing leaves the focus where it is: without a restore button
        // there is nothing below the action row.
        QTest::newRow("wide help down, no restore") << wide << false << "btn_help" << int(Qt::Key_Down) << "btn_help";
        QTest::newRow("wide playlists down, no restore")
            << wide << false << "btn_my_playlists" << int(Qt::Key_Down) << "btn_my_playlists";
        // The wide row starts with help and the compact one with My playlists, as the two Right
        // rows show. That is why Down from the login button and Up from the restore button reach a
        // different button in each layout.
        QTest::newRow("wide help right") << wide << false << "btn_help" << int(Qt::Key_Right) << "btn_my_playlists";
        QTest::newRow("wide help up") << wide << false << "btn_help" << int(Qt::Key_Up) << "login_button";
        QTest::newRow("wide help down, restore")
            << wide << true << "btn_help" << int(Qt::Key_Down) << "btn_restore_device";
        QTest::newRow("wide restore up") << wide << true << "btn_restore_device" << int(Qt::Key_Up) << "btn_help";
        QTest::newRow("compact restore up")
            << compact << true << "btn_restore_device" << int(Qt::Key_Up) << "btn_my_playlists";
        QTest::newRow("compact playlists right")
            << compact << false << "btn_my_playlists" << int(Qt::Key_Right) << "btn_help";
        QTest::newRow("compact help down, no restore")
            << compact << false << "btn_help" << int(Qt::Key_Down) << "btn_help";
        QTest::newRow("wide login down") << wide << false << "login_button" << int(Qt::Key_Down) << "btn_help";
        QTest::newRow("compact login down")
            << compact << false << "login_button" << int(Qt::Key_Down) << "btn_my_playlists";
    }
    void actionRowNeighbours() {
        QFETCH(QSize, size);
        QFETCH(bool, restore);
        QFETCH(QString, from);
        QFETCH(int, key);
        QFETCH(QString, to);
        // A pending offer is what brings up the restore button. It is set before opening, since
        // the check right after it expects the button to be there.
        backend->offerPending = restore;
        openWithoutLine(size);
        QCOMPARE(FocusRegistry::instance().hasFocusKey(QStringLiteral("btn_restore_device")), restore);
        focus(from);
        click(Qt::Key(key));
        pump();
        QCOMPARE(focusedKey(), to);
    }

    void restoreUpReturnsToTheLastFocusedButton() {
        backend->offerPending = true;
        openWithoutLine();
        // This visit is what counts. In the table above, Up from restore goes to help in the wide
        // layout when no button of the row was focused before; here it returns to the one used
        // last.
        focus(QStringLiteral("btn_my_playlists"));
        focus(QStringLiteral("btn_restore_device"));
        click(Qt::Key_Up);
        pump();
        QCOMPARE(focusedKey(), QStringLiteral("btn_my_playlists"));
    }

    void theMacCopiesToTheClipboard() {
        openWithoutLine();
        QCOMPARE(screen()->macValueLabel()->text(), QStringLiteral("02:1A:7C:44:9E:03"));
        // Opening the screen asks the backend for the identity exactly once.
        QCOMPARE(backend->identityRefreshes, 1);
        // Emptied first, so the address found below can only come from this key press.
        QGuiApplication::clipboard()->clear();
        focus(QStringLiteral("btn_copy_mac"));
        click(Qt::Key_Return);
        settle(Millis(0));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("02:1A:7C:44:9E:03"));
        QVERIFY(currentToast());
        QCOMPARE(currentToast()->request().text, translate(u"common.copied"));
    }

    void anIdentityIssueHidesTheMacAndOffersTheFix() {
        // The card shows the title of the problem instead of an address, so there is nothing to
        // copy and no copy button. The restore button appears although no offer is pending.
        backend->phase = IdentityPhase::rejected;
        openWithoutLine();
        QCOMPARE(screen()->macValueLabel()->text(), translate(u"identity.moved_title"));
        QVERIFY(!FocusRegistry::instance().hasFocusKey(QStringLiteral("btn_copy_mac")));
        focus(QStringLiteral("btn_restore_device"));
        click(Qt::Key_Return);
        settle(Millis(0));
        QCOMPARE(ui.opened, QStringList{QStringLiteral("/device")});
        // Another page on top pauses pairing once, and coming back resumes the same session
        // instead of making a new one.
        QCOMPARE(backend->qrCounts->pauses, 1);
        ui.navigator->pop();
        settle(Millis(0));
        QCOMPARE(backend->qrCounts->resumes, 1);
        QCOMPARE(focusedKey(), QStringLiteral("btn_restore_device"));
    }

    void reclaimToastsOnce() {
        openWithoutLine();
        backend->setRecovery(RecoveryState::waitingConsent);
        QVERIFY(currentToast());
        QCOMPARE(currentToast()->request().text, translate(u"reclaim.waiting"));
        // Removes the first toast, so the check after the second signal can only find a new one.
        hideToast();
        backend->setRecovery(RecoveryState::waitingConsent);
        QVERIFY(!currentToast());
    }

    void aRecoveryWhileHelpIsOpenIsNeverAnnounced() {
        openWithoutLine();
        focus(QStringLiteral("btn_help"));
        click(Qt::Key_Return);
        settle(Millis(0));
        QCOMPARE(ui.opened, QStringList{QStringLiteral("/help")});
        // The recovery arrives while another page is on top, so the screen must not show a toast.
        // It must not catch up on it after the return either, which the second check covers.
        backend->setRecovery(RecoveryState::recovered, QStringLiteral("02:00:00:00:00:01"));
        QVERIFY(!currentToast());
        ui.navigator->pop();
        settle(Millis(0));
        QVERIFY(!currentToast());
        QCOMPARE(ui.homeBuilds, 0);
    }

    void aRecoveredIdentityToastsAndTriesTheLine() {
        openWithoutLine();
        // Set after opening, so the start check has already ended without a line. The recovery has
        // to trigger a new check for the main screen to be reached.
        backend->usableLine = true;
        backend->setRecovery(RecoveryState::recovered, QStringLiteral("02:00:00:00:00:01"));
        QVERIFY(currentToast());
        QCOMPARE(currentToast()->request().text,
                 translate(u"reclaim.recovered", {{QStringLiteral("mac"), QStringLiteral("02:00:00:00:00:01")}}));
        settle(Millis(0));
        QCOMPARE(ui.homeBuilds, 1);
    }

    void returningFromMyPlaylistsWithAUsableLineLeaves() {
        backend->playlists = 2;
        openWithoutLine();
        focus(QStringLiteral("btn_my_playlists"));
        click(Qt::Key_Return);
        settle(Millis(0));
        QCOMPARE(ui.opened, QStringList{playlist_routes::kSignInPlaylists});
        backend->usableLine = true;
        // A count different from the 2 before the visit stands for a playlist added on the opened
        // page. Together with the usable line it makes the return lead to the main screen.
        backend->playlists = 3;
        ui.navigator->pop();
        settle(Millis(0));
        QCOMPARE(ui.homeBuilds, 1);
    }

    void anInboxDeliveryLeavesForTheMainScreenOnce() {
        PlaylistWorld world;
        PlaylistSyncService* sync = world.sync.get();
        // Uses the real inbox with a playlist world of its own. The wait handed to it returns at
        // once, so its pauses cost no time and do not depend on the fake clock.
        DeliveryInbox inbox(
            world.client.get(), [sync](QString id) { return sync->syncAndFindPlaylist(id); },
            [](Millis) -> QCoro::Task<> { co_return; });
        // The backend holds a plain pointer to a local object, so it must be cleared before this
        // function ends.
        backend->inbox = &inbox;
        const QJsonObject record{{"id", "srv-d"},
                                 {"credentials", FakePlaylistService::xtreamCredentials("http://sent.test", "amy")},
                                 {"source", "reseller"},
                                 {"subscription", QJsonObject{{"linked", false}}}};
        const QJsonObject second{{"id", "srv-e"},
                                 {"credentials", FakePlaylistService::xtreamCredentials("http://sent.test", "bob")},
                                 {"source", "reseller"},
                                 {"subscription", QJsonObject{{"linked", false}}}};
        // Two deliveries wait at the same time. The first in the list has to be opened, and the
        // main screen must be built once and not once for each of them.
        world.remote.deliveries = {{"d1", record, {}, {}}, {"d2", second, {}, {}}};
        openWithoutLine();
        await(inbox.pollInboxOnce());
        // Each settle runs what is due at the moment; the way from the inbox over the sync to the
        // opened screen takes several such steps.
        for (int i = 0; i < 5; ++i) {
            settle(Millis(0));
        }
        QVERIFY(!backend->pairedOpens.isEmpty());
        QCOMPARE(backend->pairedOpens.first(), std::optional<QString>(QStringLiteral("srv-d")));
        QCOMPARE(ui.homeBuilds, 1);
        // The window and its screen go first, while the inbox they use still exists; only then is
        // the backend's pointer cleared.
        ui.window.reset();
        pump();
        backend->inbox = nullptr;
        await(world.sync->pushActivePlaylistChoice());
    }

    void aLineMadeActiveElsewhereLeadsToTheMainScreen() {
        openWithoutLine();
        backend->usableLine = true;
        // Sent twice before any work can run, so the second signal meets a screen that is already
        // leaving and must not build home again.
        emit backend->activeLineChanged();
        emit backend->activeLineChanged();
        settle(Millis(0));
        QCOMPARE(ui.homeBuilds, 1);
    }

    void onlyHidingOrPausingTheAppPausesPairing_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("pauses");
        // A window that only lost the focus can still show its code to a phone, so pairing goes
        // on.
        QTest::newRow("inactive (focus lost)") << int(AppLifecycleState::inactive) << 0;
        QTest::newRow("hidden") << int(AppLifecycleState::hidden) << 1;
        QTest::newRow("paused") << int(AppLifecycleState::paused) << 1;
    }
    void onlyHidingOrPausingTheAppPausesPairing() {
        QFETCH(int, state);
        QFETCH(int, pauses);
        openWithoutLine();
        AppLifecycle::instance().setState(AppLifecycleState(state));
        QCOMPARE(backend->qrCounts->pauses, pauses);
        // Also puts the shared lifecycle back for the tests that follow. Coming back resumes the
        // session once in all rows, even after inactive, where nothing was paused.
        AppLifecycle::instance().setState(AppLifecycleState::resumed);
        QCOMPARE(backend->qrCounts->resumes, 1);
    }

    void backDuringTheExitDialogGivesOneDialog() {
        openWithoutLine();
        focus(QStringLiteral("btn_help"));
        click(Qt::Key_Escape);
        settle(Millis(0));
        QCOMPARE(currentModalId(), std::optional<QString>(QStringLiteral("exit")));
        QCOMPARE(dialogCount(), 1);
        // The exit dialog opens with the focus on cancel, so a hasty OK does not close the app.
        QCOMPARE(focusedKey(), QStringLiteral("exit_cancel"));
        // Asks for the exit again while the dialog is still up. The screen is reached through
        // screenBelow, because the dialog is now the top route.
        screenBelow()->state()->confirmSignInExit();
        click(Qt::Key_Escape);
        settle(Millis(0));
        // One dialog may still be among the routes while it closes, so up to one is accepted here.
        // After the second below there must be none, and nothing may wait in the modal queue.
        QVERIFY(dialogCount() <= 1);
        QVERIFY(pendingModalIds().isEmpty());
        // The sign-in page itself never pops.
        QVERIFY(screenBelow());
        settle(Millis(1000));
        QCOMPARE(dialogCount(), 0);
    }

    void closingWhileSigningInChangesNothing() {
        backend->holdSignIn = makeAsyncState<void>();
        openWithoutLine();
        typeInto(QStringLiteral("username_field"), QStringLiteral("amy"));
        typeInto(QStringLiteral("password_field"), QStringLiteral("pw"));
        click(Qt::Key_Return);
        settle(Millis(0));
        ui.navigator->setRouteBuilder(QStringLiteral("/other"), [] { return new QWidget(); });
        // Removes the sign-in screen while its request is still held. The answer that comes
        // afterwards is a success, which on a living screen would lead to home.
        ui.navigator->pushNamedAndRemoveAll(QStringLiteral("/other"));
        settle(Millis(0));
        QVERIFY(backend->qrCounts->disposed);
        backend->signInAnswer = SignInMessage{.ok = true};
        backend->releaseAll();
        // Ten seconds give any timer or continuation left over from the closed screen the time to
        // act.
        settle(Millis(10000));
        QCOMPARE(ui.homeBuilds, 0);
    }

    void screenshots_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("name");
        // Two languages and four sizes make 8 pictures. The two wide rows share the name "wide",
        // and the size in the file name keeps them apart.
        for (const char* language : {"en", "fr"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1 wide").arg(QLatin1String(language))))
                << QString::fromLatin1(language) << QSize(1920, 1080) << "wide";
            QTest::newRow(qPrintable(QStringLiteral("%1 wide small").arg(QLatin1String(language))))
                << QString::fromLatin1(language) << QSize(1280, 720) << "wide";
            QTest::newRow(qPrintable(QStringLiteral("%1 compact").arg(QLatin1String(language))))
                << QString::fromLatin1(language) << QSize(880, 700) << "compact";
            QTest::newRow(qPrintable(QStringLiteral("%1 short").arg(QLatin1String(language))))
                << QString::fromLatin1(language) << QSize(1200, 480) << "short";
        }
    }
    void screenshots() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        QFETCH(QString, name);
        // The picture is read back with this tool, so without it the test is skipped before
        // anything is opened or written.
        if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty()) {
            QSKIP("zbarimg (zbar-tools) is not installed");
        }
        setSetting(QStringLiteral("ui_language"), language);
        backend->playlists = 2;
        openWithoutLine(size);
        backend->qr->showCode(kUrl, Millis(599000));
        settle(Millis(0));
        // Puts the focus on the same field in all rows, so the pictures differ by language and
        // size alone.
        focus(QStringLiteral("username_field"));
        settle(Millis(0));
        QCOMPARE(screen()->qrPanel()->view(), QrPanelView::code);
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/identity-gallery");
        QDir().mkpath(folder);
        const QString path = QStringLiteral("%1/signin-%2-%3-%4x%5.png")
                                 .arg(folder, language, name)
                                 .arg(size.width())
                                 .arg(size.height());
        const QImage shot = ui.window->grab().toImage();
        QVERIFY(shot.save(path));
        // Reads the code from the saved file rather than from the panel's state. That proves that
        // the code as drawn at this size can be scanned and carries the exact address.
        QCOMPARE(decodeQrFile(path), kUrl);
    }
};

// As in other Qt tests kept in a .cpp, the .moc include below supplies the class's meta-object
// code; linking fails without it.
KVIO_WIDGET_TEST_MAIN(SignInScreenTest)

#include "test_signin_screen.moc"
