/*
 * Checks who keeps the screen awake and when the platform's wake lock is switched. Player engines
 * and plain test holders report to the KeepAwakeService singleton, which combines their wishes
 * with the app's lifecycle state and passes the result to a WakeLockPlatform. Most tests put a
 * recording lock in that place and compare its calls and the "awake" log events with what the
 * service says. The service's own state changes at once, while the lock calls are checked after
 * the event loop has run. The last test leaves the service out and drives ScreenSaverInhibitor
 * against a private D-Bus daemon.
 */
#include "core/event_logger.h"
#include "player/keep_awake_service.h"
#include "player/mpv_player.h"
#include "player/player_engine.h"
#include "support/fake_clock.h"
#include "support/test_env.h"
#include "ui_kit/app_lifecycle.h"

#include <QDBusConnection>
#include <QProcess>
#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// Stands in for the platform lock and keeps the requested values in order, so a test can check
// both their sequence and that no needless call was made.
class RecordingWakeLock final : public WakeLockPlatform {
public:
    QList<bool> calls;
    bool failing = false;
    QCoro::Task<> setWakeLock(bool on) override {
        // Recorded before the failure is thrown, so failed attempts count as calls too.
        calls.append(on);
        if (failing) {
            throw std::runtime_error("no wake lock here");
        }
        co_return;
    }
};

struct LoggedEvent {
    QString name;
    EventData data;
};

} // namespace

// The screen saver's D-Bus side, as a desktop session offers it.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    // Cookies handed out and not yet given back; an empty list means that nothing holds the screen
    // saver off.
    QList<uint> active;
    QStringList applications;
    // Incremented before use, so the first cookie is 41.
    uint next = 40;

public slots:
    uint Inhibit(const QString& application, const QString&) {
        applications.append(application);
        active.append(++next);
        return next;
    }
    void UnInhibit(uint cookie) { active.removeAll(cookie); }
};

class TestKeepAwake : public QObject {
    Q_OBJECT

    std::shared_ptr<RecordingWakeLock> m_lock;
    QList<LoggedEvent> m_events;
    KeepAwakeService& service() { return KeepAwakeService::instance(); }

    // Lets queued work run, so that m_lock->calls is up to date when it is compared.
    void settle() { flushEvents(); }

private slots:
    void initTestCase() { playerEnvironment().audioOutput = QStringLiteral("null"); }

    void init() {
        // A previous test may have stopped while the app was hidden, which would keep the lock off
        // here. The lifecycle state is therefore restored first.
        AppLifecycle::instance().setState(AppLifecycleState::resumed);
        service().resetForTests();
        m_lock = std::make_shared<RecordingWakeLock>();
        service().setWakeLockPlatform(m_lock);
        m_events.clear();
        // The logger is reset before this test's sink goes in, so the order matters. The sink
        // keeps "awake" events alone; other categories would upset the event counts.
        resetEventLoggerForTests();
        installEventSink([this](const QString& category, const QString& name, const EventData& data) {
            if (category == QLatin1String("awake")) {
                m_events.append({name, data});
            }
        });
    }

    void engineRuleFollowsItsState_data() {
        QTest::addColumn<bool>("playing");
        QTest::addColumn<bool>("buffering");
        QTest::addColumn<bool>("completed");
        QTest::addColumn<bool>("wanted");
        QTest::newRow("playing") << true << false << false << true;
        QTest::newRow("paused") << false << false << false << false;
        QTest::newRow("buffering after play was asked for") << true << true << false << true;
        // The engine still reports playing at the end of a file, so completion has to outweigh it.
        QTest::newRow("completed") << true << false << true << false;
    }
    void engineRuleFollowsItsState() {
        QFETCH(bool, playing);
        QFETCH(bool, buffering);
        QFETCH(bool, completed);
        QFETCH(bool, wanted);
        auto engine = createPlayerEngine(playerEnvironment());
        // A new engine is already registered as a holder, but wants nothing yet.
        QCOMPARE(service().wantOf(engine.get()), std::optional<bool>(false));
        emit engine->player()->playingReported(playing);
        emit engine->player()->bufferingReported(buffering);
        if (completed) {
            emit engine->player()->completedReported(true);
        }
        QCOMPARE(service().wantOf(engine.get()), std::optional<bool>(wanted));
        QCOMPARE(service().awake(), wanted);
        settle();
        // In rows where the lock was not wanted it may not have been called at all; an empty list
        // counts as off.
        QCOMPARE(m_lock->calls.isEmpty() ? false : m_lock->calls.last(), wanted);
        // Disposal must remove the holder entirely and not just withdraw its wish, which is why
        // holds() is checked as well.
        await(engine->dispose());
        QVERIFY(!service().holds(engine.get()));
        QVERIFY(!service().playbackActive());
    }

    void anIdleEngineDoesNotKeepTheScreenAwake() {
        // libmpv reports itself unpaused while it has nothing loaded.
        auto engine = createPlayerEngine(playerEnvironment());
        QTest::qWait(300); // proving a negative: libmpv's first reports come by now
        QVERIFY(!engine->state().playing);
        QVERIFY(!service().playbackActive());
        QVERIFY(m_lock->calls.isEmpty());
        await(engine->dispose());
    }

    void pausedPlayerReleasesTheLock() {
        auto engine = createPlayerEngine(playerEnvironment());
        emit engine->player()->playingReported(true);
        QVERIFY(service().awake());
        emit engine->player()->playingReported(false);
        QVERIFY(!service().awake());
        settle();
        // Compares the whole list, so a repeated call with an unchanged value would fail too.
        QCOMPARE(m_lock->calls, (QList<bool>{true, false}));
        await(engine->dispose());
    }

    void minimisingSwitchesTheLockOffAndRestoringOn() {
        const int holder = 0;
        service().setKeepAwakeWanted(&holder, true);
        settle();
        // Drops the event from switching on, so the counts below start at the lifecycle change.
        m_events.clear();
        AppLifecycle::instance().setState(AppLifecycleState::hidden);
        // Hiding the app affects the lock but not the wish: awake() turns false while
        // playbackActive() stays true. That remembered wish is what switches the lock on again at
        // line-up with the resumed state.
        QVERIFY(!service().awake());
        QVERIFY(service().playbackActive());
        QCOMPARE(m_events.size(), 1);
        QCOMPARE(m_events[0].name, QStringLiteral("off"));
        QVERIFY(m_events[0].data.contains({QStringLiteral("visible"), false}));
        QVERIFY(m_events[0].data.contains({QStringLiteral("holders"), 1}));
        // Inactive (something of the system in front) changes nothing.
        AppLifecycle::instance().setState(AppLifecycleState::inactive);
        QCOMPARE(m_events.size(), 1);
        AppLifecycle::instance().setState(AppLifecycleState::resumed);
        QVERIFY(service().awake());
        QCOMPARE(m_events.size(), 2);
        QCOMPARE(m_events[1].name, QStringLiteral("on"));
        settle();
        QCOMPARE(m_lock->calls, (QList<bool>{true, false, true}));
        service().releaseKeepAwake(&holder);
    }

    void disposingOneOfTwoPlayingEnginesKeepsTheLock() {
        auto first = createPlayerEngine(playerEnvironment());
        auto second = createPlayerEngine(playerEnvironment());
        emit first->player()->playingReported(true);
        emit second->player()->playingReported(true);
        settle();
        m_events.clear();
        // Remembered as a number because the point is that disposing the first engine causes no
        // further call, whatever came before.
        const int calls = m_lock->calls.size();
        await(first->dispose());
        QVERIFY(service().awake());
        QVERIFY(m_events.isEmpty());
        settle();
        QCOMPARE(m_lock->calls.size(), calls);
        await(second->dispose());
        QVERIFY(!service().awake());
    }

    // Registering and repeating an unchanged wish must both stay silent in the log; only a change
    // of the combined result is worth an event.
    void registeringAddsAHolderThatDoesNotWant() {
        const int holder = 0;
        service().registerKeepAwakeHolder(&holder);
        QCOMPARE(service().wantOf(&holder), std::optional<bool>(false));
        QVERIFY(m_events.isEmpty());
        service().setKeepAwakeWanted(&holder, false);
        QVERIFY(m_events.isEmpty());
        service().releaseKeepAwake(&holder);
        QVERIFY(!service().holds(&holder));
    }

    void aFailedPlatformCallIsLoggedAndRetried() {
        m_lock->failing = true;
        const int holder = 0;
        service().setKeepAwakeWanted(&holder, true);
        settle();
        // A failed call leaves no applied value. Had the service stored true here, it could take
        // the lock as already on and skip the retry.
        QCOMPARE(service().lastApplied(), std::nullopt);
        QCOMPARE(m_events.last().name, QStringLiteral("apply_failed"));
        QVERIFY(m_events.last().data.contains({QStringLiteral("on"), true}));
        m_lock->failing = false;
        // The next change tries again, even though the value is the same.
        AppLifecycle::instance().setState(AppLifecycleState::hidden);
        // Both changes happen before the loop runs again, and the wish ends where it began, at
        // true. The lock must still be tried again because nothing was applied.
        AppLifecycle::instance().setState(AppLifecycleState::resumed);
        settle();
        QCOMPARE(service().lastApplied(), std::optional<bool>(true));
        QCOMPARE(m_lock->calls.last(), true);
        service().releaseKeepAwake(&holder);
    }

    void screenSaverInhibitionOverTheSessionBus() {
        QProcess daemon;
        // A private bus keeps the test away from the desktop's real screen saver and works where
        // no session bus is running.
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        QVERIFY(daemon.waitForStarted(10000));
        auto stop = qScopeGuard([&daemon] {
            daemon.kill();
            daemon.waitForFinished(5000);
        });
        // The daemon prints its address as one line, which must be read before anything can
        // connect.
        QVERIFY(QTest::qWaitFor([&] { return daemon.canReadLine(); }, 10000));
        const QString address = QString::fromUtf8(daemon.readLine()).trimmed();

        QDBusConnection client = QDBusConnection::connectToBus(address, QStringLiteral("kvio-client"));
        QVERIFY(client.isConnected());
        {
            // Nobody has registered the screen saver name on the bus yet, so the request has to
            // fail and leave no inhibition noted.
            ScreenSaverInhibitor absent(client);
            QVERIFY(!failureOf(absent.setWakeLock(true)).isEmpty());
            QVERIFY(!absent.isInhibiting());
        }

        // A second, separately named connection plays the desktop, so calls travel over the bus as
        // between two programs.
        QDBusConnection desktop = QDBusConnection::connectToBus(address, QStringLiteral("kvio-desktop"));
        FakeScreenSaver saver;
        QVERIFY(desktop.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
        QVERIFY(desktop.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &saver,
                                       QDBusConnection::ExportAllSlots));
        {
            ScreenSaverInhibitor inhibitor(client);
            await(inhibitor.setWakeLock(true));
            QVERIFY(inhibitor.isInhibiting());
            QCOMPARE(saver.active.size(), 1);
            // Applying the same value again changes nothing.
            await(inhibitor.setWakeLock(true));
            QCOMPARE(saver.active.size(), 1);
            await(inhibitor.setWakeLock(false));
            QVERIFY(saver.active.isEmpty());
            // Left switched on deliberately: the inhibitor goes out of scope holding a cookie.
            await(inhibitor.setWakeLock(true));
        }
        // A lock still held when the app goes is given back.
        QVERIFY(QTest::qWaitFor([&] { return saver.active.isEmpty(); }, 5000));
        QDBusConnection::disconnectFromBus(QStringLiteral("kvio-client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("kvio-desktop"));
    }
};

KVIO_WIDGET_TEST_MAIN(TestKeepAwake)
#include "test_keep_awake.moc"
