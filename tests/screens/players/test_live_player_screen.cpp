#include "screens/players/live/live_player_channel_list.h"
#include "screens/players/live/live_player_overlay.h"
#include "screens/players/live/live_status_layer.h"
#include "screens/players/player_world.h"
#include "core/ui_texts.h"
#include "player/mpv_player.h"
#include "player/mpv_properties.h"
#include "player/playback_errors.h"
#include "support/https_media_origin.h"
#include "support/test_certificates.h"
#include "ui_kit/app_lifecycle.h"

#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// Debug lines of the player, caught while a test looks for them.
QStringList g_lines;
void catchLine(QtMsgType, const QMessageLogContext&, const QString& text) {
    g_lines << text;
}

int linesWith(const QString& part) {
    return int(std::count_if(g_lines.begin(), g_lines.end(), [&](const QString& l) { return l.contains(part); }));
}

} // namespace

// The player on a real engine and session, playing clips that ffmpeg made
// from an origin on loopback: borrowing the preview, handing it back, its
// own session, the window and the app's lifecycle.
class LivePlayerScreenTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PlayerOrigin> m_origin;

    QString origin() const { return m_origin->base(); }
    QString pathOf(const UiRow& channel) const { return QUrl(channel.value("streamUrl").toString()).path(); }

    // A preview session already playing the channel, as the Live tab lends it.
    std::shared_ptr<PreviewPlayer> playingPreview(PlayerWorld& world, const UiRow& channel, int* listenerCalls,
                                                  LivePlaybackStatus* lastStatus) {
        auto preview = makePreviewPlayer([listenerCalls, lastStatus](const LivePlaybackStatus& status) {
            ++*listenerCalls;
            *lastStatus = status;
        });
        startTask(preview->session()->playSessionStream(channel.value("streamUrl").toString()));
        world.settle();
        if (!QTest::qWaitFor([&] { return preview->session()->status().phase == LivePlaybackPhase::playing; },
                             20000)) {
            return nullptr;
        }
        return preview;
    }

private slots:
    void initTestCase() {
        startPlayerTests(m_origin);
    }
    void init() {
        resetLiveWorld();
        AppLifecycle::instance().setState(AppLifecycleState::resumed);
        g_lines.clear();
    }

    void thePreviewPlaysOnWithoutASecondRequest() {
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{origin()}));
        // Before the world: closing the screen at its end still calls the preview's listener.
        int calls = 0;
        LivePlaybackStatus last;
        PlayerWorld world;
        const UiRow channel = clipChannel(origin(), "7");
        auto preview = playingPreview(world, channel, &calls, &last);
        QVERIFY(preview);
        const int requests = m_origin->requestsFor(pathOf(channel));
        const int opens = PlayerEngine::openCount();
        const int callsBefore = calls;

        LivePlayerScreen& screen = world.open(world.args(channel, preview));
        world.advance(LivePlayerState::kStartDelay);
        QVERIFY(screen.state().playback().borrowsPreview());
        QCOMPARE(screen.state().playback().engine(), preview->engine());
        // The running status shows at once and no stream is opened again.
        QCOMPARE(screen.state().playback().status().phase, LivePlaybackPhase::playing);
        QVERIFY(!screen.state().playback().busy());
        // A second open would be asked from the loop and the app's clock, at once.
        world.settle();
        QCOMPARE(PlayerEngine::openCount(), opens);
        QCOMPARE(m_origin->requestsFor(pathOf(channel)), requests);
        QCOMPARE(calls, callsBefore);
        QCOMPARE(screen.layers().overlay->qualityText().value_or(QString()), QString("SD"));
        QVERIFY(screen.layers().video);
    }

    void anotherAddressOrASuspendedPreviewPlaysOnTheSameSession_data() {
        QTest::addColumn<bool>("suspended");
        QTest::newRow("another address") << false;
        QTest::newRow("suspended preview, same address") << true;
    }
    void anotherAddressOrASuspendedPreviewPlaysOnTheSameSession() {
        QFETCH(bool, suspended);
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{origin()}));
        // Before the world: closing the screen at its end still calls the preview's listener.
        int calls = 0;
        LivePlaybackStatus last;
        PlayerWorld world;
        const UiRow first = clipChannel(origin(), "7");
        const UiRow opened = suspended ? first : clipChannel(origin(), "8");
        auto preview = playingPreview(world, first, &calls, &last);
        QVERIFY(preview);
        if (suspended) {
            await(preview->session()->suspendPlaybackSession());
        }
        PlaybackSession* session = preview->session();
        LivePlayerScreen& screen = world.open(world.args(opened, preview));
        world.advance(LivePlayerState::kStartDelay);
        world.advance(PlaybackSession::kDebounce);
        QVERIFY(waitForPhase(world, screen, LivePlaybackPhase::playing));
        QCOMPARE(screen.state().playback().session(), session);
        QCOMPARE(session->requestedUrl(), std::optional<QString>(opened.value("streamUrl").toString()));
    }

    // After zapping, back hands the session to the tab: its own listener
    // comes back and hears the status once; the last channel keeps playing.
    void closingAfterZappingHandsTheSessionBack() {
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{origin()}));
        // Before the world: closing the screen at its end still calls the preview's listener.
        int calls = 0;
        LivePlaybackStatus last;
        PlayerWorld world;
        const UiRows channels = clipChannels(origin(), 7, 3);
        auto preview = playingPreview(world, channels[0], &calls, &last);
        QVERIFY(preview);
        LivePlayerScreen& screen = world.open(world.args(channels[0], preview));
        world.started();
        world.answerChannels(channels);
        const int callsBefore = calls;

        world.key(Qt::Key_PageUp);
        world.advance(PlaybackSession::kDebounce);
        QVERIFY(waitForPhase(world, screen, LivePlaybackPhase::playing));
        QCOMPARE(screen.state().streamUrl(), channels[1].value("streamUrl").toString());
        QCOMPARE(calls, callsBefore);

        world.key(Qt::Key_Escape);
        QVERIFY(world.closed());
        QCOMPARE(calls, callsBefore + 1);
        QCOMPARE(last.phase, LivePlaybackPhase::playing);
        PlaybackSession* session = preview->session();
        QVERIFY(!session->isDisposed());
        QCOMPARE(session->requestedUrl(), std::optional<QString>(channels[1].value("streamUrl").toString()));
        QCOMPARE(await(session->engine()->player()->propertyText(mpvname::kPause)).value_or(QString()),
                 QString("no"));
        // Later statuses reach the tab's listener again.
        startTask(session->retryCurrent());
        world.settle();
        QVERIFY(QTest::qWaitFor([&] { return calls > callsBefore + 1; }, 5000));
        await(preview->stopPreviewPlayer());
    }

    void withoutAPreviewBackPausesThenDisposes() {
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{origin()}));
        PlayerWorld world;
        const UiRow channel = clipChannel(origin(), "7");
        LivePlayerScreen& screen = world.open(world.args(channel));
        world.started();
        QVERIFY(waitForPhase(world, screen, LivePlaybackPhase::playing));
        QVERIFY(!screen.state().playback().borrowsPreview());
        QPointer<PlaybackSession> session = screen.state().playback().session();
        qInstallMessageHandler(catchLine);
        world.key(Qt::Key_Escape);
        qInstallMessageHandler(nullptr);
        QVERIFY(world.closed());
        QVERIFY(QTest::qWaitFor([&] { return !session; }, 10000));
        QCOMPARE(linesWith("Navigating back - disposing player"), 1);
        QCOMPARE(linesWith("Playback stopped and disposed"), 1);
    }

    // The tab may dispose its preview while the player holds it: the player
    // never calls the disposed session and plays on a session of its own.
    void aDisposedPreviewIsNeverUsedAgain() {
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{origin()}));
        // Before the world: closing the screen at its end still calls the preview's listener.
        int calls = 0;
        LivePlaybackStatus last;
        PlayerWorld world;
        const UiRows channels = clipChannels(origin(), 7, 2);
        auto preview = playingPreview(world, channels[0], &calls, &last);
        QVERIFY(preview);
        LivePlayerScreen& screen = world.open(world.args(channels[0], preview));
        world.started();
        world.answerChannels(channels);
        await(preview->stopPreviewPlayer());
        const int callsBefore = calls;
        QVERIFY(!screen.state().playback().session());

        world.key(Qt::Key_PageUp);
        world.advance(PlaybackSession::kDebounce);
        QVERIFY(waitForPhase(world, screen, LivePlaybackPhase::playing));
        QVERIFY(screen.state().playback().session() && screen.state().playback().session() != preview->session());
        world.key(Qt::Key_Escape);
        QVERIFY(world.closed());
        QCOMPARE(calls, callsBefore);
    }

    void aFailedStreamOffersRetry() {
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{origin()}));
        PlayerWorld world;
        UiRow broken{{"id", "9"}, {"stream_id", "9"}, {"title", "Broken"}, {"streamUrl", origin() + "/missing"}};
        LivePlayerScreen& screen = world.open(world.args(broken));
        world.started();
        QVERIFY(QTest::qWaitFor(
            [&] {
                world.advance(Millis(500));
                return screen.state().playback().status().phase == LivePlaybackPhase::failed;
            },
            30000));
        world.settle();
        QCOMPARE(world.focusName(), QString("playback_retry"));
        QCOMPARE(screen.layers().status->messageText(), translate(u"player.channel_unavailable"));
        const int requests = m_origin->requestsFor("/missing");
        world.key(Qt::Key_Return);
        world.advance(PlaybackSession::kDebounce);
        QVERIFY(QTest::qWaitFor([&] { return m_origin->requestsFor("/missing") > requests; }, 10000));
    }

    // A status that refuses the request ends at once, with the status in the
    // log; one that can pass is asked again after the first back-off.
    void aRefusingStatusFailsAtOnce_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("final");
        QTest::newRow("not found") << "/missing" << true;
        QTest::newRow("gone") << "/status/410/alice/s3cret/9.ts" << true;
        QTest::newRow("forbidden") << "/status/403/alice/s3cret/9.ts" << true;
        QTest::newRow("unavailable") << "/status/503/alice/s3cret/9.ts" << false;
    }
    void aRefusingStatusFailsAtOnce() {
        QFETCH(QString, path);
        QFETCH(bool, final);
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{origin()}));
        PlayerWorld world;
        UiRow dead{{"id", "9"}, {"stream_id", "9"}, {"title", "Dead"}, {"streamUrl", origin() + path}};
        qInstallMessageHandler(catchLine);
        LivePlayerScreen& screen = world.open(world.args(dead));
        world.started();
        QVERIFY(QTest::qWaitFor(
            [&] {
                world.advance(Millis(10));
                const LivePlaybackPhase phase = screen.state().playback().status().phase;
                return phase == LivePlaybackPhase::failed || phase == LivePlaybackPhase::reconnecting;
            },
            20000));
        const QString status = path == u"/missing" ? QStringLiteral("404") : path.section('/', 2, 2);
        QCOMPARE(screen.state().playback().status().kind, std::optional<QString>("http_" + status));
        if (!final) {
            qInstallMessageHandler(nullptr);
            QCOMPARE(screen.state().playback().status().phase, LivePlaybackPhase::reconnecting);
            QCOMPARE(screen.state().playback().status().attempt, 1);
            const int requests = m_origin->requestsFor(path);
            world.advance(PlaybackSession::kBackoff[0]);
            QVERIFY(QTest::qWaitFor([&] { return m_origin->requestsFor(path) > requests; }, 10000));
            return;
        }
        QCOMPARE(screen.state().playback().status().phase, LivePlaybackPhase::failed);
        world.settle();
        QCOMPARE(world.focusName(), QString("playback_retry"));
        QCOMPARE(screen.layers().status->messageText(), translate(u"player.channel_unavailable"));
        // Nothing more is asked, however long the player stays.
        const int requests = m_origin->requestsFor(path);
        const int opens = PlayerEngine::openCount();
        for (int i = 0; i < 35; ++i) {
            world.advance(Millis(1000));
        }
        // No request without an open.
        QCOMPARE(PlayerEngine::openCount(), opens);
        qInstallMessageHandler(nullptr);
        QCOMPARE(screen.state().playback().status().phase, LivePlaybackPhase::failed);
        QCOMPARE(m_origin->requestsFor(path), requests);
        QCOMPARE(linesWith("KVIO_PLAYBACK failed for good: the server answered " + status), 1);
    }

    // An https channel whose server's certificate is refused ends at once with
    // a text of its own, and is never moved to the line's other server, plain
    // http, which would carry the line's password in the clear.
    void aRefusedCertificateEndsWithItsTextAndNoHttp() {
        QVERIFY(mediaClips());
        HttpsMediaOrigin secure(*mediaClips(), selfSignedCertificates());
        QVERIFY(secure.isListening());
        const QString secureBase = secure.url(QString());
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{secureBase, origin()}));
        PlayerWorld world;
        const UiRow channel = clipChannel(secureBase, "7");
        // Other tests play the same path from the http server.
        const int plainRequests = m_origin->requestsFor(pathOf(channel));
        LivePlayerScreen& screen = world.open(world.args(channel));
        world.started();
        // Time moves only to let each back-off pass, never while a stream
        // opens, so the refusal decides and not a picture that is late.
        QStringList kinds;
        QVERIFY(QTest::qWaitFor(
            [&] {
                const LivePlaybackStatus status = screen.state().playback().status();
                if (status.phase == LivePlaybackPhase::reconnecting && status.attempt > kinds.size()) {
                    kinds << status.kind.value_or(QString());
                    world.advance(PlaybackSession::kBackoff[size_t(status.attempt - 1)]);
                }
                return status.phase == LivePlaybackPhase::failed || status.phase == LivePlaybackPhase::playing;
            },
            60000));
        world.settle();
        QCOMPARE(screen.state().playback().status().phase, LivePlaybackPhase::failed);
        // A refused certificate is final: no reconnect, no other server.
        QCOMPARE(kinds, QStringList());
        QCOMPARE(screen.state().playback().status().kind, std::optional<QString>(QString::fromLatin1(kTlsCertificateFailure)));
        QCOMPARE(screen.layers().status->messageText(), translate(u"player.certificate_refused"));
        QCOMPARE(m_origin->requestsFor(pathOf(channel)), plainRequests);
        QCOMPARE(secure.requests(), 0);
        // Asking the same server again cannot help: the button leaves instead.
        QVERIFY(screen.layers().status->retryCannotHelp());
        QCOMPARE(screen.layers().status->buttonLabel(), translate(u"common.back"));
    }

    // A stream that stops sending with its connection open: the engine
    // reports buffering once the picture has used what came, the screen
    // shows it at once (no time passes on the app's clock), and the stall
    // still fails only after the session's 15 s.
    void aStalledStreamShowsItIsWaiting() {
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{origin()}));
        PlayerWorld world;
        UiRow channel{{"id", "8"}, {"stream_id", "8"}, {"title", "Stops"}, {"streamUrl", origin() + "/stops/8.ts"}};
        LivePlayerScreen& screen = world.open(world.args(channel));
        world.started();
        QVERIFY(waitForPhase(world, screen, LivePlaybackPhase::playing));
        QVERIFY(!screen.layers().status->spinnerShown());
        PlayerEngine* engine = screen.state().playback().engine();
        QVERIFY(engine);
        bool reported = false;
        connect(engine, &PlayerEngine::engineEvent, this, [&](const PlayerEngineEvent& event) {
            if (event.kind == PlayerEngineEventKind::bufferingChanged && event.buffering) {
                reported = true;
            }
        });
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         flushEvents();
                         return reported;
                     },
                     20000),
                 "the engine never reported the stall");
        world.settle();
        QCOMPARE(screen.state().playback().status().phase, LivePlaybackPhase::buffering);
        QVERIFY(screen.layers().status->spinnerShown());
        QVERIFY(screen.layers().status->messageText().isEmpty());
        world.advance(PlaybackSession::kWatchTime - Millis(100));
        QCOMPARE(screen.state().playback().status().phase, LivePlaybackPhase::buffering);
        world.advance(Millis(100));
        QCOMPARE(screen.state().playback().status().phase, LivePlaybackPhase::reconnecting);
        QCOMPARE(screen.state().playback().status().kind, std::optional<QString>(QStringLiteral("stall")));
        QVERIFY(!screen.layers().status->spinnerShown());
        QVERIFY(!screen.layers().status->messageText().isEmpty());
    }

    void backgroundStopsOnceWithinASecondAndResumes() {
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{origin()}));
        PlayerWorld world;
        LivePlayerScreen& screen = world.open(world.args(clipChannel(origin(), "7")));
        world.started();
        QVERIFY(waitForPhase(world, screen, LivePlaybackPhase::playing));
        // Hidden and inactive change nothing; a resume without a stop neither.
        AppLifecycle::instance().setState(AppLifecycleState::hidden);
        AppLifecycle::instance().setState(AppLifecycleState::resumed);
        world.settle();
        QCOMPARE(screen.state().playback().status().phase, LivePlaybackPhase::playing);

        qInstallMessageHandler(catchLine);
        AppLifecycle::instance().setState(AppLifecycleState::paused);
        world.advance(Millis(500));
        AppLifecycle::instance().setState(AppLifecycleState::detached);
        world.settle();
        qInstallMessageHandler(nullptr);
        QCOMPARE(linesWith("BACKGROUND EVENT: Stopping playback"), 1);
        QCOMPARE(linesWith("Background event debounced (too soon)"), 1);
        QVERIFY(waitForPhase(world, screen, LivePlaybackPhase::suspended));
        QVERIFY(screen.state().stoppedForBackground());

        AppLifecycle::instance().setState(AppLifecycleState::resumed);
        world.settle();
        world.advance(PlaybackSession::kDebounce);
        QVERIFY(waitForPhase(world, screen, LivePlaybackPhase::playing));
        QVERIFY(!screen.state().stoppedForBackground());
        QVERIFY(screen.state().controls().visible());
    }

    void fullScreenComesBackToAMaximisedWindow_data() {
        QTest::addColumn<bool>("maximized");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("maximised") << true
                                   << QStringList{"unmaximize", "fullScreen", "leaveFullScreen", "maximize"};
        QTest::newRow("normal") << false << QStringList{"fullScreen", "leaveFullScreen"};
    }
    void fullScreenComesBackToAMaximisedWindow() {
        QFETCH(bool, maximized);
        QFETCH(QStringList, calls);
        PlayerWorld world;
        world.window.maximized = maximized;
        UiRow channel{{"id", "1"}, {"title", "No address"}, {"streamUrl", ""}};
        world.open(world.args(channel));
        world.advance(Millis(10));
        // Full screen waits 50 ms after unmaximising.
        QCOMPARE(world.window.fullScreen, !maximized);
        world.advance(PlayerFullScreen::kDelay);
        QVERIFY(world.window.fullScreen);
        world.key(Qt::Key_Escape);
        QCOMPARE(world.window.calls, calls);
        QCOMPARE(world.window.maximized, maximized);
    }

    void noAddressMakesNoEngine() {
        PlayerWorld world;
        UiRow channel{{"id", "1"}, {"title", "No address"}, {"streamUrl", "null"}};
        LivePlayerScreen& screen = world.open(world.args(channel));
        world.started();
        QVERIFY(!screen.state().playback().engine());
        QVERIFY(!screen.state().playback().busy());
        QVERIFY(!screen.layers().video);
        // Space without an engine does nothing.
        world.key(Qt::Key_Space);
        QVERIFY(!screen.state().playback().engine());
    }
};

KVIO_WIDGET_TEST_MAIN(LivePlayerScreenTest)
#include "test_live_player_screen.moc"
