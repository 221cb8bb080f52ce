/*
 * Checks how PlaybackSession reacts to failures, stalls, channel changes, suspension and disposal.
 * Each test builds a session over a real libmpv engine, then injects engine events tagged with an
 * open's generation and reads the result from a Watch and from the session's status. Back-off and
 * picture watches run on a fake clock that tests advance by hand, while libmpv and the loopback
 * servers run in real time and are polled. Where libmpv's own reports could mix with injected
 * ones, a test first waits until the server has been asked. Tests end by disposing of the session.
 */
#include "player/keep_awake_service.h"
#include "player/mpv_player.h"
#include "player/playback_session.h"
#include "player/stream_origin_resolver.h"
#include "support/fake_clock.h"
#include "support/fake_playback_line.h"
#include "support/media_fixtures.h"
#include "support/test_env.h"

#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// Collects what a session reports. makeSession's callbacks hold a reference to it, so declare a
// Watch before its session: locals are destroyed in reverse order, and the Watch then outlives the
// callbacks.
struct Watch {
    QList<LivePlaybackStatus> statuses;
    QList<std::pair<QString, QVariantMap>> events;

    // Keeps the order and the repeats, so comparing the whole list also proves that no further
    // error was reported in between.
    QStringList errorKinds() const {
        QStringList kinds;
        for (const auto& [name, data] : events) {
            if (name == QLatin1String("playback_error")) {
                kinds << data.value(QStringLiteral("kind")).toString();
            }
        }
        return kinds;
    }
    int channelOpens() const {
        return int(std::count_if(events.begin(), events.end(),
                                 [](const auto& e) { return e.first == QLatin1String("channel_open"); }));
    }
};

// A server that answers nothing at all: the picture never comes.
class SilentServer {
public:
    // The handler runs once per received request, and the server lists the request even though no
    // picture follows. That is what lets libmpvAsked see that an open has reached the network.
    SilentServer() : m_server([](const ReceivedRequest&) { return ScriptedReply{QByteArray(), false}; }) {
        m_server.listen();
    }
    QString origin() const { return m_server.url(QString()).chopped(0); }
    // Has no slash at the end, so callers append a path that begins with one.
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.port()); }
    const QList<ReceivedRequest>& requests() const { return m_server.requests(); }

private:
    ScriptedHttpServer m_server;
};

// An active line of two servers that accept connections and never answer.
struct TwoServerLine {
    // The order of the members matters: both servers are listening before the line reads their
    // ports. The active registration is declared last, so it is destroyed first, while the line
    // and its servers still exist.
    SilentServer a;
    SilentServer b;
    std::shared_ptr<FakePlaybackLine> line = std::make_shared<FakePlaybackLine>(QStringList{a.base(), b.base()});
    ScopedActiveLine active{line};
    // The stream lies on server a, so a request at server b can only mean that the session has
    // switched.
    QString streamOnFirst() const { return a.base() + QStringLiteral("/live/user/pass/1.ts"); }
};

} // namespace

// The proxy and the origin are made once for the whole run, while the process-wide player settings
// are reset before each test. A new test should therefore not count on being the first user of
// either server.
class TestPlaybackSession : public QObject {
    Q_OBJECT

    std::unique_ptr<MediaProxy> m_proxy;
    // Shared by the tests, so each uses /stall addresses of its own. Reusing one would mix the
    // requests of two tests in what requestsFor counts.
    std::unique_ptr<MediaOrigin> m_origin;

    // The player environment is handed over here, so a test that changes it, for instance to set a
    // proxy, has to do so before this call.
    std::unique_ptr<PlaybackSession> makeSession(Watch& watch) {
        auto engine = createPlayerEngine(playerEnvironment());
        return std::make_unique<PlaybackSession>(
            std::move(engine), StreamOriginResolver::instance(),
            [&watch](const QString& name, const QVariantMap& data) {
                // Records the name and data together, so that errorKinds and channelOpens can pick
                // out events later without a callback for each name.
                watch.events.append({name, data});
            },
            [&watch](const LivePlaybackStatus& status) { watch.statuses.append(status); });
    }

    // Plays the part of libmpv. Without a generation the event belongs to the session's current
    // open; passing an earlier number imitates a report that arrives late.
    static void inject(PlaybackSession& session, PlayerEngineEventKind kind, bool buffering = false,
                       const QString& failure = {}, std::optional<int> generation = std::nullopt) {
        // Emits the engine's own signal, so the session handles it like a real report. Tests check
        // the status on the next line, which relies on the handling being done within this emit.
        emit session.engine()->engineEvent(
            PlayerEngineEvent{kind, generation.value_or(session.generation()), buffering, failure});
    }

    // Waits until libmpv has asked the server `count` times (it asks in its
    // own time, slowly under sanitizers) and what it reported before is read.
    static bool libmpvAsked(const SilentServer& server, int count) {
        // Asks for at least this many requests, because libmpv may ask more than once. On a
        // timeout the result is false and the caller's QVERIFY fails.
        const bool asked = QTest::qWaitFor([&] { return server.requests().size() >= count; }, 15000);
        flushEvents();
        return asked;
    }

    // Waits (in real time) until the loop has opened the generation.
    static bool opened(PlaybackSession& session, int generation) {
        // Looks at the engine's number, not the session's. The session moves its own number on as
        // soon as an open fails, so only the engine's shows that a new open was really made.
        return QTest::qWaitFor([&] { return session.engine()->generation() >= generation; }, 10000);
    }

private slots:
    void initTestCase() {
        // A failure here makes Qt Test skip all the test functions, so they can dereference
        // mediaClips() without a check of their own.
        QVERIFY2(mediaClips(), "ffmpeg could not make the clips");
        // The null output of libmpv plays without a sound device, so the tests also run on
        // machines that have none.
        playerEnvironment().audioOutput = QStringLiteral("null");
        m_proxy = startLoopbackMediaProxy();
        m_origin = std::make_unique<MediaOrigin>(*mediaClips());
    }

    // Runs before every test function and every data row. The environment, the resolver and the
    // keep-awake service live as long as the process, so a test that stopped halfway would
    // otherwise leave its proxy or line to the next.
    void init() {
        playerEnvironment().proxyUrl = {};
        StreamOriginResolver::instance().setActiveLineSource({});
        KeepAwakeService::instance().resetForTests();
        KeepAwakeService::instance().setWakeLockPlatform(nullptr);
    }

    // Ten channel requests arrive 20 ms apart. Only channels 0 and 9 may reach the engine, yet the
    // calls for the eight in between must finish too.
    void zappingOpensTheFirstAtOnceAndThenOnlyTheLast() {
        ScopedFakeClock clock;
        Watch watch;
        auto session = makeSession(watch);
        // The count covers all engines of the process, so only the difference from this value
        // belongs to this test.
        const int opensBefore = PlayerEngine::openCount();
        auto address = [this](int channel) { return m_origin->url(QStringLiteral("/stall/ch%1").arg(channel)); };
        QList<std::shared_ptr<Outcome<Unit>>> requests;
        // Started without waiting: awaiting a request here would hold up the ones that have to
        // replace it.
        requests << startTask(session->playSessionStream(address(0)));
        for (int channel = 1; channel < 10; ++channel) {
            // Nine steps of 20 ms put the last request at 180 ms. Since each gap is far below the
            // 300 ms pause, none of the requests in between comes due.
            clock->advance(Millis(20));
            requests << startTask(session->playSessionStream(address(channel)));
        }
        QVERIFY(opened(*session, 1));
        flushEvents();
        QCOMPARE(PlayerEngine::openCount() - opensBefore, 1);
        // Not before 300 ms after the last request; the wait restarts while requests come.
        clock->advance(Millis(299));
        flushEvents();
        QCOMPARE(PlayerEngine::openCount() - opensBefore, 1);
        // The pause starts only once the first open has gone out to libmpv,
        // which can take a while under sanitizers: move time on in small steps,
        // well short of the first open's 15 s picture watch.
        int steps = 0;
        (void)QTest::qWaitFor(
            [&] {
                // Ends the polling after 500 steps as well, which is 5000 ms of fake time. Added
                // to the 180 ms and 299 ms before, that makes 5479 ms, so the 15 s watch cannot
                // fire. Reaching the limit is no success; the check on the generation below
                // decides.
                if (session->engine()->generation() >= 2 || steps++ >= 500) {
                    return true;
                }
                clock->advance(Millis(10));
                return false;
            },
            30000);
        QVERIFY(opened(*session, 2));
        QVERIFY(QTest::qWaitFor([&] { return requests.last()->done; }, 5000));
        // Requests that were replaced have to complete as well, or a caller awaiting a skipped
        // channel would hang.
        QVERIFY(std::all_of(requests.begin(), requests.end(), [](const auto& r) { return r->done; }));
        QCOMPARE(PlayerEngine::openCount() - opensBefore, 2);
        QCOMPARE(session->requestedUrl(), std::optional<QString>(address(9)));
        QTRY_COMPARE_WITH_TIMEOUT(m_origin->requestsFor(QStringLiteral("/stall/ch9")), 1, 15000);
        // The first open may be replaced before libmpv got round to asking for it.
        QVERIFY(m_origin->requestsFor(QStringLiteral("/stall/ch0")) <= 1);
        // Channels 1 to 8 must not cause a single connection, not even one that is dropped at
        // once.
        for (int channel = 1; channel < 9; ++channel) {
            QCOMPARE(m_origin->requestsFor(QStringLiteral("/stall/ch%1").arg(channel)), 0);
        }
        await(session->disposePlaybackSession());
    }

    void eventsOfAnOlderOpenAreIgnored() {
        ScopedFakeClock clock;
        Watch watch;
        auto session = makeSession(watch);
        const QString address = m_origin->url(QStringLiteral("/stall/a"));
        // Awaited to its end, so the number read next belongs to an open that the engine has
        // really made.
        await(session->playSessionStream(address));
        const int first = session->generation();
        // The same address again opens again under a new generation.
        clock->advance(Millis(1000));
        await(session->playSessionStream(address));
        QVERIFY(session->generation() > first);
        QCOMPARE(session->engine()->generation(), session->generation());
        // Emptied so that the check after the late events sees only what those two would add.
        watch.events.clear();
        // Both reports carry the first open's number. If they were accepted, the failure would
        // start a reconnect of the second open and the first frame would announce a picture that
        // it does not have.
        inject(*session, PlayerEngineEventKind::failed, false, QStringLiteral("timeout"), first);
        inject(*session, PlayerEngineEventKind::firstFrame, false, {}, first);
        QVERIFY(watch.events.isEmpty());
        QCOMPARE(session->status().phase, LivePlaybackPhase::opening);
        // The same failure under the current number does count, which shows that the number alone
        // made the difference above.
        inject(*session, PlayerEngineEventKind::failed, false, QStringLiteral("timeout"));
        QCOMPARE(watch.errorKinds(), QStringList{"timeout"});
        QCOMPARE(session->status().phase, LivePlaybackPhase::reconnecting);
        await(session->disposePlaybackSession());
    }

    // Five failures in a row each lead to a new open after a longer delay, and the sixth ends
    // playback. No picture comes in between, so the attempt count is not reset.
    void backsOffOneTwoFourEightFifteenThenGivesUp() {
        ScopedFakeClock clock;
        Watch watch;
        auto session = makeSession(watch);
        await(session->playSessionStream(m_origin->url(QStringLiteral("/stall/b"))));
        const QList<int> delays{1000, 2000, 4000, 8000, 15000};
        for (int i = 0; i < delays.size(); ++i) {
            inject(*session, PlayerEngineEventKind::failed, false, QStringLiteral("network"));
            QCOMPARE(session->status().phase, LivePlaybackPhase::reconnecting);
            // The attempt is counted when the failure arrives, before its delay has run: the first
            // failure reports 1 and waits 1000 ms, the fifth reports 5 and waits 15000 ms.
            QCOMPARE(session->status().attempt, i + 1);
            QCOMPARE(session->status().attemptLimit, 5);
            QCOMPARE(session->status().kind, std::optional<QString>(QStringLiteral("network")));
            const int generation = session->generation();
            clock->advance(Millis(delays[i] - 1));
            flushEvents();
            // The failure has already moved the session's number on while the engine still holds
            // the old one. If the failed open was 1, the session now says 2 and the engine 1, and
            // the new open takes 3.
            QCOMPARE(session->engine()->generation(), generation - 1);
            clock->advance(Millis(1));
            QVERIFY(opened(*session, generation + 1));
        }
        // The sixth failure finds all five attempts used. The count stays at 5, while the error
        // itself is still reported, which makes six.
        inject(*session, PlayerEngineEventKind::failed, false, QStringLiteral("network"));
        QCOMPARE(session->status().phase, LivePlaybackPhase::failed);
        QCOMPARE(session->status().attempt, 5);
        QCOMPARE(watch.errorKinds().size(), 6);
        // Giving up also stops the engine. libmpv confirms that in its own time, so this waits in
        // real time.
        QVERIFY(QTest::qWaitFor([&] { return !session->engine()->state().playing; }, 5000));
        // Four times the longest delay, so a reconnect still scheduled would show itself here.
        clock->advance(Millis(60000));
        flushEvents();
        QCOMPARE(session->status().phase, LivePlaybackPhase::failed);
        await(session->disposePlaybackSession());
    }

    // Rows that switch go to the second server without using an attempt. The others count attempt
    // 1 and stay on the same server, so http_429 does not send the load elsewhere.
    void failureBeforeThePictureSwitchesServerOnlyForRetryableKinds_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("switches");
        QTest::newRow("timeout") << "timeout" << true;
        QTest::newRow("server error") << "http_503" << true;
        QTest::newRow("too many requests") << "http_429" << false;
        QTest::newRow("unrecognised") << "open_failed" << false;
    }
    void failureBeforeThePictureSwitchesServerOnlyForRetryableKinds() {
        QFETCH(QString, kind);
        QFETCH(bool, switches);
        ScopedFakeClock clock;
        TwoServerLine servers;
        Watch watch;
        auto session = makeSession(watch);
        await(session->playSessionStream(servers.streamOnFirst()));
        // Injecting before libmpv has asked could let its own first reports of the open arrive
        // after the injected failure.
        QVERIFY(libmpvAsked(servers.a, 1));
        const int generation = session->generation();
        inject(*session, PlayerEngineEventKind::failed, false, kind);
        QCOMPARE(session->status().phase, LivePlaybackPhase::reconnecting);
        // Moving to another server is not a back-off, so the count stays 0 and the whole series of
        // delays is still available there.
        QCOMPARE(session->status().attempt, switches ? 0 : 1);
        // A switch is scheduled with no delay, but it still needs the fake clock to run what is
        // due, so even 0 has to be advanced.
        clock->advance(Millis(switches ? 0 : 1000));
        // The number rises twice: once when the failure is handled and once for the new open.
        QVERIFY(opened(*session, generation + 2));
        if (switches) {
            // libmpv asks the new server in its own time (slow under sanitizers).
            QTRY_COMPARE_WITH_TIMEOUT(servers.b.requests().size(), 1, 15000);
        } else {
            // The open again goes to the same server.
            QVERIFY(libmpvAsked(servers.a, 2));
            QCOMPARE(servers.b.requests().size(), 0);
        }
        if (switches) {
            // No server left: the next failure backs off instead.
            inject(*session, PlayerEngineEventKind::failed, false, kind);
            QCOMPARE(session->status().attempt, 1);
        }
        await(session->disposePlaybackSession());
    }

    // A status that refuses the request neither switches server nor backs off.
    void aRefusingStatusFailsAtOnce_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("not found") << "http_404";
        QTest::newRow("refused certificate") << "tls_certificate";
    }
    // Both kinds end playback with no attempt counted, although the line has a second server that
    // could be tried.
    void aRefusingStatusFailsAtOnce() {
        QFETCH(QString, kind);
        ScopedFakeClock clock;
        TwoServerLine servers;
        Watch watch;
        auto session = makeSession(watch);
        await(session->playSessionStream(servers.streamOnFirst()));
        const int generation = session->generation();
        inject(*session, PlayerEngineEventKind::failed, false, kind);
        QCOMPARE(session->status().phase, LivePlaybackPhase::failed);
        QCOMPARE(session->status().kind, std::optional<QString>(kind));
        QCOMPARE(session->status().attempt, 0);
        QCOMPARE(watch.errorKinds(), QStringList{kind});
        // Longer than any back-off delay, so the unchanged generation below proves that nothing
        // was scheduled.
        clock->advance(Millis(60000));
        flushEvents();
        QCOMPARE(session->engine()->generation(), generation);
        QCOMPARE(servers.b.requests().size(), 0);
        QCOMPARE(session->status().phase, LivePlaybackPhase::failed);
        await(session->disposePlaybackSession());
    }

    // Uses a real failure instead of an injected one: the port refuses the connection, the proxy
    // answers 504, and the session moves to the origin, where the clip plays.
    void refusedServerIsLeftForTheNextAndThePictureComes() {
        ScopedFakeClock clock;
        playerEnvironment().proxyUrl = [this] { return m_proxy->proxyUrl(); };
        const QString refused = QStringLiteral("http://127.0.0.1:%1").arg(refusedLoopbackPort());
        const QString working = QStringLiteral("http://127.0.0.1:%1").arg(m_origin->server().port());
        auto line = std::make_shared<FakePlaybackLine>(QStringList{refused, working});
        ScopedActiveLine active(line);
        Watch watch;
        auto session = makeSession(watch);
        // The path has to be one that the origin serves, since the working server is asked for the
        // same stream after the switch.
        await(session->playSessionStream(refused + QStringLiteral("/live/user/pass/clip.ts")));
        QVERIFY(QTest::qWaitFor([&] { return !watch.errorKinds().isEmpty(); }, 20000));
        QCOMPARE(watch.errorKinds(), QStringList{"http_504"});
        QCOMPARE(session->status().phase, LivePlaybackPhase::reconnecting);
        QCOMPARE(session->status().attempt, 0);
        clock->advance(Millis(0));
        QVERIFY(QTest::qWaitFor([&] { return session->status().phase == LivePlaybackPhase::playing; }, 20000));
        // Two opens were made, but only the one that showed a picture counts as an opened channel.
        QCOMPARE(watch.channelOpens(), 1);
        QCOMPARE(watch.events.last().second.value(QStringLiteral("attempt")).toInt(), 0);
        QVERIFY(litPixelsSeen(*session));
        await(session->disposePlaybackSession());
    }

    // Pins the limit to the millisecond: nothing at 14999 ms, a failure at 15000 ms, then a switch
    // without a back-off attempt.
    void noPictureWithinFifteenSecondsSwitchesServer() {
        ScopedFakeClock clock;
        SilentServer silent;
        const QString working = QStringLiteral("http://127.0.0.1:%1").arg(m_origin->server().port());
        auto line = std::make_shared<FakePlaybackLine>(QStringList{silent.base(), working});
        ScopedActiveLine active(line);
        Watch watch;
        auto session = makeSession(watch);
        await(session->playSessionStream(silent.base() + QStringLiteral("/live/user/pass/clip.ts")));
        // The open has to be out before time moves; otherwise the 14999 ms would not be measured
        // against a running watch.
        QVERIFY(QTest::qWaitFor([&] { return !silent.requests().isEmpty(); }, 10000));
        clock->advance(Millis(14999));
        QVERIFY(watch.errorKinds().isEmpty());
        clock->advance(Millis(1));
        QCOMPARE(watch.errorKinds(), QStringList{"no_first_frame"});
        QCOMPARE(session->status().attempt, 0);
        clock->advance(Millis(0));
        QVERIFY(QTest::qWaitFor([&] { return session->status().phase == LivePlaybackPhase::playing; }, 20000));
        await(session->disposePlaybackSession());
    }

    void aSizeWithoutADrawnPictureFailsTheFirstPictureWatch() {
        // libmpv names the video's size from the container; no frame of this stream ever decodes.
        ScopedFakeClock clock;
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(m_origin->server().port());
        // Gives the line a second server. With a single one there is no first picture watch, as
        // aSingleServerLineHasNoFirstPictureWatch checks, and the test would wait for nothing.
        SilentServer other;
        auto line = std::make_shared<FakePlaybackLine>(QStringList{base, other.base()});
        ScopedActiveLine active(line);
        Watch watch;
        auto session = makeSession(watch);
        await(session->playSessionStream(base + QStringLiteral("/nopicture/user/pass/1.mkv")));
        // Makes sure that the size is known before time moves, so the failure below cannot be
        // explained by a stream that had not been read yet.
        QVERIFY(QTest::qWaitFor([&] { return session->engine()->state().width > 0; }, 10000));
        QTest::qWait(300); // proving a negative: a decoded picture would have been drawn by now
        clock->advance(Millis(15000));
        QCOMPARE(watch.errorKinds(), QStringList{"no_first_frame"});
        QCOMPARE(watch.channelOpens(), 0);
        QVERIFY(!session->engine()->state().firstFrame);
        await(session->disposePlaybackSession());
    }

    // No line is active here because init cleared it, so there is no other server to move to. Even
    // 60 s, four times the watch, leaves the open waiting.
    void aSingleServerLineHasNoFirstPictureWatch() {
        ScopedFakeClock clock;
        Watch watch;
        auto session = makeSession(watch);
        await(session->playSessionStream(m_origin->url(QStringLiteral("/stall/c"))));
        clock->advance(Millis(60000));
        QVERIFY(watch.errorKinds().isEmpty());
        QCOMPARE(session->status().phase, LivePlaybackPhase::opening);
        await(session->disposePlaybackSession());
    }

    void bufferingBeforeThePictureEndsTheFirstPictureWatch() {
        ScopedFakeClock clock;
        TwoServerLine servers;
        Watch watch;
        auto session = makeSession(watch);
        await(session->playSessionStream(servers.streamOnFirst()));
        // libmpv's own first reports of the open come before it asks the server.
        QVERIFY(libmpvAsked(servers.a, 1));
        inject(*session, PlayerEngineEventKind::bufferingChanged, true);
        QCOMPARE(session->status().phase, LivePlaybackPhase::buffering);
        // Buffering ends again so that only the first picture watch is in question; buffering that
        // lasts is a case of its own, tested below.
        inject(*session, PlayerEngineEventKind::bufferingChanged, false);
        clock->advance(Millis(30000));
        QVERIFY(watch.errorKinds().isEmpty());
        await(session->disposePlaybackSession());
    }

    // Once a picture was shown, 15 s of buffering counts as a stall. It backs off on the same
    // server even though the kind of line and the time are those that would switch before the
    // picture.
    void stallAfterThePictureBacksOffWithoutSwitching() {
        ScopedFakeClock clock;
        TwoServerLine servers;
        Watch watch;
        auto session = makeSession(watch);
        await(session->playSessionStream(servers.streamOnFirst()));
        // libmpv's own first reports of the open come before it asks the server.
        QVERIFY(libmpvAsked(servers.a, 1));
        inject(*session, PlayerEngineEventKind::firstFrame);
        QCOMPARE(session->status().phase, LivePlaybackPhase::playing);
        inject(*session, PlayerEngineEventKind::bufferingChanged, true);
        QCOMPARE(session->status().phase, LivePlaybackPhase::buffering);
        clock->advance(Millis(14999));
        QVERIFY(watch.errorKinds().isEmpty());
        clock->advance(Millis(1));
        QCOMPARE(watch.errorKinds(), QStringList{"stall"});
        QCOMPARE(session->status().phase, LivePlaybackPhase::reconnecting);
        QCOMPARE(session->status().attempt, 1);
        clock->advance(Millis(1000));
        // The open again goes to the same server.
        QVERIFY(libmpvAsked(servers.a, 2));
        QVERIFY(servers.b.requests().isEmpty());
        await(session->disposePlaybackSession());
    }

    // The first failure uses attempt 1. After a picture and 30 s of play the next failure reports
    // 1 again, where an unreset count would report 2.
    void playingThirtySecondsGivesFreshAttempts() {
        ScopedFakeClock clock;
        Watch watch;
        auto session = makeSession(watch);
        await(session->playSessionStream(m_origin->url(QStringLiteral("/stall/d"))));
        inject(*session, PlayerEngineEventKind::failed, false, QStringLiteral("network"));
        clock->advance(Millis(1000));
        // The session's number is ahead of the engine's until the new open is made, so this waits
        // for exactly that open.
        QVERIFY(opened(*session, session->generation()));
        inject(*session, PlayerEngineEventKind::firstFrame);
        QCOMPARE(session->status().phase, LivePlaybackPhase::playing);
        clock->advance(Millis(30000));
        inject(*session, PlayerEngineEventKind::failed, false, QStringLiteral("network"));
        QCOMPARE(session->status().attempt, 1);
        await(session->disposePlaybackSession());
    }

    void suspendIgnoresTheOpenAndResumeOpensAgain() {
        ScopedFakeClock clock;
        Watch watch;
        auto session = makeSession(watch);
        const QString address = m_origin->url(QStringLiteral("/stall/e"));
        await(session->playSessionStream(address));
        const int before = session->generation();
        await(session->suspendPlaybackSession());
        QCOMPARE(session->status().phase, LivePlaybackPhase::suspended);
        // Sends the failure under the old number and then under the current one: while suspended,
        // even a report with a matching number must not start a reconnect.
        inject(*session, PlayerEngineEventKind::failed, false, QStringLiteral("network"), before);
        inject(*session, PlayerEngineEventKind::failed, false, QStringLiteral("network"));
        QVERIFY(watch.errorKinds().isEmpty());
        QCOMPARE(session->status().phase, LivePlaybackPhase::suspended);
        // Moves time past the 300 ms that zapping waits between opens, so the open on resume is
        // not held back on a clock that nobody advances.
        clock->advance(Millis(1000));
        await(session->resumePreviewPlayback());
        QCOMPARE(session->status().phase, LivePlaybackPhase::opening);
        QCOMPARE(session->status().url, std::optional<QString>(address));
        // The session kept the address by itself, and the engine opened it under a new number, so
        // late reports of the suspended open stay ignored.
        QVERIFY(session->engine()->generation() > before);
        await(session->disposePlaybackSession());
    }

    // Disposal meets one open under way and a second one that, 10 ms later, is still inside the
    // zapping pause.
    void disposeDuringAnOpen() {
        ScopedFakeClock clock;
        Watch watch;
        auto session = makeSession(watch);
        auto first = startTask(session->playSessionStream(m_origin->url(QStringLiteral("/stall/f"))));
        clock->advance(Millis(10));
        auto second = startTask(session->playSessionStream(m_origin->url(QStringLiteral("/stall/g"))));
        const int statuses = watch.statuses.size();
        await(session->disposePlaybackSession());
        // Both calls have to return after disposal, or whoever awaits them would wait for ever.
        QVERIFY(QTest::qWaitFor([&] { return first->done && second->done; }, 5000));
        QVERIFY(session->engine()->isDisposed());
        // The owner's callbacks get no status from the disposal, and none from a later play
        // request, which simply returns.
        QCOMPARE(watch.statuses.size(), statuses);
        QVERIFY(!KeepAwakeService::instance().holds(session.get()));
        QVERIFY(!KeepAwakeService::instance().holds(session->engine()));
        QVERIFY(!KeepAwakeService::instance().playbackActive());
        await(session->playSessionStream(m_origin->url(QStringLiteral("/stall/h"))));
        QCOMPARE(watch.statuses.size(), statuses);
    }

    // The session asks for the screen only while it opens. It does so as soon as play is called,
    // before the request completes, and drops the wish at the first frame.
    void anOpeningSessionKeepsTheScreenAwake() {
        ScopedFakeClock clock;
        Watch watch;
        auto session = makeSession(watch);
        auto& keepAwake = KeepAwakeService::instance();
        QCOMPARE(keepAwake.wantOf(session.get()), std::optional<bool>(false));
        auto request = startTask(session->playSessionStream(m_origin->url(QStringLiteral("/stall/i"))));
        QCOMPARE(keepAwake.wantOf(session.get()), std::optional<bool>(true));
        QVERIFY(keepAwake.playbackActive());
        QVERIFY(QTest::qWaitFor([&] { return request->done; }, 5000));
        inject(*session, PlayerEngineEventKind::firstFrame);
        QCOMPARE(keepAwake.wantOf(session.get()), std::optional<bool>(false));
        await(session->disposePlaybackSession());
    }

private:
    // Samples one point a quarter of the way in from the left and the top, which is pixel 40, 30
    // in a frame of 160 by 120. The null check comes first, as an empty image has no pixel to
    // read. Polling allows for frames that are drawn later.
    static bool litPixelsSeen(PlaybackSession& session) {
        return QTest::qWaitFor(
            [&] {
                const QImage& frame = session.engine()->videoController()->frame();
                return !frame.isNull() && frame.pixelColor(frame.width() / 4, frame.height() / 4).lightness() > 20;
            },
            10000);
    }
};

// The test class is declared in a .cpp file, so the moc output has to be included after it;
// without that include its meta-object would be missing at link time.
KVIO_WIDGET_TEST_MAIN(TestPlaybackSession)
#include "test_playback_session.moc"
