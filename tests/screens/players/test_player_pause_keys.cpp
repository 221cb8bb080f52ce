// Space and the media play/pause key pause and resume each of the three
// players, as real keys on real engines playing clips that ffmpeg made
// (served from loopback, the movie and the replay through the media proxy).

#include "screens/players/controls/controls_auto_hide_timer.h"
#include "screens/players/replay_world.h"
#include "screens/players/vod_world.h"
#include "ui_kit/app_lifecycle.h"

#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// The movie or the replay player, started: with its bar up (the focus on
// the play/pause button) or hidden alike, a press pauses, the next plays
// on, and the player stays open.
template <typename World, typename Screen>
void pausesAndResumes(World& world, Screen& screen, int qtKey, bool hidden, const QString& playPauseKey) {
    QVERIFY(world.started());
    QVERIFY(world.waitFor([&] { return screen.state().playback().playing(); }));
    if (hidden) {
        world.advance(ControlsAutoHideTimer::kDelay);
        QVERIFY(!screen.state().controlsVisible());
    } else {
        QCOMPARE(world.focusName(), playPauseKey);
    }
    // Real work only: the app's clock stands still meanwhile, so the bar stays as it is.
    const auto until = [&](bool playing) {
        return QTest::qWaitFor(
            [&] {
                world.settle();
                return screen.state().playback().playing() == playing;
            },
            20000);
    };
    world.key(qtKey);
    QVERIFY(until(false));
    world.key(qtKey);
    QVERIFY(until(true));
    QVERIFY(world.route && !world.route->isPopped());
}

} // namespace

class PlayerPauseKeysTest : public QObject {
    Q_OBJECT

    VodServers m_vod;
    ReplayServers m_replay;
    std::unique_ptr<PlayerOrigin> m_live;

    static void keyColumns() {
        QTest::addColumn<int>("qtKey");
        QTest::addColumn<bool>("hidden");
        QTest::newRow("space, controls shown") << int(Qt::Key_Space) << false;
        QTest::newRow("media play/pause, controls shown") << int(Qt::Key_MediaTogglePlayPause) << false;
        QTest::newRow("space, controls hidden") << int(Qt::Key_Space) << true;
        QTest::newRow("media play/pause, controls hidden") << int(Qt::Key_MediaTogglePlayPause) << true;
    }

private slots:
    void initTestCase() {
        m_vod.start();
        startPlayerTests(m_live);
        // Last: the replay's proxy carries the movie's streams as well.
        m_replay.start();
    }
    void cleanupTestCase() {
        m_vod.stop();
        m_replay.stop();
    }
    void init() {
        FocusRegistry::instance().resetForTests();
        AppLifecycle::instance().setState(AppLifecycleState::resumed);
        m_vod.reset();
        await(PlaybackProgressStore().clearPlaybackProgress("9"));
    }

    void movie_data() { keyColumns(); }
    void movie() {
        QFETCH(int, qtKey);
        QFETCH(bool, hidden);
        VodWorld world;
        VodPlayerScreen& screen =
            world.push(VodPlayerArgs{movieItem(), m_vod.a->base() + "/movie/u/p/9.mkv", std::nullopt, 0});
        pausesAndResumes(world, screen, qtKey, hidden, QStringLiteral("play_pause_button"));
    }

    void replay_data() { keyColumns(); }
    void replay() {
        QFETCH(int, qtKey);
        QFETCH(bool, hidden);
        ReplayWorld world;
        ReplayPlayerScreen& screen = world.open(m_replay.args());
        pausesAndResumes(world, screen, qtKey, hidden, QStringLiteral("replay_play_pause"));
    }

    // The live player with its controls up (hidden, a first key only
    // brings them back: the keys test has that).
    void live_data() {
        QTest::addColumn<int>("qtKey");
        QTest::newRow("space") << int(Qt::Key_Space);
        QTest::newRow("media play/pause") << int(Qt::Key_MediaTogglePlayPause);
        QTest::newRow("a keyboard's media play") << int(Qt::Key_MediaPlay);
    }
    void live() {
        QFETCH(int, qtKey);
        resetLiveWorld();
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{m_live->base()}));
        PlayerWorld world;
        const UiRow channel = clipChannel(m_live->base(), "7");
        LivePlayerScreen& screen = world.open(world.args(channel));
        world.started();
        QVERIFY(waitForPhase(world, screen, LivePlaybackPhase::playing));
        const auto playing = [&] {
            PlayerEngine* engine = screen.state().playback().engine();
            return engine && engine->state().playing;
        };
        QVERIFY(playing());
        if (!screen.state().controls().visible()) {
            // The wait outlasted the controls: OK on the parked focus brings them back.
            world.key(Qt::Key_Return);
        }
        QVERIFY(screen.state().controls().visible());
        world.key(qtKey);
        QVERIFY(QTest::qWaitFor(
            [&] {
                world.settle();
                return !playing();
            },
            20000));
        world.key(qtKey);
        QVERIFY(QTest::qWaitFor(
            [&] {
                world.settle();
                return playing();
            },
            20000));
        QVERIFY(!world.closed());
    }
};

KVIO_WIDGET_TEST_MAIN(PlayerPauseKeysTest)
#include "test_player_pause_keys.moc"
