/*
 * Runs two sessions one after the other behind hooks that wireProcess installs a single time per
 * test, and checks whom the hooks reach. The link between them is m_current: makeSession points it
 * at the newest session, and the function given to the wiring reads it on every call. A test
 * therefore wires first, makes and starts a session, checks it with verifyHooksReach, keeps a copy
 * of its line services, destroys it, clears m_current and passes the copy to verifyHooksLeft. The
 * guard and the resolver singleton outlast the sessions, so init and cleanup reset the singleton's
 * pointers around the test's own objects.
 */
#include "lines/delivery_inbox.h"
#include "lines/line_services.h"
#include "lines/line_session.h"
#include "lines/playlist_records.h"
#include "lines/playlist_screen_services.h"
#include "lines/playlist_store.h"
#include "lines/playlists_screen.h"
#include "lines/playlists_screen_state.h"
#include "net/origin_guard.h"
#include "player/stream_origin_resolver.h"
#include "session/process_wiring.h"
#include "session/service_session.h"
#include "support/fake_clock.h"
#include "support/fake_network_core.h"
#include "support/fake_provider.h"
#include "support/memory_secure_storage.h"
#include "support/service_session_world.h"
#include "support/test_env.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/platform_services.h"
#include "ui_kit/poster_image.h"

#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// Empties the process-wide hooks one by one, since the resolver, the platform services and the
// poster source outlive a test. Without this a later test would start with hooks pointing at
// objects of an earlier one.
void unwire() {
    StreamOriginResolver::instance().setOriginGuard(nullptr);
    StreamOriginResolver::instance().setActiveLineSource({});
    setPlatformServices({});
    setPosterImageSource(nullptr);
}

} // namespace

// The program's wiring is made once for the process while its sessions come
// and go: each session in turn is made, started and torn down, and no hook
// still reaches one that went.
class WiringTwiceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScopedFakeClock> m_clock;
    std::unique_ptr<ServiceSessionWorld> m_world;
    std::unique_ptr<FakeNetworkCore> m_core;
    // Built on m_core's raw pointer and handed out as a raw pointer itself, so it must go after
    // the hooks are cleared and before the core.
    std::unique_ptr<OriginGuard> m_guard;
    // The session the process's hooks reach, as the program's one session is.
    ServiceSession* m_current = nullptr;

    // The session goes in as a function and not as a reference, so one call serves both sessions:
    // after m_current moves from the first to the second, the same hook answers with the second.
    // The function dereferences m_current without a check, so a hook that calls it needs a current
    // session.
    void wire() {
        ProcessParts parts;
        parts.originGuard = m_guard.get();
        parts.session = [this]() -> ServiceSession& { return *m_current; };
        wireProcess(parts);
    }

    // Makes the new session current before it is started, so hooks that run during the start
    // already find it. The caller owns the result and must clear m_current after destroying it.
    // The storage is passed by address and has to outlive the session.
    std::unique_ptr<ServiceSession> makeSession(MemorySecureStorage& storage, bool managed) {
        ServiceSessionEnvironment env = m_world->environment(&storage, **m_clock, managed);
        env.originGuard = m_guard.get();
        auto session = createServiceSession(std::move(env));
        m_current = session.get();
        return session;
    }

    // Everything the process's hooks reach belongs to the session now current.
    void verifyHooksReach(ServiceSession& session, const QString& user) {
        requireSecurityHooks(&session);
        const LineServices& lines = session.activeLineSession()->services();
        QCOMPARE(lines.originGuard(), m_guard.get());
        QCOMPARE(lines.store.data(), session.playlistStore());
        // The start function must be set exactly when the session has a playlist sync, which lets
        // the same check serve managed and store-only sessions.
        QCOMPARE(static_cast<bool>(lines.startPlaylistSync), session.playlistSync() != nullptr);

        const PlaylistScreenServices screens = playlistScreenServicesOf(*m_current);
        QCOMPARE(screens.lines.originGuard(), m_guard.get());
        QCOMPARE(screens.lines.store.data(), session.playlistStore());
        QCOMPARE(screens.store.data(), session.playlistStore());
        QCOMPARE(screens.sync.data(), session.playlistSync());
        QVERIFY(screens.lastPlaylistSync);
        QCOMPARE(screens.lastPlaylistSync.data(), session.lastSyncStatus());
        // The screens see the result this session publishes.
        PlaylistSyncResult result;
        // The services were fetched before the result is published, so reading 3 back shows that
        // they share the session's live status object and hold no earlier snapshot.
        result.created = 3;
        session.publishSyncResult(result);
        QVERIFY(screens.lastPlaylistSync->value());
        QCOMPARE(screens.lastPlaylistSync->value()->created, 3);

        // The streams play on this session's line: an address carrying its
        // credentials moves onto its server.
        const QString server = QStringLiteral("http://%1.test").arg(user);
        LineSession* line = session.activeLineSession();
        line->fillLineSession(server, {server}, user, QStringLiteral("pw"), QDateTime::currentDateTime(), std::nullopt);
        line->signedIn = true;
        const QString moved = StreamOriginResolver::instance().rebaseOntoPreferredOrigin(
            QStringLiteral("http://old.example/live/%1/pw/9.ts").arg(user));
        QCOMPARE(moved.section(QLatin1Char('/'), 0, 2), server);

        if (session.isManaged()) {
            DeliveryInbox* inbox = session.deliveryInbox();
            QVERIFY(inbox);
            QVERIFY(inbox->playlistsScreenOpener());
        }
    }

    // What the session pointed at went with it; the process's own parts stay.
    // kept: the services a line of the session holds, which outlive it.
    void verifyHooksLeft(const LineServices& kept) {
        // Expects a session to be gone already and m_current to be null. The copied services must
        // notice the loss by themselves: their store pointer reads as empty, while the guard,
        // owned by the test, is still the same one.
        QVERIFY(!kept.store);
        if (kept.startPlaylistSync) {
            // Reaches nothing once its session went.
            kept.startPlaylistSync();
        }
        QCOMPARE(kept.originGuard(), m_guard.get());
        QVERIFY(StreamOriginResolver::instance().originGuard() == m_guard.get());
        QVERIFY(!isMakerLoginServerHost(QStringLiteral("maker.test")));
    }

private slots:
    void init() {
        startFreshLineRun();
        unwire();
        m_clock = std::make_unique<ScopedFakeClock>();
        m_world = std::make_unique<ServiceSessionWorld>();
        m_core = std::make_unique<FakeNetworkCore>();
        // Gives the guard an address for second.test, the host that the last check of the
        // two-session test asks about.
        m_core->table.insert(QStringLiteral("second.test"), {QHostAddress(QStringLiteral("5.6.7.8"))});
        m_guard = std::make_unique<OriginGuard>(m_core.get());
    }
    void cleanup() {
        // The hooks are cleared first because they hold the guard's raw pointer; then the guard
        // goes before the core it was built on.
        unwire();
        m_guard.reset();
        m_core.reset();
        m_world.reset();
        m_clock.reset();
        startFreshLineRun();
    }

    void twoSessionsInTurnEachOwnTheHooks_data() {
        QTest::addColumn<bool>("firstManaged");
        QTest::addColumn<bool>("secondManaged");
        QTest::newRow("service, then service") << true << true;
        QTest::newRow("store only, then service") << false << true;
        QTest::newRow("service, then store only") << true << false;
    }
    void twoSessionsInTurnEachOwnTheHooks() {
        QFETCH(bool, firstManaged);
        QFETCH(bool, secondManaged);
        wire();
        QPointer<PlaylistSyncStatus> firstStatus;
        LineServices firstLines;
        {
            // Declared before the session so that it is destroyed after it. The second session
            // gets a storage of its own and inherits nothing saved by the first.
            MemorySecureStorage storage;
            auto first = makeSession(storage, firstManaged);
            await(first->startServiceSession());
            verifyHooksReach(*first, QStringLiteral("first"));
            firstStatus = first->lastSyncStatus();
            // Copied while the session lives, because the check after its end needs services that
            // once pointed into it.
            firstLines = first->lineServices();
            first.reset();
            m_current = nullptr;
        }
        // The tracked pointer turning null shows that the status object was destroyed together
        // with its session.
        QVERIFY(!firstStatus);
        verifyHooksLeft(firstLines);

        MemorySecureStorage storage;
        auto second = makeSession(storage, secondManaged);
        await(second->startServiceSession());
        verifyHooksReach(*second, QStringLiteral("second"));
        // The second session's line is the one that signs in and plays.
        const LineServices secondLines = second->lineServices();
        // Awaited while the second session is alive, through the guard that its own line services
        // hand out.
        QVERIFY(await(isLineOriginAllowed(secondLines.originGuard(), QStringLiteral("http://second.test"),
                                          QStringLiteral("login"), 0)));
        second.reset();
        m_current = nullptr;
        verifyHooksLeft(secondLines);
    }

    void eachSessionsInboxOpensThePlaylistsScreen() {
        wire();
        // The second round matters most: its opener must show the new session's store although the
        // hooks were wired before either session existed.
        for (int round = 0; round < 2; ++round) {
            MemorySecureStorage storage;
            auto session = makeSession(storage, true);
            {
                // The inner scope destroys the navigator, and the playlists screen with it, before
                // the session whose store that screen uses.
                AppNavigator navigator;
                navigator.resize(1280, 720);
                wireRoutes(navigator, [this]() -> ServiceSession& { return *m_current; });
                auto* cover = new QWidget();
                navigator.pushRoute(cover, QStringLiteral("/cover"));
                // The task is started and not awaited, and the test polls for the route instead.
                // The handle stays in scope while the opened screen is examined.
                const auto opened = startTask(session->deliveryInbox()->playlistsScreenOpener()(cover));
                QTRY_COMPARE(navigator.topRoute()->name(), QStringLiteral("/playlists"));
                auto* screen = navigator.topRoute()->findChild<PlaylistsScreen*>();
                QVERIFY(screen);
                QCOMPARE(screen->state()->services().store.data(), session->playlistStore());
            }
            // Lets events left over from the navigator's end run while the session still exists.
            flushEvents();
            const LineServices kept = session->lineServices();
            session.reset();
            m_current = nullptr;
            verifyHooksLeft(kept);
        }
    }
};

KVIO_WIDGET_TEST_MAIN(WiringTwiceTest)
#include "test_wiring_twice.moc"
