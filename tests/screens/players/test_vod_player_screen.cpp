// The movie and episode player on a real engine playing clips that ffmpeg
// made, from servers on loopback through the media proxy: the start and
// full screen, server failover, the error view and retry, the resume
// question and its 15 s, saves that wait for it, track preferences, the
// options sheet over real keys, the sleep prompt, and the countdown into
// the next episode, which replaces the page.

#include "library/playback_progress.h"
#include "core/ui_texts.h"
#include "library/watch_history_service.h"
#include "screens/players/controls/player_control_bar.h"
#include "screens/players/controls/controls_overlay_controller.h"
#include "screens/players/controls/player_options_panel.h"
#include "screens/players/controls/seek_controller.h"
#include "screens/players/controls/sleep_timer.h"
#include "screens/players/vod_world.h"
#include "support/https_media_origin.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/app_lifecycle.h"
#include "ui_kit/modal_queue.h"

#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// Plays movies and episodes in a VodPlayerScreen inside a VodWorld, steers them with keys, and
// reads the result from the screen's state(), the focused name and the recorded window calls.
// Settings and saved progress live in shared stores that outlast a world, so a test writes those
// the opening depends on before push() and init clears the common ones between tests. What arrives
// on its own time is awaited with waitFor, while advance moves time on by a stated amount for
// timers and for proving that nothing happens. Server failures are set on the shared m_servers,
// with a ScopedActiveLine naming the servers the player may switch between.
void writeProgress(const QString& key, qint64 position, qint64 duration) {
    await(PlaybackProgressStore().savePlaybackProgress(key, position, duration));
}

// The result points into the list passed in, so it is good only while that list lives unchanged.
// The first selected track of the kind wins. Null means that none is selected, which the tests
// also use as proof that subtitles are off.
const PlayerTrack* selectedOf(const QList<PlayerTrack>& tracks, PlayerTrackType kind) {
    for (const PlayerTrack& track : tracks) {
        if (track.kind == kind && track.selected) {
            return &track;
        }
    }
    return nullptr;
}

// The first position the current engine tells after its open (0 when none comes).
Micros firstToldPosition(VodWorld& world, VodPlayerScreen& screen) {
    // Zero doubles as "nothing told", so a wait that runs out returns 0 and fails the callers'
    // lower bounds. The engine is fetched again on every poll because there is none while the
    // resume question is open. Taking the first position above zero is what tells an opening at 70
    // s from one at 0 that seeks later: the second could tell a small position first.
    Micros told{0};
    world.waitFor([&] {
        PlayerEngine* engine = screen.state().engine();
        if (engine && engine->state().position > Micros(0)) {
            told = engine->state().position;
        }
        return told > Micros(0);
    });
    return told;
}

} // namespace

// Qt Test runs the private slots as tests, with initTestCase and cleanupTestCase once around them
// all and init before each test and each row of a _data table. The servers therefore keep running
// through the whole class, and what a test changes on them has to be undone by the reset in init.
class VodPlayerScreenTest : public QObject {
    Q_OBJECT

    VodServers m_servers;

    // Builds the address from a server's base and a fixed path, so the same movie can be asked of
    // either server by exchanging the base alone. The default id 9 is also the progress key that
    // init clears.
    QString movieOn(const VodOrigin& origin, const QString& id = QStringLiteral("9")) const {
        return origin.base() + "/movie/u/p/" + id + ".mkv";
    }

private slots:
    void initTestCase() { m_servers.start(); }
    void cleanupTestCase() { m_servers.stop(); }
    void init() {
        // The focus registry and the app lifecycle are single instances for the whole process.
        // Without this a test would start with the focus entries of the one before, or in the
        // detached state that the quitting test sets.
        FocusRegistry::instance().resetForTests();
        AppLifecycle::instance().setState(AppLifecycleState::resumed);
        m_servers.reset();
        // Only the entry of movie 9 is cleared, and only the five settings below are set to null.
        // With no entry the player starts without asking; with an entry and a null resume_mode it
        // asks. A test that changes another setting, such as ui_language or aspect_ratio, has to
        // put it back itself.
        await(PlaybackProgressStore().clearPlaybackProgress("9"));
        await(SettingsStore::instance().writeSetting("resume_mode", QJsonValue()));
        await(SettingsStore::instance().writeSetting("audio_language", QJsonValue()));
        await(SettingsStore::instance().writeSetting("subtitles_default", QJsonValue()));
        await(SettingsStore::instance().writeSetting("subtitle_language", QJsonValue()));
        await(SettingsStore::instance().writeSetting("autoplay_next", QJsonValue()));
    }

    void playsFullScreenAndSavesOnClose() {
        VodWorld world;
        // Set before the push, so the screen meets a maximised window when it goes full screen.
        // That gives both halves of the call list something to show: unmaximize before fullScreen
        // on the way in, leaveFullScreen before maximize on the way out.
        world.window.maximized = true;
        VodPlayerScreen& screen = world.push(VodPlayerArgs{movieItem(), movieOn(*m_servers.a), std::nullopt, 0});
        QVERIFY(screen.state().showsLoadingText());
        // 67108864 bytes are 64 × 1024 × 1024, that is 64 MiB. The value is read before the engine
        // has started, so it has to be settled by the time push() returns.
        QCOMPARE(screen.state().demuxerBytes(), qint64(67108864));
        QVERIFY(world.started());
        QVERIFY(world.waitFor([&] { return screen.state().playback().firstFrameSeen(); }));
        QVERIFY(screen.state().showsControlBar());
        QCOMPARE(world.focusName(), QStringLiteral("play_pause_button"));
        // A maximised window is restored first, then goes full screen.
        QVERIFY(world.waitFor([&] { return world.window.fullScreen; }));
        QCOMPARE(world.window.calls, (QStringList{"unmaximize", "fullScreen"}));
        // One server: no first-frame timer, no switch.
        QVERIFY(!screen.state().playback().firstFrameTimerRunning());
        QVERIFY(world.waitFor([&] { return screen.state().seek().hasDuration(); }));
        // The duration counts microseconds, and the whole-number division drops the fraction:
        // anything from 90 s to just under 91 s gives 90.
        QCOMPARE(screen.state().seek().duration().count() / 1000000, qint64(90));
        // init removed the saved entry, so there is nothing to ask about and the decision falls
        // without a dialog.
        QVERIFY(screen.state().resume().decided());
        // Back leaves; the close saves the position and gives the window back.
        world.key(Qt::Key_Escape);
        // The page may already be deleted or only popped when the key returns; both count as
        // having left, so a null route is accepted too.
        QVERIFY(!world.route || world.route->isPopped());
        // The save and the window calls of the close may still be under way. They have to finish
        // before the calls and the store are read; mid(2) then skips the two calls made at the
        // start.
        world.settle();
        QCOMPARE(world.window.calls.mid(2), (QStringList{"leaveFullScreen", "maximize"}));
        const auto saved = storedProgress("9");
        QVERIFY(saved);
        // The store keeps whole seconds, not the engine's microseconds, so the 90 s clip is saved
        // as 90.
        QCOMPARE(saved->duration, qint64(90));
        const HistoryEntries history = await(WatchHistoryService().loadWatchHistory());
        QVERIFY(!history.isEmpty());
        QCOMPARE(QString::fromStdString(history.first().value("stream_id", std::string())), QStringLiteral("9"));
    }

    void labelsHdrAfterTheFirstPicture() {
        VodWorld world;
        VodPlayerScreen& screen =
            world.push(VodPlayerArgs{movieItem("12"), m_servers.a->base() + "/hdr/u/p/12.mkv", std::nullopt, 0});
        QVERIFY(world.started());
        // The format may come later than the start, so it is awaited and not read at once. Three
        // stages are then checked in order: the engine's own name hdr10, the label HDR10 made from
        // it, and the same label handed to the control bar.
        QVERIFY(world.waitFor([&] { return screen.state().engine()->state().hdrFormat.has_value(); }));
        QCOMPARE(screen.state().engine()->state().hdrFormat, std::optional<QString>("hdr10"));
        QVERIFY(world.waitFor([&] { return screen.state().playback().hdrLabel().has_value(); }));
        QCOMPARE(screen.state().playback().hdrLabel(), std::optional<QString>("HDR10"));
        QCOMPARE(screen.controlBar()->inputs().hdrLabel, std::optional<QString>("HDR10"));
        // The SDR movie has none.
        VodPlayerScreen& plain = world.push(VodPlayerArgs{movieItem(), movieOn(*m_servers.a), std::nullopt, 0});
        QVERIFY(world.waitFor([&] { return plain.state().playback().firstFrameSeen(); }));
        // A label that must not appear cannot be waited for. The 200 ms after the first picture
        // give a late one the time to show up before its absence is checked.
        world.advance(Millis(200));
        QCOMPARE(plain.state().engine()->state().hdrFormat, std::nullopt);
        QCOMPARE(plain.state().playback().hdrLabel(), std::nullopt);
    }

    void switchesServerWhenTheFirstFails() {
        m_servers.a->failing = true;
        // The line lists both servers, which gives the player somewhere to go when the first one
        // fails. It is declared before the world, and locals are destroyed in reverse order, so it
        // stays active until the world and its screen are gone.
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{m_servers.a->base(), m_servers.b->base()}),
                                testLineServices().guard);
        VodWorld world;
        VodPlayerScreen& screen = world.push(VodPlayerArgs{movieItem(), movieOn(*m_servers.a), std::nullopt, 0});
        // The open on the first server may complete before its failure arrives.
        QVERIFY(world.waitFor([&] { return screen.state().playback().originSwitches() == 1 && screen.state().playback().firstFrameSeen(); }));
        QVERIFY(screen.state().playback().started());
        QVERIFY(screen.state().playback().resolvedAddress().startsWith(m_servers.b->base()));
        QVERIFY(!screen.state().playback().errorText());
        QVERIFY(m_servers.b->requests() > 0);
    }

    void oneServerShowsTheErrorAndRetries() {
        m_servers.a->failing = true;
        // With a single server in the line there is nothing to switch to, so the failure has to
        // end in the error view.
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{m_servers.a->base()}),
                                testLineServices().guard);
        VodWorld world;
        VodPlayerScreen& screen = world.push(VodPlayerArgs{movieItem(), movieOn(*m_servers.a), std::nullopt, 0});
        QVERIFY(world.waitFor([&] { return screen.state().playback().errorText().has_value(); }));
        world.settle();
        // A first-frame timer left running could still fire while the error view is up, so it must
        // have stopped by now.
        QVERIFY(!screen.state().playback().firstFrameTimerRunning());
        QCOMPARE(*screen.state().playback().errorText(), translate(u"player.cannot_play"));
        QVERIFY(screen.errorView()->isVisible());
        QVERIFY(!screen.state().showsControlBar());
        QCOMPARE(world.focusName(), QStringLiteral("error_retry"));
        // Retry starts again from the beginning, and plays.
        m_servers.a->failing = false;
        world.key(Qt::Key_Return);
        // Checked straight after the key, without a wait: retry has to take the error away at
        // once, before the new opening has any result.
        QVERIFY(!screen.state().playback().errorText());
        QVERIFY(world.waitFor([&] { return screen.state().playback().firstFrameSeen(); }));
        // The bound is loose because some playback may have passed by the time the first picture
        // is noticed. In a clip of 90 s, less than 10 s still means a start from the beginning.
        QVERIFY(screen.state().seek().displayedPosition() < std::chrono::seconds(10));
    }

    // A server whose certificate is refused: the error names it, no other
    // server is tried, and its one button leaves instead of retrying.
    void aRefusedCertificateIsNamedAndOffersNoRetry() {
        QVERIFY(mediaClips());
        HttpsMediaOrigin secure(*mediaClips(), selfSignedCertificates());
        QVERIFY(secure.isListening());
        const QString base = secure.url(QString());
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{base}), testLineServices().guard);
        VodWorld world;
        VodPlayerScreen& screen = world.push(VodPlayerArgs{movieItem(), base + "/movie/u/p/9.mkv", std::nullopt, 0});
        QVERIFY(world.waitFor([&] { return screen.state().playback().errorText().has_value(); }));
        world.settle();
        QCOMPARE(*screen.state().playback().errorText(), translate(u"player.video_certificate_refused"));
        QCOMPARE(screen.state().playback().originSwitches(), 0);
        // The certificate is refused during the TLS handshake, before an HTTP request can be sent,
        // so the server counts none even though it was contacted.
        QCOMPARE(secure.requests(), 0);
        QCOMPARE(world.focusName(), QStringLiteral("error_retry"));
        // The leaving button has the same focus name as the retry button of the ordinary error, so
        // the name cannot tell them apart. The label and the effect of the key are checked for
        // that reason.
        auto* button = qobject_cast<FocusButton*>(FocusRegistry::instance().findFocusEntry(QStringLiteral("error_retry")));
        QVERIFY(button);
        QCOMPARE(button->config().label, translate(u"common.back"));
        world.key(Qt::Key_Return);
        QVERIFY(world.waitFor([&] { return world.route.isNull() || world.route->isPopped(); }));
    }

    void resumeContinuesByItselfAfterFifteenSeconds() {
        // The entry says 70 of 1000 s although the clip lasts 90 s. The odd duration marks it: a
        // save made by the player would carry 90, as the close in the first test does.
        writeProgress("9", 70, 1000);
        VodWorld world;
        // The count is static and goes on from test to test, so it is taken before the push and
        // compared with itself later instead of with zero.
        const int opens = PlayerEngine::openCount();
        VodPlayerScreen& screen = world.push(VodPlayerArgs{movieItem(), movieOn(*m_servers.a), std::nullopt, 0});
        QVERIFY(world.waitStill([] { return currentModalId() == std::optional<QString>("vod_resume"); }));
        QVERIFY(screen.state().resume().autoPending());
        QCOMPARE(world.focusName(), QStringLiteral("resume_continue"));
        // Nothing is heard or seen while the question waits: no engine, no open.
        world.advance(Millis(10000));
        QVERIFY(!screen.state().engine());
        QCOMPARE(PlayerEngine::openCount(), opens);
        QVERIFY(!screen.state().playback().started());
        QVERIFY(!screen.state().showsLoading());
        QCOMPARE(storedProgress("9")->position, qint64(70));
        world.advance(Millis(5000));
        QVERIFY(world.waitFor([] { return !currentModalId(); }));
        QVERIFY(screen.state().resume().decided());
        // The engine opens at the point: its first picture is already there.
        QVERIFY(firstToldPosition(world, screen) >= std::chrono::seconds(69));
        QVERIFY(!screen.state().seek().isBusy());
        QVERIFY(world.waitFor([&] { return screen.state().seek().displayedPosition() >= std::chrono::seconds(70); }));
    }

    void resumeAnswers_data() {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<bool>("resumes");
        QTest::newRow("resume") << QList<int>{Qt::Key_Return} << true;
        // Escape does not leave the page here; it counts as an answer and resumes, exactly as
        // Return on the focused button does. Starting over needs two keys, because Right first has
        // to move the focus.
        QTest::newRow("back resumes") << QList<int>{Qt::Key_Escape} << true;
        QTest::newRow("start over") << QList<int>{Qt::Key_Right, Qt::Key_Return} << false;
    }
    void resumeAnswers() {
        QFETCH(QList<int>, keys);
        QFETCH(bool, resumes);
        writeProgress("9", 70, 1000);
        VodWorld world;
        VodPlayerScreen& screen = world.push(VodPlayerArgs{movieItem(), movieOn(*m_servers.a), std::nullopt, 0});
        QVERIFY(world.waitStill([] { return currentModalId() == std::optional<QString>("vod_resume"); }));
        // A key stops the automatic continue: the question then waits.
        world.key(keys.first());
        // Return and Escape answer at once, so only the two-key row stops here between its keys.
        // Right has ended the automatic continue, and 20 s, more than the 15 s it would have
        // taken, must leave the dialog open with no engine made.
        if (keys.size() > 1) {
            QVERIFY(!screen.state().resume().autoPending());
            QCOMPARE(world.focusName(), QStringLiteral("resume_start_over"));
            world.advance(Millis(20000));
            QCOMPARE(currentModalId(), std::optional<QString>("vod_resume"));
            QVERIFY(!screen.state().engine());
            world.key(keys.at(1));
        }
        QVERIFY(world.waitFor([] { return !currentModalId(); }));
        const Micros told = firstToldPosition(world, screen);
        if (resumes) {
            QVERIFY(told >= std::chrono::seconds(69));
            QCOMPARE(storedProgress("9")->position, qint64(70));
        } else {
            // Above zero proves that a position really was told, since 0 stands for none, and
            // below 10 s proves that the saved 70 s was not used. Starting over also deletes the
            // entry, which happens in its own time and is therefore awaited.
            QVERIFY(told > Micros(0) && told < std::chrono::seconds(10));
            QVERIFY(world.waitFor([] { return !storedProgress("9"); }));
        }
        QVERIFY(world.waitFor([&] { return world.focusName() == QStringLiteral("play_pause_button"); }));
    }

    void quittingWhileTheQuestionWaitsKeepsTheEntry() {
        writeProgress("9", 70, 1000);
        VodWorld world;
        world.push(VodPlayerArgs{movieItem(), movieOn(*m_servers.a), std::nullopt, 0});
        QVERIFY(world.waitStill([] { return currentModalId() == std::optional<QString>("vod_resume"); }));
        // The app is detached first and the page removed afterwards, so the screen goes through
        // both ways of ending while the question is unanswered. Neither may write a position for a
        // movie that has not been opened: the entry must still read 70 of 1000.
        AppLifecycle::instance().setState(AppLifecycleState::detached);
        world.settle();
        world.navigator.removeRoute(world.route);
        world.settle();
        const auto kept = storedProgress("9");
        QVERIFY(kept);
        QCOMPARE(kept->position, qint64(70));
        QCOMPARE(kept->duration, qint64(1000));
        AppLifecycle::instance().setState(AppLifecycleState::resumed);
    }

    void resumeModes_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("seeks");
        // Both modes decide without the dialog: "always" opens at the saved point and "never" at
        // the beginning.
        QTest::newRow("always") << "always" << true;
        QTest::newRow("never") << "never" << false;
    }
    void resumeModes() {
        QFETCH(QString, mode);
        QFETCH(bool, seeks);
        await(SettingsStore::instance().writeSetting("resume_mode", mode));
        writeProgress("9", 70, 1000);
        VodWorld world;
        VodPlayerScreen& screen = world.push(VodPlayerArgs{movieItem(), movieOn(*m_servers.a), std::nullopt, 0});
        QVERIFY(world.started());
        QVERIFY(world.waitFor([&] { return screen.state().resume().decided(); }));
        QVERIFY(!currentModalId());
        if (seeks) {
            // Opened at the point, not at 0 and then moved.
            QVERIFY(firstToldPosition(world, screen) >= std::chrono::seconds(69));
            QVERIFY(world.waitFor([&] { return screen.state().seek().displayedPosition() >= std::chrono::seconds(70); }));
        } else {
            // The position is read after half a second of time has passed. The limit of 30 s lies
            // far below 70, so an opening at the saved point would fail it. Unlike the answer
            // "start over", the mode "never" leaves the entry in place.
            world.advance(Millis(500));
            QVERIFY(screen.state().seek().displayedPosition() < std::chrono::seconds(30));
            QCOMPARE(storedProgress("9")->position, qint64(70));
        }
    }

    void trackPreferencesPickAudioAndKeepSubtitlesOff() {
        await(SettingsStore::instance().writeSetting("audio_language", "de"));
        VodWorld world;
        VodPlayerScreen& screen = world.push(VodPlayerArgs{movieItem(), movieOn(*m_servers.a), std::nullopt, 0});
        QVERIFY(world.started());
        QVERIFY(world.waitFor([&] { return screen.state().tracks().applied(); }));
        // The index counts from 0, so 1 is the second of the movie's two audio tracks.
        QCOMPARE(screen.state().tracks().audioIndex(), 1);
        // The screen's own choice is known before the engine reports it, so the selected track is
        // awaited separately. The setting holds the two-letter code de while the track carries the
        // three-letter ger, so the codes have to be matched across both forms.
        QVERIFY(world.waitFor([&] {
            const PlayerTrack* audio = selectedOf(screen.state().engine()->tracks(), PlayerTrackType::audio);
            return audio && audio->language == QStringLiteral("ger");
        }));
        QVERIFY(world.waitFor([&] { return !selectedOf(screen.state().engine()->tracks(), PlayerTrackType::subtitle); }));
        QVERIFY(!screen.state().tracks().subtitleChosen());
    }

    // Opened at the point rather than at 0, the language choices still
    // land: the German sound and the French subtitles play from 70 s.
    void resumingKeepsTheTrackPreferences() {
        await(SettingsStore::instance().writeSetting("resume_mode", "always"));
        await(SettingsStore::instance().writeSetting("audio_language", "de"));
        await(SettingsStore::instance().writeSetting("subtitles_default", true));
        // French tracks are tagged fra and German ones ger. ISO 639-2 has two codes for each of
        // these languages, fre and fra, ger and deu, and the pair used here takes one of each
        // kind.
        await(SettingsStore::instance().writeSetting("subtitle_language", "fr"));
        writeProgress("9", 70, 1000);
        VodWorld world;
        VodPlayerScreen& screen = world.push(VodPlayerArgs{movieItem(), movieOn(*m_servers.a), std::nullopt, 0});
        QVERIFY(world.started());
        QVERIFY(firstToldPosition(world, screen) >= std::chrono::seconds(69));
        QVERIFY(world.waitFor([&] {
            const QList<PlayerTrack>& tracks = screen.state().engine()->tracks();
            const PlayerTrack* audio = selectedOf(tracks, PlayerTrackType::audio);
            const PlayerTrack* sub = selectedOf(tracks, PlayerTrackType::subtitle);
            return audio && audio->language == QStringLiteral("ger") && sub && sub->language == QStringLiteral("fra");
        }));
        QCOMPARE(screen.state().tracks().audioIndex(), 1);
        QVERIFY(screen.state().tracks().subtitleChosen());
        // Read again after both tracks are in force: choosing them must not have thrown the
        // playback back to the beginning.
        QVERIFY(screen.state().engine()->state().position >= std::chrono::seconds(69));
    }

    void subtitlesInTheUiLanguageWhenAskedFor() {
        await(SettingsStore::instance().writeSetting("subtitles_default", true));
        // subtitle_language stays null from init, so the language of the interface has to decide
        // which subtitles are shown.
        await(SettingsStore::instance().writeSetting("ui_language", "fr"));
        VodWorld world;
        VodPlayerScreen& screen = world.push(VodPlayerArgs{movieItem(), movieOn(*m_servers.a), std::nullopt, 0});
        QVERIFY(world.started());
        QVERIFY(world.waitFor([&] {
            const PlayerTrack* sub = selectedOf(screen.state().engine()->tracks(), PlayerTrackType::subtitle);
            return sub && sub->language == QStringLiteral("fra");
        }));
        QVERIFY(screen.state().tracks().subtitleChosen());
        // init does not touch ui_language, so it is set to English here for the tests that follow.
        await(SettingsStore::instance().writeSetting("ui_language", "en"));
    }

    void optionsSheetOverRealKeys() {
        VodWorld world;
        VodPlayerScreen& screen = world.push(VodPlayerArgs{movieItem(), movieOn(*m_servers.a), std::nullopt, 0});
        QVERIFY(world.started());
        QVERIFY(world.waitFor([&] { return screen.state().tracks().applied(); }));
        world.settle();
        QVERIFY(world.focusName() == QStringLiteral("play_pause_button"));
        // Down to the action row: audio (two tracks), subtitles, picture, options.
        world.key(Qt::Key_Down);
        QCOMPARE(world.focusName(), QStringLiteral("audio_button"));
        world.key(Qt::Key_Right);
        world.key(Qt::Key_Right);
        world.key(Qt::Key_Right);
        QCOMPARE(world.focusName(), QStringLiteral("options_button"));
        world.key(Qt::Key_Return);
        QVERIFY(screen.state().overlay().shown());
        auto* panel = screen.optionsLayer()->findChild<PlayerOptionsPanel*>();
        QVERIFY(panel);
        QCOMPARE(panel->rowKeys(), (QStringList{"popt_g_audio", "popt_g_subs", "popt_g_sub_size", "popt_g_sub_bg",
                                                "popt_g_picture", "popt_g_speed", "popt_g_sound", "popt_g_sleep"}));
        QCOMPARE(world.focusName(), QStringLiteral("popt_g_audio"));
        // Subtitles on by hand: French.
        world.key(Qt::Key_Down);
        world.key(Qt::Key_Return);
        QCOMPARE(world.focusName(), QStringLiteral("popt_c_0"));
        world.key(Qt::Key_Down);
        world.key(Qt::Key_Return);
        QVERIFY(screen.state().tracks().subtitleChosen());
        QVERIFY(world.waitFor([&] { return selectedOf(screen.state().engine()->tracks(), PlayerTrackType::subtitle); }));
        // The new track list makes the rows again; the focus comes back to the group after the frame.
        world.settle();
        QVERIFY(world.waitFor([&] { return world.focusName() == QStringLiteral("popt_g_subs"); }, 2000));
        // Speed 1.5 through its group.
        for (int i = 0; i < 4; ++i) {
            world.key(Qt::Key_Down);
        }
        QCOMPARE(world.focusName(), QStringLiteral("popt_g_speed"));
        // Right opens a group just as Return did for the subtitles. The rate of 1.5 lies two
        // choices below the one that has the focus on opening.
        world.key(Qt::Key_Right);
        world.key(Qt::Key_Down);
        world.key(Qt::Key_Down);
        world.key(Qt::Key_Return);
        QCOMPARE(screen.state().choices().rate(), 1.5);
        // Back closes the sheet and gives the focus back to the button.
        world.key(Qt::Key_Escape);
        QVERIFY(!screen.state().overlay().shown());
        QVERIFY(world.route && !world.route->isPopped());
        QVERIFY(world.waitFor([&] { return world.focusName() == QStringLiteral("options_button"); }));
    }

    // The movie player's picture size holds for its screen only: a choice
    // writes neither its own setting nor the live player's, and the sheet
    // shows the mode in force.
    void thePictureChoiceStaysWithTheScreen() {
        await(SettingsStore::instance().writeSetting("aspect_ratio", "fill"));
        await(SettingsStore::instance().writeSetting("live_aspect_ratio", "fit"));
        VodWorld world;
        VodPlayerScreen& screen = world.push(VodPlayerArgs{movieItem(), movieOn(*m_servers.a), std::nullopt, 0});
        // Checked before the engine has started: the stored mode has to be in the screen's choices
        // as soon as it is pushed.
        QCOMPARE(screen.state().choices().aspectMode(), QStringLiteral("fill"));
        QVERIFY(world.started());
        screen.state().overlay().showOptionsOverlay(QStringLiteral("picture"), QStringLiteral("picture_button"));
        world.settle();
        // The group opens with the focus on the mode in force and not on the first choice. Fill is
        // choice 1, so one step down is choice 2, stretch; the group list built below has to mark
        // the same index as selected.
        QCOMPARE(world.focusName(), QStringLiteral("popt_c_1"));
        world.key(Qt::Key_Down);
        world.key(Qt::Key_Return);
        QCOMPARE(screen.state().choices().aspectMode(), QStringLiteral("stretch"));
        const auto groups = screen.buildVodOptionGroups();
        const auto picture = std::find_if(groups.begin(), groups.end(), [](const PlayerOptionGroup& g) { return g.id == u"picture"; });
        QVERIFY(picture != groups.end());
        QVERIFY(picture->choices[2].selected);
        QVERIFY(!picture->choices[1].selected);
        // A write to the store would need time to land, so the work is left to settle before both
        // settings are shown to be unchanged.
        world.settle();
        QCOMPARE(readSetting(QStringLiteral("aspect_ratio")), QJsonValue("fill"));
        QCOMPARE(readSetting(QStringLiteral("live_aspect_ratio")), QJsonValue("fit"));
        await(SettingsStore::instance().writeSetting("aspect_ratio", QJsonValue()));
        await(SettingsStore::instance().writeSetting("live_aspect_ratio", QJsonValue()));
    }

    void sleepTimerPausesAndPrompts() {
        VodWorld world;
        VodPlayerScreen& screen = world.push(VodPlayerArgs{movieItem(), movieOn(*m_servers.a), std::nullopt, 0});
        QVERIFY(world.started());
        screen.state().overlay().showOptionsOverlay(QStringLiteral("sleep"), QStringLiteral("options_button"));
        world.settle();
        QCOMPARE(world.focusName(), QStringLiteral("popt_c_0"));
        world.key(Qt::Key_Down);
        world.key(Qt::Key_Return);
        QCOMPARE(screen.state().sleepTimer().chosenMinutes(), std::optional<int>(15));
        QVERIFY(!screen.state().overlay().shown()); // opened straight on the group: the whole sheet closes
        // 15 × 60000 ms are the 15 minutes just chosen, and no more: the prompt has to be there
        // when the time is exactly up.
        world.advance(Millis(15 * 60000));
        QVERIFY(screen.state().sleepPromptShown());
        QVERIFY(!screen.state().playback().playing());
        QVERIFY(!screen.state().showsControlBar());
        QCOMPARE(world.focusName(), QStringLiteral("sleep_continue"));
        // Back on the prompt continues, as its button does.
        world.key(Qt::Key_Escape);
        QVERIFY(!screen.state().sleepPromptShown());
        QVERIFY(world.route && !world.route->isPopped());
        QVERIFY(world.waitFor([&] { return screen.state().playback().playing(); }));
    }

    // A movie played to its natural end is a completed playback, not a
    // failure: the saved point goes (watched), the controls come back on
    // play/pause, and back leaves for the detail page.
    void aMovieThatEndsEndsQuietly() {
        VodWorld world;
        VodPlayerScreen& screen = world.push(
            VodPlayerArgs{movieItem("31"), m_servers.a->base() + "/short/u/p/31.mp4", std::nullopt, 0});
        QVERIFY(world.started());
        // Written only after the start, so the entry causes no resume question and no opening at 2
        // s. It is there to be removed: when the movie ends it has to disappear, which also leaves
        // the store empty for id 31.
        writeProgress("31", 2, 4);
        // The spy needs an existing engine, so it is set up after the start, and it collects every
        // event up to the end. The loop then shows that none of them was a failure; the missing
        // error text alone would not prove that.
        QSignalSpy events(screen.state().engine(), &PlayerEngine::engineEvent);
        QVERIFY(world.waitFor([&] { return screen.state().playback().endHandled(); }));
        for (const QList<QVariant>& event : events) {
            QVERIFY2(event.at(0).value<PlayerEngineEvent>().kind != PlayerEngineEventKind::failed,
                     qPrintable(event.at(0).value<PlayerEngineEvent>().failureKind));
        }
        QVERIFY(screen.state().engine()->state().completed);
        world.settle();
        QVERIFY(!screen.state().playback().errorText());
        QVERIFY(!screen.state().countdown().seconds());
        QVERIFY(world.waitFor([] { return !storedProgress("31"); }));
        QVERIFY(world.waitFor([&] { return world.focusName() == QStringLiteral("play_pause_button"); }));
        world.key(Qt::Key_Escape);
        QVERIFY(!world.route || world.route->isPopped());
    }

    // A server that goes away in the middle of the movie: the early end is
    // a broken connection, and the movie goes on on the other server.
    void aStreamCutMidFileFailsOver() {
        // The first server stops after a third of the file's bytes, late enough for the movie to
        // start and show a picture before the cut.
        m_servers.a->cutAt = VodClips::get()->movie.size() / 3;
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{m_servers.a->base(), m_servers.b->base()}),
                                testLineServices().guard);
        VodWorld world;
        VodPlayerScreen& screen = world.push(VodPlayerArgs{movieItem(), movieOn(*m_servers.a), std::nullopt, 0});
        QVERIFY(world.started());
        QVERIFY(world.waitFor([&] { return screen.state().playback().firstFrameSeen(); }));
        // Played fast to where the first server's bytes stop.
        screen.state().engine()->setRate(16);
        QVERIFY(world.waitFor([&] { return screen.state().playback().originSwitches() == 1; }, 30000));
        QVERIFY(!screen.state().playback().endHandled());
        QVERIFY(world.waitFor([&] { return screen.state().playback().firstFrameSeen(); }));
        QVERIFY(screen.state().playback().resolvedAddress().startsWith(m_servers.b->base()));
        QVERIFY(!screen.state().playback().errorText());
        // A position beyond 10 s shows that the second server took over near the break and did not
        // begin the movie again.
        QVERIFY(screen.state().seek().displayedPosition() > std::chrono::seconds(10));
    }

    void countsDownIntoTheNextEpisode() {
        // Season 1 episode 3 is followed by season 2 episode 1, so going on has to follow the
        // order of the queue. Adding one to the episode number would not find it.
        const EpisodeQueue queue{episodeEntry(m_servers.a->base(), 1, 3, "Pilot"),
                                 episodeEntry(m_servers.a->base(), 2, 1, "Premiere")};
        VodWorld world;
        VodPlayerScreen& first = world.push(VodPlayerArgs{queue[0].item, queue[0].url, queue, 0});
        QVERIFY(world.started());
        QCOMPARE(first.controlBar()->actionKeys().contains("next_episode_button"), true);
        QVERIFY(world.waitFor([&] { return first.state().countdown().seconds().has_value(); }));
        QCOMPARE(first.state().countdown().seconds(), std::optional<int>(10));
        world.settle();
        QVERIFY(first.upNextCard()->isVisible());
        QVERIFY(!first.state().showsControlBar());
        QCOMPARE(world.focusName(), QStringLiteral("next_now"));
        world.key(Qt::Key_Down); // the focus cannot leave the card
        QCOMPARE(world.focusName(), QStringLiteral("next_now"));
        // The countdown starts at 10, so after 9 s it shows 1. The last second is passed
        // separately, which lets the number of routes be taken just before the change: a replaced
        // page leaves it equal, a page pushed on top would make it one more.
        world.advance(Millis(9000));
        QCOMPARE(first.state().countdown().seconds(), std::optional<int>(1));
        const int routes = int(world.navigator.routes().size());
        world.advance(Millis(1000));
        world.settle();
        // The next episode replaced the page (no page on top), across the season.
        QCOMPARE(int(world.navigator.routes().size()), routes);
        VodPlayerScreen* second = world.current();
        QVERIFY(second && second != first.parentWidget());
        QCOMPARE(second->state().args().episodeIndex, 1);
        QCOMPARE(second->state().args().item.value("season").toString(), QStringLiteral("2"));
        QVERIFY(world.started());
        // The window stayed full screen from one episode to the next.
        world.settle();
        QVERIFY(world.window.fullScreen);
        QVERIFY(!world.window.calls.contains(QStringLiteral("leaveFullScreen")));
        // The last episode: no countdown, the controls on play/pause.
        QVERIFY(world.waitFor([&] { return world.current() && world.current()->state().playback().endHandled(); }));
        QVERIFY(!world.current()->state().countdown().seconds());
        QVERIFY(world.waitFor([&] { return world.focusName() == QStringLiteral("play_pause_button"); }));
    }

    void backCancelsTheCountdownAndAutoplayOffHasNone() {
        const EpisodeQueue queue{episodeEntry(m_servers.a->base(), 1, 1, "One"),
                                 episodeEntry(m_servers.a->base(), 1, 2, "Two")};
        {
            VodWorld world;
            VodPlayerScreen& screen = world.push(VodPlayerArgs{queue[0].item, queue[0].url, queue, 0});
            QVERIFY(world.started());
            QVERIFY(world.waitFor([&] { return screen.state().countdown().seconds().has_value(); }));
            // During the countdown back only cancels it and the page stays. The 12 s that follow
            // are longer than the full countdown of 10 s, so one still running in secret would
            // have changed the page.
            world.key(Qt::Key_Escape);
            QVERIFY(!screen.state().countdown().seconds());
            QVERIFY(world.route && !world.route->isPopped());
            world.advance(Millis(12000));
            QCOMPARE(world.current(), &screen);
            QVERIFY(world.waitFor([&] { return world.focusName() == QStringLiteral("play_pause_button"); }));
        }
        await(SettingsStore::instance().writeSetting("autoplay_next", false));
        VodWorld world;
        VodPlayerScreen& screen = world.push(VodPlayerArgs{queue[0].item, queue[0].url, queue, 0});
        QVERIFY(world.started());
        // A missing countdown proves something only once the end has been dealt with; before that
        // there would be none in either case. The queue still holds a second episode, so the
        // setting alone holds it back.
        QVERIFY(world.waitFor([&] { return screen.state().playback().endHandled(); }));
        QVERIFY(!screen.state().countdown().seconds());
    }
};

KVIO_WIDGET_TEST_MAIN(VodPlayerScreenTest)
#include "test_vod_player_screen.moc"
