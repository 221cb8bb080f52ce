// The movie player's state without a window: the playback over real engines
// playing clips that ffmpeg made from servers on loopback (the open, the
// first-frame wait, the move to the line's second server), the resume
// decision and the progress saves on the fake clock, and the track
// preferences over a real engine's tracks.

#include "core/detached.h"
#include "core/ui_texts.h"
#include "library/playback_progress.h"
#include "screens/players/core/file_playback.h"
#include "screens/players/core/playback_choices.h"
#include "screens/players/core/player_engine_host.h"
#include "screens/players/controls/seek_controller.h"
#include "screens/players/vod/vod_resume.h"
#include "screens/players/vod/vod_track_preferences.h"
#include "screens/players/vod_world.h"

#include <QCoro/QCoroSignal>
#include <QSignalSpy>
#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// Runs the player's state objects without any widget and compares what they report with what the
// servers, the progress store and the engine did. Two kinds of time meet here. The fake clock
// moves the player's own limits and stands still until a test advances it, while network, engine
// and coroutine work needs real time and is polled for with QTest::qWaitFor. kWait is the ceiling
// of such a poll in milliseconds, and a condition that comes true sooner ends it at once. Settings
// and saved progress outlive a test, so init() clears them before each one.
constexpr int kWait = 20000;

// The base must come without a trailing slash, since the path brings its own.
QString movieOn(const QString& base) {
    return base + "/movie/u/p/9.mkv";
}

// Runs the resume check in the background; its answer lands in out.
void startCheck(VodResume& resume, std::optional<Micros>& out) {
    // The lambda captures nothing and takes both objects as parameters. Captures would live in the
    // temporary lambda, which is gone at the end of this statement while the coroutine may still
    // be suspended. The references do not extend any life, so resume and out must outlive the
    // check.
    startDetached([](VodResume& r, std::optional<Micros>& result) -> QCoro::Task<> {
        // Written after check() has answered, so an empty out means that the check is still
        // running.
        result = co_await r.check();
    }(resume, out));
}

// The question left to itself: it waits for the time-out to answer "continue".
QCoro::Task<bool> waitForAutoContinue(VodResume& resume, int& asked) {
    // Counted before the wait, so a test can see that the question was put while it is still open.
    asked += 1;
    co_await qCoro(&resume, &VodResume::autoContinueDue);
    // False means "do not start over", which is how the check comes to continue from the saved
    // point.
    co_return false;
}

// A server that answers with the head of a file and then nothing: the
// picture never comes.
class StallingOrigin {
public:
    // The same reply goes to any request, whatever its path or range.
    StallingOrigin()
        : m_server([](const ReceivedRequest&) -> ScriptedReply {
              const VodClips* clips = VodClips::get();
              // The header promises the size of the whole clip but the body stops after 4096
              // bytes, so a reader keeps waiting for the rest instead of seeing the end of the
              // file. Without clips the length is 0 and the body is empty.
              return {QByteArray("HTTP/1.1 200 OK\r\nContent-Type: video/x-matroska\r\nContent-Length: ") +
                          QByteArray::number(clips ? clips->movie.size() : 0) + "\r\n\r\n" +
                          (clips ? clips->movie.left(4096) : QByteArray()),
                      false};
          }) {
        // Listening starts in the constructor because base() builds its address from the server's
        // port.
        m_server.listen();
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.port()); }

private:
    ScriptedHttpServer m_server;
};

} // namespace

// The two servers are shared by the whole class. A test may leave the first one failing, as
// opensAndFailsOnOneServer does, so later tests depend on the reset in init().
class VodPlaybackCoreTest : public QObject {
    Q_OBJECT

    VodServers m_servers;

private slots:
    void initTestCase() { m_servers.start(); }
    void cleanupTestCase() { m_servers.stop(); }
    void init() {
        m_servers.reset();
        // An entry left under "9" would break the tests that expect an empty store, such as the
        // first check of the progress timer.
        await(PlaybackProgressStore().clearPlaybackProgress("9"));
        // A null value stands for "not set", so each test starts from the defaults and writes just
        // the settings it is about.
        await(SettingsStore::instance().writeSetting("resume_mode", QJsonValue()));
        await(SettingsStore::instance().writeSetting("audio_language", QJsonValue()));
        await(SettingsStore::instance().writeSetting("subtitles_default", QJsonValue()));
        await(SettingsStore::instance().writeSetting("subtitle_language", QJsonValue()));
    }

    // One server: the open plays, with no first-frame wait (no server is
    // left to move to); a failure is shown in the user's words.
    void opensAndFailsOnOneServer() {
        ScopedFakeClock clock;
        // Declared before the playback, so it is destroyed after it and the line stays active for
        // the playback's whole life.
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{m_servers.a->base()}),
                                testLineServices().guard);
        PlaybackChoices choices(0.7);
        FilePlayback playback({.address = movieOn(m_servers.a->base())}, *clock, choices);
        // The spies are attached before start(), so no signal can slip past them.
        QSignalSpy opened(&playback, &FilePlayback::opened);
        QSignalSpy failed(&playback, &FilePlayback::failed);
        playback.start();
        // start() returns before anything plays; the open finishes later in the event loop.
        QVERIFY(!playback.started());
        QVERIFY(QTest::qWaitFor([&] { return playback.started(); }, kWait));
        QCOMPARE(opened.count(), 1);
        QVERIFY(playback.playing());
        QVERIFY(!playback.firstFrameTimerRunning());
        QVERIFY(playback.resolvedAddress().startsWith(m_servers.a->base()));
        QVERIFY(QTest::qWaitFor([&] { return playback.firstFrameSeen(); }, kWait));

        // Again with the server refusing: no other server, the failure shows.
        m_servers.a->failing = true;
        // The same object is started again without a close. The old run must not show through, so
        // the error text has to be empty until the new failure arrives.
        playback.start();
        QVERIFY(!playback.errorText());
        // The count covers both runs, so exactly one also proves that the first run reported no
        // failure.
        QVERIFY(QTest::qWaitFor([&] { return failed.count() == 1; }, kWait));
        QCOMPARE(playback.errorText(), std::optional<QString>(translate(u"player.cannot_play")));
        QVERIFY(!playback.errorFinal());
        QVERIFY(!playback.loading());
        QCOMPARE(playback.originSwitches(), 0);
        playback.close();
        // close() lets the engine go as well, so callers must expect a null engine after it.
        QVERIFY(!playback.engine());
        QVERIFY(!playback.isOpen());
    }

    // The first server refuses: the second plays, from where the first was.
    void movesToTheSecondServerWhenTheFirstFails() {
        ScopedFakeClock clock;
        m_servers.a->failing = true;
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{m_servers.a->base(), m_servers.b->base()}),
                                testLineServices().guard);
        PlaybackChoices choices(0.7);
        FilePlayback playback({.address = movieOn(m_servers.a->base())}, *clock, choices);
        QSignalSpy failed(&playback, &FilePlayback::failed);
        playback.start();
        // Both conditions are needed: the switch is counted when the move is made, the picture
        // comes later from the new server.
        QVERIFY(QTest::qWaitFor([&] { return playback.originSwitches() == 1 && playback.firstFrameSeen(); }, kWait));
        QVERIFY(playback.started());
        QVERIFY(playback.resolvedAddress().startsWith(m_servers.b->base()));
        QVERIFY(!playback.errorText());
        // A failure that the second server makes good stays inside the playback and is not told to
        // the page.
        QCOMPARE(failed.count(), 0);
        // No third server: a failure now is shown.
        QVERIFY(!playback.tryOriginSwitch(QStringLiteral("network")));
    }

    // The first server sends no picture: after the wait the second takes over.
    void aPictureThatNeverComesMovesToTheSecondServer() {
        ScopedFakeClock clock;
        StallingOrigin stalling;
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{stalling.base(), m_servers.b->base()}),
                                testLineServices().guard);
        PlaybackChoices choices(0.7);
        FilePlayback playback({.address = movieOn(stalling.base())}, *clock, choices);
        playback.start();
        // Waiting for the engine takes real time, but the fake clock stands still meanwhile, so
        // none of the first-frame wait is used up here.
        QVERIFY(QTest::qWaitFor([&] { return playback.engine() != nullptr; }, kWait));
        QVERIFY(playback.firstFrameTimerRunning());
        // One millisecond short of the limit nothing may move; the next millisecond completes it.
        // The switch is made within advance() itself, so it is compared without polling.
        clock->advance(FilePlayback::kFirstFrameWait - Millis(1));
        QCOMPARE(playback.originSwitches(), 0);
        clock->advance(Millis(1));
        QCOMPARE(playback.originSwitches(), 1);
        QVERIFY(QTest::qWaitFor([&] { return playback.firstFrameSeen(); }, kWait));
        QVERIFY(playback.resolvedAddress().startsWith(m_servers.b->base()));
        QVERIFY(playback.started());
        // The picture from the second server ends the wait; a timer still running could report a
        // server that plays well.
        QVERIFY(!playback.firstFrameTimerRunning());
    }

    void resumeDecision_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("startOver");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<qint64>("startSeconds");
        QTest::addColumn<bool>("kept");
        // The saved point is 70 s of 1000 s. "kept" tells whether the entry is still stored
        // afterwards: starting over removes it, while "never" also starts at 0 but leaves it
        // alone.
        QTest::newRow("ask, continue") << "ask" << false << true << qint64(70) << true;
        QTest::newRow("ask, start over") << "ask" << true << true << qint64(0) << false;
        QTest::newRow("no setting asks") << "" << false << true << qint64(70) << true;
        // startOver is true here and the start is still 70 s, which shows that no answer is
        // fetched in this mode.
        QTest::newRow("always") << "always" << true << false << qint64(70) << true;
        QTest::newRow("never") << "never" << false << false << qint64(0) << true;
    }

    void resumeDecision() {
        QFETCH(QString, mode);
        QFETCH(bool, startOver);
        QFETCH(bool, asked);
        QFETCH(qint64, startSeconds);
        QFETCH(bool, kept);
        ScopedFakeClock clock;
        // An empty mode is written as null, not as an empty text, to get the case of a missing
        // setting.
        await(SettingsStore::instance().writeSetting("resume_mode", mode.isEmpty() ? QJsonValue() : QJsonValue(mode)));
        await(PlaybackProgressStore().savePlaybackProgress("9", 70, 1000));
        PlayerEngineHost host(*clock);
        VodResume resume(movieItem(), QStringLiteral("9"), host.seek(), *clock);
        std::optional<qint64> offered;
        // Filled when the question is put, so an empty value afterwards means that the user was
        // not asked.
        resume.setAsk([&](const PlaybackProgress& point) -> QCoro::Task<bool> {
            offered = point.position;
            co_return startOver;
        });
        std::optional<Micros> start;
        startCheck(resume, start);
        QVERIFY(QTest::qWaitFor([&] { return start.has_value(); }, kWait));
        // Micros count millionths of a second: 70000000 / 1000000 gives 70.
        QCOMPARE(start->count() / 1000000, startSeconds);
        QCOMPARE(offered.has_value(), asked);
        if (asked) {
            QCOMPARE(*offered, qint64(70));
        }
        QVERIFY(resume.decided());
        QVERIFY(!resume.asking());
        if (kept) {
            QCOMPARE(storedProgress("9")->position, qint64(70));
        } else {
            // The entry may go a little after the check has answered, so its removal is polled
            // for.
            QVERIFY(QTest::qWaitFor([] { return !storedProgress("9"); }, kWait));
        }
        // Asked once per page.
        startCheck(resume, start);
        // Read without waiting, so the second check must answer before startCheck returns. In the
        // rows that began at 70 s, a late answer would leave the old 70 s here.
        QCOMPARE(*start, Micros(0));
    }

    // Left alone, the question continues after fifteen seconds; a key
    // pressed first makes it wait for the answer.
    void theQuestionContinuesByItself() {
        ScopedFakeClock clock;
        await(PlaybackProgressStore().savePlaybackProgress("9", 70, 1000));
        PlayerEngineHost host(*clock);
        VodResume resume(movieItem(), QStringLiteral("9"), host.seek(), *clock);
        int asked = 0;
        // The lambda just hands its references on to a coroutine that takes them as parameters, so
        // resume and asked must outlive the question.
        resume.setAsk([&](const PlaybackProgress&) { return waitForAutoContinue(resume, asked); });
        std::optional<Micros> start;
        startCheck(resume, start);
        QVERIFY(QTest::qWaitFor([&] { return resume.asking(); }, kWait));
        QCOMPARE(asked, 1);
        QVERIFY(resume.autoPending());
        QVERIFY(!resume.decided());
        // One millisecond before the limit the question is still open. The last one sends
        // autoContinueDue, the waiting coroutine answers false, and the check ends at the saved 70
        // s.
        clock->advance(VodResume::kResumeAuto - Millis(1));
        QVERIFY(resume.asking());
        clock->advance(Millis(1));
        QVERIFY(QTest::qWaitFor([&] { return start.has_value(); }, kWait));
        QCOMPARE(*start, Micros(std::chrono::seconds(70)));
        QVERIFY(resume.decided());
        QVERIFY(!resume.autoPending());

        // A second object is needed because the first has already asked and would answer 0 at
        // once.
        VodResume waiting(movieItem(), QStringLiteral("9"), host.seek(), *clock);
        QSignalSpy due(&waiting, &VodResume::autoContinueDue);
        waiting.setAsk([&](const PlaybackProgress&) { return waitForAutoContinue(waiting, asked); });
        std::optional<Micros> later;
        startCheck(waiting, later);
        QVERIFY(QTest::qWaitFor([&] { return waiting.asking(); }, kWait));
        // The first call stops the countdown and says so; the second finds nothing left to stop
        // and returns false.
        QVERIFY(waiting.cancelAuto());
        QVERIFY(!waiting.cancelAuto());
        // Three full limits pass, and neither a signal nor an answer may come.
        clock->advance(VodResume::kResumeAuto * 3);
        QCOMPARE(due.count(), 0);
        QVERIFY(waiting.asking());
        QVERIFY(!later);
        // The page goes while it waits: the entry stays as it was.
        waiting.stop();
        QCOMPARE(storedProgress("9")->position, qint64(70));
        // The question's answer comes after all (the page's dialog closes with it):
        // the stopped check ends at 0 and saves nothing.
        emit waiting.autoContinueDue();
        // The question answers false, which would mean 70 s on a running page; 0 shows that stop()
        // wins over a late answer. Waiting here also lets the suspended coroutine finish while the
        // locals it refers to still exist.
        QVERIFY(QTest::qWaitFor([&] { return later.has_value(); }, kWait));
        QCOMPARE(*later, Micros(0));
        QCOMPARE(storedProgress("9")->position, qint64(70));
    }

    // Every ten seconds of play the point is saved; near the end it is cleared.
    void progressIsSavedWhilePlayingAndClearedNearTheEnd() {
        ScopedFakeClock clock;
        // With "never" the check decides without a question, so the test needs no setAsk().
        await(SettingsStore::instance().writeSetting("resume_mode", "never"));
        PlayerEngineHost host(*clock);
        VodResume resume(movieItem(), QStringLiteral("9"), host.seek(), *clock);
        bool playing = true;
        // The resume object does not follow the engine itself; it asks this function whether the
        // video plays.
        resume.setPlaying([&] { return playing; });
        std::optional<Micros> start;
        startCheck(resume, start);
        QVERIFY(QTest::qWaitFor([&] { return start.has_value(); }, kWait));
        QVERIFY(resume.decided());
        // Feeds the seek controller by hand in place of an engine. The first two values, 30 s and
        // 100 s, come back as the position and duration of the saved entry.
        host.seek().updatePlayback(std::chrono::seconds(30), std::chrono::seconds(100), std::chrono::seconds(40));
        resume.startProgressTimer();
        // Starting the timer saves nothing by itself; the first save comes after one full period.
        clock->advance(VodResume::kProgressEvery - Millis(1));
        QVERIFY(!storedProgress("9"));
        clock->advance(Millis(1));
        QVERIFY(QTest::qWaitFor([] { return storedProgress("9").has_value(); }, kWait));
        QCOMPARE(storedProgress("9")->position, qint64(30));
        QCOMPARE(storedProgress("9")->duration, qint64(100));
        host.seek().updatePlayback(std::chrono::seconds(50), std::chrono::seconds(100), std::chrono::seconds(60));
        // The timer was started once and repeats, so the next period replaces 30 with 50.
        clock->advance(VodResume::kProgressEvery);
        QVERIFY(QTest::qWaitFor([] { return storedProgress("9") && storedProgress("9")->position == 50; }, kWait));
        // Past 95 %: nothing left to resume.
        host.seek().updatePlayback(std::chrono::seconds(96), std::chrono::seconds(100), std::chrono::seconds(100));
        clock->advance(VodResume::kProgressEvery);
        QVERIFY(QTest::qWaitFor([] { return !storedProgress("9"); }, kWait));
        resume.stop();
        QVERIFY(!resume.progressTimerRunning());
    }

    // The preferred languages are chosen on the first tracks only: what the
    // user picks afterwards stays as picked.
    void trackPreferencesApplyOnce() {
        ScopedFakeClock clock;
        // The preferences are written before start(), because the first tracks are the ones they
        // are applied to.
        await(SettingsStore::instance().writeSetting("audio_language", "ger"));
        await(SettingsStore::instance().writeSetting("subtitles_default", true));
        await(SettingsStore::instance().writeSetting("subtitle_language", "fra"));
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{m_servers.a->base()}),
                                testLineServices().guard);
        PlaybackChoices choices(0.7);
        FilePlayback playback({.address = movieOn(m_servers.a->base())}, *clock, choices);
        VodTrackPreferences tracks;
        int told = 0;
        connect(&playback.host(), &PlayerEngineHost::tracksChanged, this, [&] {
            // The signal can come while the host has no engine, and onTracks() needs one.
            if (playback.engine()) {
                told += 1;
                // Called on each change of the tracks, also after the user's picks; applying once
                // is up to VodTrackPreferences.
                tracks.onTracks(*playback.engine());
            }
        });
        // Reads what the engine has really selected. No value means that no track of this kind is
        // on; an empty text means that one is on but names no language.
        const auto language = [&](PlayerTrackType kind) -> std::optional<QString> {
            for (const PlayerTrack& track : playback.engine()->tracks()) {
                if (track.kind == kind && track.selected) {
                    return track.language.value_or(QString());
                }
            }
            return std::nullopt;
        };
        playback.start();
        QVERIFY(QTest::qWaitFor([&] { return tracks.applied(); }, kWait));
        // The clip's audio tracks are English at 0 and German at 1, so "ger" gives index 1.
        QCOMPARE(tracks.audioIndex(), 1);
        QCOMPARE(tracks.audioTracks().size(), 2);
        QCOMPARE(tracks.subtitleTracks().size(), 1);
        QVERIFY(tracks.subtitleChosen());
        // The engine reports the new selection later than applied() turns true, hence a second
        // wait.
        QVERIFY(QTest::qWaitFor([&] { return language(PlayerTrackType::audio) == QStringLiteral("ger") &&
                                             language(PlayerTrackType::subtitle) == QStringLiteral("fra"); },
                                kWait));
        // The user takes the English track and no subtitles: the tracks told
        // after that leave them so.
        const int before = told;
        playback.engine()->selectTrack(PlayerTrackType::audio, tracks.audioTracks().at(0));
        // No track index means that subtitles are turned off.
        playback.engine()->selectTrack(PlayerTrackType::subtitle, std::nullopt);
        QVERIFY(QTest::qWaitFor([&] { return told > before && language(PlayerTrackType::audio) == QStringLiteral("eng") &&
                                             !language(PlayerTrackType::subtitle); },
                                kWait));
        QVERIFY(tracks.applied());
        await(SettingsStore::instance().writeSetting("subtitle_language", QJsonValue()));
    }
};

KVIO_WIDGET_TEST_MAIN(VodPlaybackCoreTest)
#include "test_vod_playback_core.moc"
