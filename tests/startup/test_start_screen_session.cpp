/*
 * Checks that the line in the playlist store decides the first route when the hooks come from a
 * real service session. init() sets up fresh fakes, makeSession() builds the session and its
 * hooks, storeActiveLine() fills the store and openRoot() runs the start. That order matters,
 * because the start reads the line as soon as the root is open.
 */
#include "core/settings_store.h"
#include "lines/playlist_records.h"
#include "lines/playlist_store.h"
#include "session/service_session.h"
#include "startup/app_services.h"
#include "startup/start_screen.h"
#include "startup/startup_sequence.h"
#include "startup/startup_services.h"
#include "support/app_session_hooks.h"
#include "support/fake_clock.h"
#include "support/fake_provider.h"
#include "support/memory_secure_storage.h"
#include "support/playlist_world.h"
#include "support/service_session_world.h"
#include "support/start_root.h"
#include "support/test_env.h"
#include "ui_kit/app_root.h"
#include "ui_kit/toast.h"

#include <QTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// The strings are taken by value because the coroutine can suspend after the caller's temporaries
// are gone. The store must outlive the task. Activation needs the localId that the upsert returns.
QCoro::Task<> storeActiveLine(PlaylistStore* store, QString server, QString user, QString password) {
    const Playlist playlist = co_await store->upsertPlaylist(PlaylistWorld::line(server, user, password),
                                                             QStringLiteral("Living room"), PlaylistStore::UpsertOptions{});
    co_await store->setActivePlaylist(playlist.localId);
}

} // namespace

// The start screen with the program's own hooks over a real service session,
// against the fake service and a fake provider on loopback.
class StartScreenSessionTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScopedFakeClock> m_clock;
    // The session's environment comes from this world, so the world has to outlive the session.
    std::unique_ptr<ServiceSessionWorld> m_world;
    std::unique_ptr<FakeProvider> m_provider;
    // Installed as the platform's storage through a plain pointer, so it is uninstalled before it
    // is freed.
    std::unique_ptr<MemorySecureStorage> m_storage;
    std::unique_ptr<ServiceSession> m_session;
    // The program's start-up services over the test's session.
    StartupServices m_services;
    std::unique_ptr<AppRoot> m_root;

    // The guard has to be in the environment before it is moved into the session. m_services works
    // on *m_session, which is why cleanup() empties it first.
    void makeSession(bool managed) {
        ServiceSessionEnvironment env = m_world->environment(nullptr, **m_clock, managed);
        env.originGuard = testLineServices().guard;
        m_session = createServiceSession(std::move(env));
        m_services = testSessionServices(*m_session);
    }
    // Steps the clock by 100 ms up to 200 times, 20 seconds on the fake clock for about one real
    // second. If the start does not finish, it returns "/" and the caller's comparison fails.
    QString openRoot() {
        m_root = std::make_unique<AppRoot>(startRootScreens(m_services));
        m_root->resize(1280, 720);
        m_root->show();
        for (int i = 0; i < 200 && m_root->navigator()->topRoute()->name() == QStringLiteral("/"); ++i) {
            (*m_clock)->advance(Millis(100));
            QTest::qWait(5); // a poll step: the loopback requests run on real time
        }
        return m_root->navigator()->topRoute()->name();
    }

private slots:
    void init() {
        startFreshLineRun();
        SettingsStore::instance().resetForTests();
        m_clock = std::make_unique<ScopedFakeClock>();
        m_world = std::make_unique<ServiceSessionWorld>();
        m_provider = std::make_unique<FakeProvider>();
        // The start screen's line session reads the platform's storage, as in the program.
        m_storage = std::make_unique<MemorySecureStorage>();
        setPlatformSecureStorage(m_storage.get());
    }
    // Takes things down from user to used: root, services, session, then the fakes they talked to.
    // The clock goes last, since the session was built on it.
    void cleanup() {
        m_root.reset();
        hideToast();
        flushEvents();
        m_services = {};
        m_session.reset();
        flushEvents();
        m_provider.reset();
        m_world.reset();
        setPlatformSecureStorage(nullptr);
        m_storage.reset();
        m_clock.reset();
    }

    // "accepted" has an effect only together with a stored line.
    void theStoredLineDecidesTheRoute_data() {
        QTest::addColumn<bool>("managed");
        QTest::addColumn<bool>("storedLine");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("route");
        QTest::newRow("managed, no line") << true << false << true << "/login";
        QTest::newRow("managed, a usable line") << true << true << true << "/home";
        QTest::newRow("managed, a refused line") << true << true << false << "/login";
        QTest::newRow("store-only, a usable line") << false << true << true << "/home";
        QTest::newRow("store-only, no line") << false << false << true << "/login";
    }
    void theStoredLineDecidesTheRoute() {
        QFETCH(bool, managed);
        QFETCH(bool, storedLine);
        QFETCH(bool, accepted);
        QFETCH(QString, route);
        makeSession(managed);
        if (storedLine) {
            // A refused line is stored like a usable one, but the provider has no account for it.
            if (accepted) {
                m_provider->addAccount(QStringLiteral("alice"), QStringLiteral("s3cret"));
            }
            await(storeActiveLine(m_session->playlistStore(), m_provider->origin(0), QStringLiteral("alice"),
                                  QStringLiteral("s3cret")));
        }
        QCOMPARE(openRoot(), route);
        // Holds for the /login rows too: the session starts whatever the line turns out to be.
        QVERIFY(m_session->isStarted());
    }
};

KVIO_WIDGET_TEST_MAIN(StartScreenSessionTest)
#include "test_start_screen_session.moc"
