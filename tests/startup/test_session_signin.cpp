/*
 * Drives the sign-in screen with key events through four ways to get a line: user name and
 * password, a line added by hand, an activation code and a QR pairing. Each test prepares accounts
 * on the fake provider or records on the fake service, opens the screen over a started session,
 * and ends in expectActiveLineAtHome, which checks the stored playlist and the route. Time is a
 * fake clock that the tests move forward themselves, so waits and polls cost no real time. The
 * screen's backend refers to the session, which in turn uses the fakes, so init builds them from
 * the bottom up and cleanup closes the screen first.
 */
#include "core/settings_store.h"
#include "signin/sign_in_flow.h"
#include "lines/playlist_screen_services.h"
#include "lines/playlist_store.h"
#include "lines/playlists_routes.h"
#include "session/service_session.h"
#include "startup/session_signin_backend.h"
#include "support/fake_clock.h"
#include "support/fake_provider.h"
#include "support/fake_signin_routes.h"
#include "support/memory_secure_storage.h"
#include "support/service_session_world.h"
#include "support/signin_screen_window.h"
#include "support/test_env.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/kit_test_helpers.h"
#include "ui_kit/toast.h"
#include "ui_kit/tv_form_field.h"

#include <QTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// The account behind lines that come from the service. serviceLine registers it on the provider,
// and the code and QR tests expect this user name on the active playlist.
const QString kLineUser = QStringLiteral("sent-acct");
const QString kLinePassword = QStringLiteral("sent-pw");

} // namespace

// The sign-in screen over the real service session, against the fake service
// and a fake provider on loopback, driven by key events.
class TestSessionSignIn : public QObject {
    Q_OBJECT

    std::unique_ptr<ScopedFakeClock> m_clock;
    std::unique_ptr<ServiceSessionWorld> m_world;
    std::unique_ptr<FakeSignInRoutes> m_routes;
    std::unique_ptr<FakeProvider> m_provider;
    std::unique_ptr<MemorySecureStorage> m_storage;
    // Works with the storage, the clock and the fakes above, so it is created after them and
    // released before them.
    std::unique_ptr<ServiceSession> m_session;
    SignInScreenWindow ui;

    // A started session whose login server is the fake provider.
    void startSession(bool managed) {
        ServiceSessionEnvironment env = m_world->environment(m_storage.get(), **m_clock, managed);
        env.build.loginServers = m_provider->origin(0);
        env.build.pairingPageOrigin = kTestPairingOrigin;
        env.originGuard = testLineServices().guard;
        m_session = createServiceSession(std::move(env));
        await(m_session->startServiceSession());
        await(awaitStartup(*m_session));
    }
    // Wraps the wait for the startup state in a task, the form in which the tests wait for
    // asynchronous work. It keeps a reference, so the session must live until the wait ends.
    static QCoro::Task<> awaitStartup(ServiceSession& session) { co_await awaitState(session.startupFinished()); }

    // The screen with a backend of its own, once the start check found no line
    // and, with the service, the QR code shows.
    void openScreen(bool managed = true) {
        startSession(managed);
        ServiceSession* session = m_session.get();
        // The backend factory captures a plain pointer to the session. This holds because cleanup
        // closes the screen before it releases the session.
        QVERIFY(ui.open([session] { return std::make_shared<SessionSignInBackend>(*session); }));
        QTRY_VERIFY(ui.screen() && ui.screen()->state()->checkDone());
        if (managed) {
            // A store-only session has no QR state at all, so the wait applies to the managed case
            // alone. Once the phase is waiting, a test can read the ticket.
            QTRY_VERIFY(ui.screen()->state()->qr() &&
                        ui.screen()->state()->qr()->value().phase == LoginQrPhase::waiting);
        }
    }
    void focus(const QString& key) {
        focusByKey(key);
        pump();
        // Confirms that focus really landed, since the key press that follows goes to whatever
        // holds it.
        QCOMPARE(focusedKey(), key);
    }
    // The user's line is the store's active playlist and the screen left for "/home", once.
    void expectActiveLineAtHome(const QString& user) {
        QTRY_COMPARE_WITH_TIMEOUT(ui.homeBuilds, 1, 20000);
        const std::optional<Playlist> active = await(m_session->playlistStore()->loadActivePlaylist());
        QVERIFY(active);
        QCOMPARE(active->username, user);
        // Five more seconds of fake time give a late timer or poll the chance to navigate again. A
        // second arrival would raise homeBuilds to 2.
        for (int i = 0; i < 5; ++i) {
            settle(**m_clock, Millis(1000));
        }
        QCOMPARE(ui.homeBuilds, 1);
        QCOMPARE(ui.navigator->topRoute()->name(), QStringLiteral("/home"));
    }
    // A playlist record of the service account, its line on the fake provider.
    QJsonObject& serviceLine(const QString& id) {
        m_provider->addAccount(kLineUser, kLinePassword);
        return m_world->playlists.addRecord(
            id, FakePlaylistService::xtreamCredentials(m_provider->origin(0), kLineUser, kLinePassword),
            QStringLiteral("Sent line"));
    }

private slots:
    void initTestCase() { installInputModeTracker(); }
    void init() {
        // Process-wide state is reset before the fakes are built, so settings, focus and lines of
        // an earlier test cannot reach this one.
        startFreshLineRun();
        SettingsStore::instance().resetForTests();
        FocusRegistry::instance().resetForTests();
        // The tests move by key presses, so the tracker starts in keyboard mode.
        InputModeTracker::instance().setKeyboardNavigation(true);
        m_clock = std::make_unique<ScopedFakeClock>();
        m_world = std::make_unique<ServiceSessionWorld>();
        // The routes are added to the world's service, so the world has to exist first and cleanup
        // removes it after them.
        m_routes = std::make_unique<FakeSignInRoutes>(m_world->service);
        m_provider = std::make_unique<FakeProvider>();
        m_storage = std::make_unique<MemorySecureStorage>();
        ui.homeBuilds = 0;
    }
    // Takes things down from the top: the screen, then the session, then the fakes and last the
    // clock. The event runs in between let pending work finish while the objects it may refer to
    // still exist.
    void cleanup() {
        pump();
        ui.close();
        pump();
        hideToast();
        flushEvents();
        m_session.reset();
        flushEvents();
        m_provider.reset();
        m_routes.reset();
        m_world.reset();
        m_storage.reset();
        m_clock.reset();
        pump();
    }

    // The same sign-in must work with and without the service, because the login server alone
    // decides on the user name and password.
    void aUserNameAndPasswordOnTheLoginServer_data() {
        QTest::addColumn<bool>("managed");
        QTest::newRow("managed session") << true;
        QTest::newRow("store-only session") << false;
    }
    void aUserNameAndPasswordOnTheLoginServer() {
        QFETCH(bool, managed);
        m_provider->addAccount(QStringLiteral("amy"), QStringLiteral("amy-pw"));
        openScreen(managed);
        if (QTest::currentTestFailed()) {
            return;
        }
        // Without the service the screen goes without pairing, activation, identity and inbox.
        SignInScreenBackend* backend = ui.screen()->state()->backend();
        QCOMPARE(backend->hasPairingApi(), managed);
        QCOMPARE(backend->hasActivationCodeService(), managed);
        QCOMPARE(backend->hasDeviceCredentials(), managed);
        QCOMPARE(backend->hasIdentityManager(), managed);
        QCOMPARE(backend->deliveryInbox() != nullptr, managed);
        QCOMPARE(ui.screen()->state()->qr() != nullptr, managed);
        QVERIFY(typeInto(QStringLiteral("username_field"), QStringLiteral("amy")));
        QVERIFY(typeInto(QStringLiteral("password_field"), QStringLiteral("amy-pw")));
        // Return in the password field submits the form, so no button needs focus.
        click(Qt::Key_Return);
        // No signed configuration names other login servers: the wait for one runs out.
        settle(**m_clock, SignInFlow::kConfigWait);
        expectActiveLineAtHome(QStringLiteral("amy"));
        // Checked on the login server; the service's login was never needed.
        QVERIFY(m_provider->requestCount(0) >= 1);
        // An empty list proves that the password went to the login server only, even in the
        // managed session.
        QVERIFY(m_routes->callsTo(FakeSignInRoutes::kLogin).isEmpty());
    }

    // A person with no line opens "My playlists" from the sign-in page, adds
    // a line by hand, and lands on Home with it active.
    void aLineAddedByHandFromMyPlaylists() {
        m_provider->addAccount(QStringLiteral("hand"), QStringLiteral("hand-pw"));
        openScreen(true);
        if (QTest::currentTestFailed()) {
            return;
        }
        ServiceSession* session = m_session.get();
        // The routes receive a function that reads the store, sync and line services from the
        // running session, so the playlists page writes to the same store that the final check
        // reads.
        installPlaylistsRoutes(*ui.navigator, [session] {
            PlaylistScreenServices services;
            services.store = session->playlistStore();
            services.sync = session->playlistSync();
            services.lines = session->lineServices();
            return services;
        });
        focus(QStringLiteral("btn_my_playlists"));
        click(Qt::Key_Return);
        QTRY_COMPARE(ui.navigator->topRoute()->name(), playlist_routes::kSignInPlaylists);
        QVERIFY(focusByKey(QStringLiteral("btn_pl_add")));
        click(Qt::Key_Return);
        // The form needs a moment to build. The first half of the condition guards the second,
        // since the field may not exist yet when it is first tried.
        QTRY_VERIFY(formFieldNode(QStringLiteral("fld_name")) && formFieldNode(QStringLiteral("fld_name"))->hasFocus());
        QTest::keyClicks(formFieldNode(QStringLiteral("fld_name")), QStringLiteral("By hand"));
        QTest::keyClicks(formFieldNode(QStringLiteral("fld_server")), m_provider->origin(0));
        QTest::keyClicks(formFieldNode(QStringLiteral("fld_user")), QStringLiteral("hand"));
        QTest::keyClicks(formFieldNode(QStringLiteral("fld_pass")), QStringLiteral("hand-pw"));
        // The keys above were sent straight to each field without moving focus, so the last field
        // has to take it before Return can submit the form.
        formFieldNode(QStringLiteral("fld_pass"))->setFocus();
        click(Qt::Key_Return);
        expectActiveLineAtHome(QStringLiteral("hand"));
    }

    void anActivationCode() {
        // The code leads to a record that the service hands over, so the user never types the
        // line's own name and password.
        m_routes->codes.insert(QStringLiteral("KV-2048"), serviceLine(QStringLiteral("srv-7")));
        openScreen();
        if (QTest::currentTestFailed()) {
            return;
        }
        focus(QStringLiteral("tab_code"));
        click(Qt::Key_Return);
        // Lets the switch to the code tab take effect, so the field exists before it is typed
        // into.
        pump();
        // The spaces are deliberate: the check on the request body below expects the code without
        // them.
        QVERIFY(typeInto(QStringLiteral("code_field"), QStringLiteral(" KV-2048 ")));
        focus(QStringLiteral("activate_button"));
        click(Qt::Key_Return);
        expectActiveLineAtHome(kLineUser);
        // One press must lead to exactly one activation request, because a repeated one could use
        // the code twice.
        QCOMPARE(m_routes->bodiesTo(FakeSignInRoutes::kActivate).size(), 1);
        QCOMPARE(m_routes->bodiesTo(FakeSignInRoutes::kActivate).first().value("code").toString(),
                 QStringLiteral("KV-2048"));
    }

    void aPhoneCompletesTheQrPairing() {
        serviceLine(QStringLiteral("srv-9"));
        openScreen();
        if (QTest::currentTestFailed()) {
            return;
        }
        // Can be read without a check because openScreen has already waited for a QR code in the
        // waiting phase.
        const QString pairingId = ui.screen()->state()->qr()->value().ticket->pairingId;
        m_routes->completeSession(pairingId, QStringLiteral("srv-9"));
        // The next poll, after the ticket's interval, finds the session completed.
        settle(**m_clock, Millis(3000));
        expectActiveLineAtHome(kLineUser);
        // The last poll asked for the pairing the phone completed, so the screen did not move on
        // to a new code in between.
        QCOMPARE(m_routes->idsOf(FakeSignInRoutes::kPoll).last(), pairingId);
    }
};

KVIO_WIDGET_TEST_MAIN(TestSessionSignIn)
#include "test_session_signin.moc"
