// The state the movie, episode and replay players share, without a window:
// the up-next countdown on a fake clock, and the engine host with the
// options' choices over a real engine playing a clip that ffmpeg made from a
// server on loopback.

#include "screens/players/vod/next_episode_countdown.h"
#include "screens/players/core/playback_choices.h"
#include "screens/players/core/player_engine_host.h"
#include "screens/players/controls/seek_controller.h"
#include "screens/players/vod_world.h"

#include <QSignalSpy>
#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// The result points into the list passed in, so the caller must keep that list alive while using
// it; an id that is not found gives null.
const PlayerOptionGroup* groupOf(const QList<PlayerOptionGroup>& groups, const QString& id) {
    for (const PlayerOptionGroup& group : groups) {
        if (group.id == id) {
            return &group;
        }
    }
    return nullptr;
}

} // namespace

class PlaybackCoreTest : public QObject {
    Q_OBJECT

    VodServers m_servers;

private slots:
    void initTestCase() { m_servers.start(); }
    void cleanupTestCase() { m_servers.stop(); }

    // Each tick lowers the number by one, but the tick that would reach zero emits due instead of
    // ticked. Were kStart 5, four ticks would show 4, 3, 2 and 1, and the fifth would fire due;
    // hence kStart - 1 ticked signals in all.
    void theCountdownFallsDueAfterItsSeconds() {
        FakeClock clock;
        NextEpisodeCountdown countdown(clock);
        QSignalSpy ticked(&countdown, &NextEpisodeCountdown::ticked);
        QSignalSpy due(&countdown, &NextEpisodeCountdown::due);
        countdown.start();
        QCOMPARE(countdown.seconds(), std::optional<int>(NextEpisodeCountdown::kStart));
        for (int shown = NextEpisodeCountdown::kStart - 1; shown >= 1; --shown) {
            clock.advance(NextEpisodeCountdown::kTick);
            QCOMPARE(countdown.seconds(), std::optional<int>(shown));
        }
        QCOMPARE(ticked.count(), NextEpisodeCountdown::kStart - 1);
        QCOMPARE(due.count(), 0);
        // The last second runs out into the next episode, once.
        clock.advance(NextEpisodeCountdown::kTick);
        QCOMPARE(due.count(), 1);
        clock.advance(NextEpisodeCountdown::kTick * 5);
        QCOMPARE(due.count(), 1);
        QCOMPARE(ticked.count(), NextEpisodeCountdown::kStart - 1);
    }

    // The two ways to stop differ in what stays behind: cancel ends the countdown, so running
    // turns false, while stopTicking freezes the number on display. One spy covers both halves,
    // and restarting the same object shows that a cancel does not use it up.
    void aCancelledOrStoppedCountdownCountsNoMore() {
        FakeClock clock;
        NextEpisodeCountdown countdown(clock);
        QSignalSpy due(&countdown, &NextEpisodeCountdown::due);
        countdown.start();
        clock.advance(NextEpisodeCountdown::kTick * 3);
        countdown.cancel();
        QVERIFY(!countdown.running());
        clock.advance(NextEpisodeCountdown::kTick * 20);
        QCOMPARE(due.count(), 0);
        // A page that leaves keeps its card as it was.
        countdown.start();
        clock.advance(NextEpisodeCountdown::kTick * 2);
        countdown.stopTicking();
        clock.advance(NextEpisodeCountdown::kTick * 20);
        // Two ticks ran before the stop, and the twenty after it must leave the number where it
        // was.
        QCOMPARE(countdown.seconds(), std::optional<int>(NextEpisodeCountdown::kStart - 2));
        QCOMPARE(due.count(), 0);
    }

    void choicesAreKeptWithoutAnEngine() {
        // Both settings are written before the object is built, because it takes its starting size
        // and aspect from the store.
        await(SettingsStore::instance().writeSetting("subtitle_size", 30));
        await(SettingsStore::instance().writeSetting("aspect_ratio", "fill"));
        PlaybackChoices choices(0.7);
        QCOMPARE(choices.subtitleSize(), 30);
        QCOMPARE(choices.aspectMode(), QStringLiteral("fill"));
        QSignalSpy changed(&choices, &PlaybackChoices::changed);
        // Out-of-range values are clamped, not refused: 1.8 becomes 1.0 and -1 becomes 0.0. Each
        // setter still reports one change, which makes three signals, the last at index 2 for the
        // quality.
        choices.setVolume(1.8);
        choices.setSubtitleBackground(-1);
        choices.setQualityHeight(240);
        QCOMPARE(choices.volume(), 1.0);
        QCOMPARE(choices.subtitleBackground(), 0.0);
        QCOMPARE(choices.qualityHeight(), std::optional<int>(240));
        QCOMPARE(changed.count(), 3);
        QCOMPARE(changed.at(2).at(0).value<PlaybackChoices::Choice>(), PlaybackChoices::Choice::quality);
        // No sheet without an engine.
        QVERIFY(choices.optionGroups({}).isEmpty());
        // The settings store is shared by the whole process, so the values are set to 24 and fit
        // again for the tests that follow.
        await(SettingsStore::instance().writeSetting("subtitle_size", 24));
        await(SettingsStore::instance().writeSetting("aspect_ratio", "fit"));
    }

    void theHostPlaysOneEngineAtATimeAndLetsItGo() {
        FakeClock clock;
        PlayerEngineHost host(clock);
        PlaybackChoices choices(0.7);
        QSignalSpy states(&host, &PlayerEngineHost::stateChanged);
        QSignalSpy tracks(&host, &PlayerEngineHost::tracksChanged);
        QSignalSpy releasing(&host, &PlayerEngineHost::releasing);
        QSignalSpy events(&host, &PlayerEngineHost::engineEvent);

        PlayerEngine* first = host.create(16 * 1024 * 1024);
        QCOMPARE(host.engine(), first);
        // The raw pointer and the shared handle must name the same engine.
        QCOMPARE(host.current().get(), first);
        // A new engine replaces the first, which goes with its picture.
        PlayerEngine* engine = host.create();
        // Creating over a living engine releases the old one first, so this count is 1 before
        // release has been called directly.
        QCOMPARE(releasing.count(), 1);
        QCOMPARE(host.engine(), engine);
        // The engine is attached and the rate set before anything is opened; the options sheet
        // further down must still show 1.5 as the selected speed.
        choices.attach(engine);
        choices.setRate(1.5);
        await(engine->open(m_servers.a->base() + "/movie/u/p/9.mkv", 1, PlayerEngine::defaultHeaders()));
        QVERIFY(QTest::qWaitFor([&] { return host.seek().hasDuration() || !states.isEmpty(); }, 20000));
        QVERIFY(QTest::qWaitFor([&] { return !engine->tracks().isEmpty(); }, 20000));
        QVERIFY(tracks.count() >= 1);
        // The first frame may have arrived during the waits above, so the search goes through
        // every recorded event instead of waiting for a new one. It also compares the sender, so
        // that an event from the replaced engine cannot pass.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return std::any_of(events.begin(), events.end(), [&](const QList<QVariant>& e) {
                    return e.at(0).value<PlayerEngine*>() == engine &&
                           e.at(1).value<PlayerEngineEvent>().kind == PlayerEngineEventKind::firstFrame;
                });
            },
            20000));
        // The sheet over the engine's tracks: both audio tracks, the speed chosen.
        const QList<PlayerOptionGroup> groups = choices.optionGroups({});
        const PlayerOptionGroup* audio = groupOf(groups, QStringLiteral("audio"));
        QVERIFY(audio);
        QCOMPARE(audio->choices.size(), 2);
        const PlayerOptionGroup* speed = groupOf(groups, QStringLiteral("speed"));
        QVERIFY(speed);
        QVERIFY(std::any_of(speed->choices.begin(), speed->choices.end(), [](const PlayerOptionChoice& c) {
            return c.selected && c.label.contains(QStringLiteral("1.5"));
        }));

        // A QPointer turns null when its object is destroyed, which lets the test see the end of
        // an engine it does not own.
        QPointer<PlayerEngine> released(engine);
        host.release(true);
        QCOMPARE(releasing.count(), 2);
        // The host lets go at once, though the engine itself is destroyed later. A second release
        // finds nothing to do and must not signal again, so the count stays at 2.
        QVERIFY(!host.engine());
        host.release(true);
        QCOMPARE(releasing.count(), 2);
        // Disposed in the background; nothing of it reaches the host any more.
        const qsizetype told = states.count();
        // Waiting runs the event loop, so a late signal from the dying engine would be delivered
        // here and raise the count taken just before.
        QVERIFY(QTest::qWaitFor([&] { return !released; }, 20000));
        QCOMPARE(states.count(), told);
        // Without an engine a seek is done at once.
        host.seek().seekTo(std::chrono::seconds(5));
        // The fake clock is never advanced in this test, so the pending target has to clear
        // without the clock's help.
        QVERIFY(QTest::qWaitFor([&] { return !host.seek().pendingTarget(); }, 5000));
    }
};

KVIO_WIDGET_TEST_MAIN(PlaybackCoreTest)
#include "test_playback_core.moc"
