// Screenshots of the movie and episode player's layers in both languages at
// both reference sizes: the options sheet on its list and on a group, the
// resume question, the error view, the sleep prompt and the up-next card.

#include "library/playback_progress.h"
#include "screens/players/controls/controls_overlay_controller.h"
#include "screens/players/controls/sleep_timer.h"
#include "screens/players/vod_world.h"
#include "support/screen_shots.h"
#include "ui_kit/app_lifecycle.h"
#include "ui_kit/modal_queue.h"

#include <QtTest>

using namespace kvio;
using namespace kvio::test;

// The servers in m_servers live for the whole run and serve each row, so a block that changes one
// of them has to put it back before the next block starts.
class VodPlayerShotsTest : public QObject {
    Q_OBJECT

    VodServers m_servers;

private slots:
    void initTestCase() { m_servers.start(); }
    void cleanupTestCase() { m_servers.stop(); }

    void layers_data() { addShotRows("vod"); }
    void layers() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        FocusRegistry::instance().resetForTests();
        AppLifecycle::instance().setState(AppLifecycleState::resumed);
        await(SettingsStore::instance().writeSetting("ui_language", language));
        // QVERIFY returns from the lambda only: a shot that fails marks the row as failed, and the
        // layers after it are still tried.
        const auto shot = [&](QWidget& widget, const char* what) {
            QVERIFY(saveShot(widget, "screens_players", language, size, what));
        };
        {
            // The key is the default id of movieItem(), and the progress has to be stored before
            // the page is pushed, as it is what brings up the resume question.
            await(PlaybackProgressStore().savePlaybackProgress("9", 4000, 6000));
            // Each block has a world of its own; its destructor takes the player's route off and
            // settles before the next world is built.
            VodWorld world(size);
            VodPlayerScreen& screen = world.push(
                VodPlayerArgs{movieItem(), m_servers.a->base() + "/movie/u/p/9.mkv", std::nullopt, 0});
            QVERIFY(world.waitStill([] { return currentModalId() == std::optional<QString>("vod_resume"); }));
            world.settle();
            shot(world.navigator, "vod-resume");
            world.key(Qt::Key_Right);
            world.key(Qt::Key_Return);
            QVERIFY(world.waitStill([] { return !currentModalId(); }));
            QVERIFY(world.waitFor([&] { return screen.state().tracks().applied(); }));
            screen.state().overlay().showOptionsOverlay(std::nullopt, QStringLiteral("options_button"));
            world.advance(Millis(400));
            shot(world.navigator, "vod-options");
            world.key(Qt::Key_Return);
            world.advance(Millis(400));
            shot(world.navigator, "vod-options-audio");
            world.key(Qt::Key_Escape);
            world.key(Qt::Key_Escape);
            // One minute is 60,000 ms on the fake clock, so the advance below lands exactly on the
            // moment the prompt is due.
            screen.state().sleepTimer().setSleepMinutes(1);
            world.advance(Millis(60000));
            QVERIFY(screen.state().sleepPromptShown());
            shot(world.navigator, "vod-sleep");
        }
        {
            // Set before the page is pushed, so that the very first request already gets a 503.
            m_servers.a->failing = true;
            VodWorld world(size);
            VodPlayerScreen& screen = world.push(
                VodPlayerArgs{movieItem(), m_servers.a->base() + "/movie/u/p/9.mkv", std::nullopt, 0});
            QVERIFY(world.waitFor([&] { return screen.state().playback().errorText().has_value(); }));
            world.advance(Millis(200));
            shot(world.navigator, "vod-error");
            m_servers.a->failing = false;
        }
        {
            // Both entries play the 3 s clip, so the first one reaches its end during the wait and
            // the countdown to the second starts.
            const EpisodeQueue queue{episodeEntry(m_servers.a->base(), 1, 3, "Pilot"),
                                     episodeEntry(m_servers.a->base(), 1, 4, "The second episode of the first season")};
            VodWorld world(size);
            VodPlayerScreen& screen = world.push(VodPlayerArgs{queue[0].item, queue[0].url, queue, 0});
            QVERIFY(world.waitFor([&] { return screen.state().countdown().seconds().has_value(); }));
            world.advance(Millis(300));
            shot(world.navigator, "vod-up-next");
        }
        // The settings store is shared by the process; this restores the language that
        // VodServers::start() wrote.
        await(SettingsStore::instance().writeSetting("ui_language", "en"));
    }
};

KVIO_WIDGET_TEST_MAIN(VodPlayerShotsTest)
#include "test_vod_player_shots.moc"
