/*
 * Runs the live preview on a real session against a local clip server and checks when it suspends,
 * resumes, outlives a hidden tab and is disposed. The server starts once, and its address goes
 * into both the fake line and the channel rows. Playback runs in real time, so phases are polled,
 * while the session's debounce follows a fake clock that the tests advance by hand. A check that
 * nothing happens therefore has to move that clock first.
 */
#include "player/player_engine.h"
#include "screens/live/live_world.h"
#include "support/fake_playback_line.h"
#include "support/media_fixtures.h"
#include "ui_kit/app_lifecycle.h"
#include "ui_kit/app_navigator.h"

#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// Runs the event loop until the phase is seen, and returns false after 20 seconds, so callers wrap
// it in QVERIFY.
bool waitForPhase(const LiveSection& section, LivePlaybackPhase phase) {
    return QTest::qWaitFor([&] { return section.previewState().playbackStatus().phase == phase; }, 20000);
}

} // namespace

// The preview on a real engine and session, playing a clip that ffmpeg made.
class LivePreviewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<MediaOrigin> m_origin;

    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_origin->server().port()); }

private slots:
    void initTestCase() {
        // QVERIFY2 returns on failure, so the dereference of mediaClips() below is not reached
        // without clips.
        QVERIFY2(mediaClips(), "ffmpeg could not make the clips");
        playerEnvironment().audioOutput = QStringLiteral("null");
        m_origin = std::make_unique<MediaOrigin>(*mediaClips());
        await(SettingsStore::instance().loadSettings());
    }
    void init() {
        resetLiveWorld();
        // The lifecycle is a singleton: a test that fails while the app is paused would hand that
        // state to the next.
        AppLifecycle::instance().setState(AppLifecycleState::resumed);
    }

    void hidingSuspendsAndOnlyAVisibleTabPlaysAgain() {
        // Declared first and so destroyed last: the world is torn down while the fake clock still
        // stands.
        ScopedFakeClock appTime;
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{origin()}));
        LiveWorld world;
        LiveSection& section = world.open();
        section.previewState().startLivePreview(mediaClipChannel(origin(), "7"));
        QVERIFY(waitForPhase(section, LivePlaybackPhase::playing));
        PlaybackSession* session = section.previewState().previewPlayer()->session();

        section.previewState().updateSectionVisibility(false);
        QVERIFY(waitForPhase(section, LivePlaybackPhase::suspended));
        // The reported phase and the engine are checked apart, since the engine may stop a little
        // later.
        QVERIFY(QTest::qWaitFor([&] { return !session->engine()->state().playing; }, 5000));
        // The app comes back while the tab is hidden: nothing plays.
        AppLifecycle::instance().setState(AppLifecycleState::paused);
        AppLifecycle::instance().setState(AppLifecycleState::resumed);
        // A play request would go out past the session's debounce.
        world.settle();
        // Settling first lets queued work start its timer, the advance makes it due, and the
        // second settle lets it act before the check.
        appTime->advance(PlaybackSession::kDebounce);
        world.settle();
        QCOMPARE(section.previewState().playbackStatus().phase, LivePlaybackPhase::suspended);

        section.previewState().updateSectionVisibility(true);
        // The session holds a request that follows another within 300 ms.
        appTime->advance(PlaybackSession::kDebounce);
        QVERIFY(waitForPhase(section, LivePlaybackPhase::playing));
        QCOMPARE(session->requestedUrl(),
                 std::optional<QString>(mediaClipChannel(origin(), "7").value("streamUrl").toString()));

        AppLifecycle::instance().setState(AppLifecycleState::hidden);
        QVERIFY(waitForPhase(section, LivePlaybackPhase::suspended));
        AppLifecycle::instance().setState(AppLifecycleState::resumed);
        appTime->advance(PlaybackSession::kDebounce);
        QVERIFY(waitForPhase(section, LivePlaybackPhase::playing));
    }

    void anOpenPlayerKeepsTheSessionAndClosingDisposesItOnce() {
        ScopedFakeClock appTime;
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{origin()}));
        AppNavigator navigator;
        auto* host = new QWidget;
        navigator.pushRoute(host);
        LiveWorld world;
        world.livePlayer = [](const LivePlayerArgs&) { return new QWidget; };
        LiveSection& section = world.open();
        section.setHostWidget(host);
        world.rows.answer("1", UiRows{mediaClipChannel(origin(), "7")});
        world.settle();

        // Started and not awaited, because the player has to stay open during the checks that
        // follow.
        startTask(section.previewState().openLiveFullScreen(section.channelState().channels()[0]));
        QVERIFY(section.previewState().fullPlayerOpen());
        QVERIFY(waitForPhase(section, LivePlaybackPhase::playing));
        // This shared pointer keeps the player alive after close() has cleared the section's own,
        // so its stop and disposal can still be read.
        std::shared_ptr<PreviewPlayer> player = section.previewState().previewPlayer();
        const int generation = player->session()->generation();
        section.previewState().updateSectionVisibility(false);
        AppLifecycle::instance().setState(AppLifecycleState::paused);
        // A suspension would go out past the session's debounce.
        world.settle();
        appTime->advance(PlaybackSession::kDebounce);
        world.settle();
        QCOMPARE(player->session()->status().phase, LivePlaybackPhase::playing);
        // The same generation as before shows that playback went on, and was not stopped and
        // started again unseen.
        QCOMPARE(player->session()->generation(), generation);
        AppLifecycle::instance().setState(AppLifecycleState::resumed);
        navigator.pop();
        world.settle();
        QVERIFY(!section.previewState().fullPlayerOpen());

        section.close();
        QVERIFY(!section.previewState().previewPlayer());
        QVERIFY(player->stopped());
        // Stopping shows at once but disposal may end later, hence the wait.
        QVERIFY(QTest::qWaitFor([&] { return player->session()->isDisposed(); }, 10000));
        // A stopped preview is not stopped again.
        await(player->stopPreviewPlayer());
        QVERIFY(player->stopped());
    }
};

KVIO_WIDGET_TEST_MAIN(LivePreviewTest)
#include "test_live_preview.moc"
