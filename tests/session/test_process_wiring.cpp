/*
 * Checks the program's process-wide hooks: the security check throws while one is missing, and
 * after wireProcess the session, its lines and the stream resolver work with one origin guard. The
 * tests build sessions with the managed service off, over in-memory storage. The resolver, the
 * platform services and the poster source are shared by the process, so they are cleared before
 * and after a test. Guards and storage are declared before the session that points at them, and so
 * outlive it.
 */
#include "lines/line_services.h"
#include "lines/line_session.h"
#include "net/origin_guard.h"
#include "player/session_playback_line.h"
#include "player/stream_origin_resolver.h"
#include "session/process_wiring.h"
#include "session/service_session.h"
#include "support/fake_clock.h"
#include "support/fake_network_core.h"
#include "support/fake_provider.h"
#include "support/memory_secure_storage.h"
#include "support/test_env.h"
#include "ui_kit/platform_services.h"
#include "ui_kit/poster_image.h"

#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// Remembers the full-screen flag and ignores the other calls; the wiring test needs it only for
// its address.
class RecordingWindow final : public WindowControl {
public:
    void setFullScreen(bool on) override { fullScreen = on; }
    bool isFullScreen() const override { return fullScreen; }
    void maximize() override {}
    void minimize() override {}
    bool fullScreen = false;
};

class NoPosters final : public PosterImageSource {
public:
    void loadImage(const QString&, int, QObject*, std::function<void(QImage)>) override {}
};

// A session without the service over the test's storage and the process's guard.
ServiceSessionEnvironment storeOnly(MemorySecureStorage& storage, OriginGuard& guard) {
    // Storage and guard are borrowed by pointer and must outlive a session made from the result.
    ServiceSessionEnvironment env;
    env.build.managedService = QStringLiteral("off");
    env.secureStorage = &storage;
    env.originGuard = &guard;
    return env;
}

// Empties the hooks that outlive a test. Without this they would still point at the guard, window
// and session of the test before, which were locals.
void unwire() {
    StreamOriginResolver::instance().setOriginGuard(nullptr);
    StreamOriginResolver::instance().setActiveLineSource({});
    setPlatformServices({});
    setPosterImageSource(nullptr);
}

} // namespace

// The program's wiring over a real session: the lines and the streams of the
// active line go through the process's origin guard, and nothing that guards
// is left unset.
class ProcessWiringTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        startFreshLineRun();
        unwire();
    }
    void cleanup() {
        unwire();
        startFreshLineRun();
    }

    void anUnwiredProgramRefusesEveryServer() {
        QVERIFY_THROWS_EXCEPTION(MissingHookError, requireSecurityHooks(nullptr));
        // A session over no guard: its lines reach no server.
        MemorySecureStorage storage;
        ServiceSessionEnvironment env;
        env.build.managedService = QStringLiteral("off");
        env.secureStorage = &storage;
        ServiceSession session(env);
        // A session alone is not enough: this one was given no guard, so the check still throws.
        QVERIFY_THROWS_EXCEPTION(MissingHookError, requireSecurityHooks(&session));
        // Without a guard to ask, the answer is a refusal, not a pass.
        QVERIFY(!await(isLineOriginAllowed(session.activeLineSession()->services().originGuard(),
                                           QStringLiteral("http://127.0.0.1:9"), QStringLiteral("login"), 0)));
    }

    void aMissingStreamGuardIsNamed() {
        FakeNetworkCore core;
        OriginGuard guard(&core);
        MemorySecureStorage storage;
        ServiceSession session(storeOnly(storage, guard));
        // The session has its guard, so the gap left is the resolver, emptied in init. A try block
        // lets the test read the message as well as the type.
        try {
            requireSecurityHooks(&session);
            QFAIL("no error for the stream resolver's missing guard");
        } catch (const MissingHookError& error) {
            QVERIFY(QString::fromUtf8(error.what()).contains(QStringLiteral("streams")));
        }
    }

    void liveStreamsOfTheActiveLineAreRebasedAndGuarded() {
        ScopedFakeClock clock;
        FakeNetworkCore core;
        // Only this host gets an entry, and the private address in it is what makes the stream
        // leave the host below.
        core.table.insert(QStringLiteral("guarded.test"), {QHostAddress(QStringLiteral("192.168.1.20"))});
        OriginGuard guard(&core);
        MemorySecureStorage storage;
        ServiceSessionEnvironment env = storeOnly(storage, guard);
        env.clock = &*clock;
        ServiceSession session(env);

        RecordingWindow window;
        NoPosters posters;
        ProcessParts parts;
        parts.originGuard = &guard;
        parts.posters = &posters;
        parts.platform.window = &window;
        parts.session = [&session]() -> ServiceSession& { return session; };
        wireProcess(parts);
        requireSecurityHooks(&session);
        QCOMPARE(session.lineServices().guard, &guard);
        QCOMPARE(session.lineServices().store.data(), session.playlistStore());
        QCOMPARE(platformServices().window, static_cast<WindowControl*>(&window));
        QCOMPARE(posterImageSource(), static_cast<PosterImageSource*>(&posters));

        LineSession* line = session.activeLineSession();
        QVERIFY(line);
        QCOMPARE(line->services().originGuard(), &guard);
        // The provider moved the line to a server it did not declare, which the guard watches.
        const QStringList declared = {"http://a.test", "http://b.test"};
        // The declared list leaves out guarded.test, so its first entry, a.test, is where the
        // stream moves: the host changes and /live/user/pass/7.ts stays.
        line->fillLineSession(declared.first(), declared, "user", "pass", QDateTime::currentDateTime(),
                              QStringLiteral("http://guarded.test"));
        QVERIFY(guard.registerGuardedOrigin(QStringLiteral("http://guarded.test"), declared, QStringLiteral("user"),
                                            QStringLiteral("pass")));
        line->signedIn = true;
        StreamOriginResolver& resolver = StreamOriginResolver::instance();
        // The guarded server resolves to a private address: the stream moves to the next server.
        QCOMPARE(await(resolver.resolveStreamUrl(QStringLiteral("http://guarded.test/live/user/pass/7.ts"))),
                 QStringLiteral("http://a.test/live/user/pass/7.ts"));
        // An address of another host carrying this line's credentials moves onto its servers.
        QCOMPARE(resolver.rebaseOntoPreferredOrigin(QStringLiteral("http://old.example/live/user/pass/9.ts")).section('/', 0, 2),
                 resolver.rebaseOntoPreferredOrigin(QStringLiteral("http://a.test/live/user/pass/9.ts")).section('/', 0, 2));
    }

    void theSessionsHooksLeaveWithItButTheGuardStays() {
        FakeNetworkCore core;
        OriginGuard guard(&core);
        MemorySecureStorage storage;
        const ServiceSessionEnvironment env = storeOnly(storage, guard);
        // A copy held outside the session's scope, to see what it still points at once the session
        // is gone.
        LineServices kept;
        {
            ServiceSession session(env);
            kept = session.activeLineSession()->services();
            QCOMPARE(kept.store.data(), session.playlistStore());
        }
        // The store went away with the session, and the pointer has become null instead of
        // dangling. The guard was declared outside, so its pointer still holds.
        QVERIFY(!kept.store);
        QCOMPARE(kept.originGuard(), &guard);
    }
};

KVIO_TEST_MAIN(ProcessWiringTest)
#include "test_process_wiring.moc"
