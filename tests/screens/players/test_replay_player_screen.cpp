// The replay player on a real engine playing a clip that ffmpeg made, from
// a provider's timeshift path on loopback through the media proxy: the
// start, the keys before and after it, an address that fails, the back
// order, auto-hide, the options overlay, the background and full screen.

#include "screens/players/controls/controls_overlay_controller.h"
#include "screens/players/replay_world.h"
#include "screens/players/controls/seek_controller.h"
#include "ui_kit/app_lifecycle.h"
#include "ui_kit/modal_queue.h"

#include <QtTest>

using namespace kvio;
using namespace kvio::test;

class ReplayPlayerScreenTest : public QObject {
    Q_OBJECT

    ReplayServers m_servers;

private slots:
    void initTestCase() { m_servers.start(); }
    void cleanupTestCase() { m_servers.stop(); }
    void init() {
        FocusRegistry::instance().resetForTests();
        AppLifecycle::instance().setState(AppLifecycleState::resumed);
    }

    void playsAndFocusesPlayPause() {
        ReplayWorld world;
        const int requests = m_servers.provider->timeshiftRequests();
        ReplayPlayerScreen& screen = world.push(m_servers.args());
        QVERIFY(screen.state().showsLoading());
        QVERIFY(screen.state().showsLoadingText());
        QVERIFY(!screen.state().showsControlBar());
        QVERIFY(world.started());
        world.settle();
        // The picture came from the provider's timeshift path.
        QVERIFY(world.waitFor([&] { return screen.state().engine()->state().firstFrame; }));
        QVERIFY(m_servers.provider->timeshiftRequests() > requests);
        QVERIFY(screen.state().playback().playing());
        QVERIFY(!screen.state().showsLoadingText());
        QVERIFY(screen.state().showsControlBar());
        QCOMPARE(world.focusName(), QStringLiteral("replay_play_pause"));
        const PlayerControlBarInputs& bar = screen.controlBar()->inputs();
        QCOMPARE(bar.title, QStringLiteral("Evening news"));
        QCOMPARE(bar.secondLine, std::optional<QString>(QStringLiteral("Clip 24")));
        QCOMPARE(bar.badge, std::optional<QString>(QStringLiteral("REPLAY")));
        // One audio track and no subtitles: picture and options beside the bar's own buttons.
        QCOMPARE(screen.controlBar()->actionKeys(), (QStringList{"replay_picture", "replay_options"}));
        QCOMPARE(screen.state().choices().subtitleBackground(), 0.0);
        // The duration reaches the seek controller.
        QVERIFY(world.waitFor([&] { return screen.state().seek().hasDuration(); }));
        world.key(Qt::Key_Up);
        QCOMPARE(world.focusName(), QStringLiteral("replay_timeline"));
        world.key(Qt::Key_Up);
        QCOMPARE(world.focusName(), QStringLiteral("replay_back"));
        world.key(Qt::Key_Return);
        QVERIFY(world.closed());
        QCOMPARE(world.result->value->toString(), QStringLiteral("return_to_replay"));
    }

    void seekKeysBeforeTheStartDoNothing() {
        ReplayWorld world;
        ReplayPlayerScreen& screen = world.push(m_servers.args());
        QVERIFY(!screen.state().playback().started());
        // Straight to the screen, as the key comes before any turn of the loop.
        QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
        QApplication::sendEvent(screen.screenNode(), &right);
        QVERIFY(!screen.state().seek().pendingTarget());
        QVERIFY(!screen.state().showsControlBar());
        QVERIFY(world.started());
        QVERIFY(world.waitFor([&] { return screen.state().seek().hasDuration(); }));
        // Started: from the screen (controls hidden) Right shows them on the timeline and seeks.
        world.advance(ControlsAutoHideTimer::kDelay);
        QVERIFY(!screen.state().controlsVisible());
        world.key(Qt::Key_Right);
        QVERIFY(screen.state().seek().pendingTarget());
        QCOMPARE(world.focusName(), QStringLiteral("replay_timeline"));
    }

    void aMissingReplayShowsOneErrorAndCloses() {
        ReplayWorld world;
        ReplayPlayerScreen& screen = world.open(m_servers.args(QStringLiteral("404")));
        QVERIFY(world.waitFor([] { return currentModalId() == std::optional<QString>(QStringLiteral("replay_error")); }));
        // The open's failure and the engine's failure event share one dialog.
        world.advance(Millis(500));
        QVERIFY(pendingModalIds().isEmpty());
        QVERIFY(!screen.state().showsLoading());
        QVERIFY(!world.closed());
        world.key(Qt::Key_Return);
        QVERIFY(world.waitFor([&] { return world.closed(); }, 5000));
        QVERIFY(world.result->done);
        QVERIFY(!world.result->value->isValid());
        QVERIFY(!currentModalId());
    }

    void backDropsThenUndoesThenLeaves() {
        ReplayWorld world;
        ReplayPlayerScreen& screen = world.open(m_servers.args());
        QVERIFY(world.started());
        QVERIFY(world.waitFor([&] { return screen.state().seek().hasDuration(); }));
        SeekController& seek = screen.state().seek();
        // Paused, the time shown stays put however far playback got and
        // however long the keys take on a slow machine.
        world.key(Qt::Key_Space);
        QVERIFY(world.waitFor([&] { return !screen.state().playback().playing(); }, 5000));
        QVERIFY(world.waitFor([&] { return !seek.isBusy(); }));
        // The engine's first duration of the stream can be an estimate short
        // of the clip's minute: a step is only whole once the end is out of reach.
        QVERIFY(world.waitFor([&] { return seek.duration() - seek.displayedPosition() > std::chrono::seconds(11); }));
        const int sent = seek.seekGeneration();
        world.key(Qt::Key_Up);
        QCOMPARE(world.focusName(), QStringLiteral("replay_timeline"));
        const Micros shown = seek.displayedPosition();
        world.key(Qt::Key_Right);
        QVERIFY(seek.pendingTarget());
        // One press, one step from the time shown (the clip is a minute long:
        // no end in reach).
        QVERIFY(shown < std::chrono::seconds(40));
        QCOMPARE((*seek.pendingTarget() - shown).count(), 10000000);
        world.key(Qt::Key_Escape);
        QVERIFY(!world.closed());
        QVERIFY(!seek.pendingTarget());
        QCOMPARE(seek.seekGeneration(), sent);
        world.key(Qt::Key_Right);
        world.advance(SeekController::kCommitDelay);
        QCOMPARE(seek.seekGeneration(), sent + 1);
        QVERIFY(seek.isBusy());
        // A system pop is refused while the seek settles: back runs instead (the undo).
        QVERIFY(!world.navigator.maybePop());
        QVERIFY(!world.closed());
        QCOMPARE(seek.seekGeneration(), sent + 2);
        QVERIFY(!seek.isBusy());
        world.key(Qt::Key_Escape);
        QVERIFY(world.closed());
        QCOMPARE(world.result->value->toString(), QStringLiteral("return_to_replay"));
    }

    void theControlsHideOnlyWhenTheyMay() {
        ReplayWorld world;
        ReplayPlayerScreen& screen = world.open(m_servers.args());
        QVERIFY(world.started());
        QVERIFY(world.waitFor([&] { return screen.state().seek().hasDuration(); }));
        // Paused: the timer looks again every 5 s and keeps them.
        world.key(Qt::Key_Space);
        QVERIFY(world.waitFor([&] { return !screen.state().playback().playing(); }, 5000));
        world.advance(ControlsAutoHideTimer::kDelay);
        world.advance(ControlsAutoHideTimer::kDelay);
        QVERIFY(screen.state().controlsVisible());
        world.key(Qt::Key_Space);
        QVERIFY(world.waitFor([&] { return screen.state().playback().playing(); }, 5000));
        world.advance(ControlsAutoHideTimer::kDelay);
        QVERIFY(!screen.state().controlsVisible());
        QCOMPARE(world.focusName(), QStringLiteral("screen"));
        // Back with the controls hidden does not show them; OK does, on play/pause.
        world.key(Qt::Key_Return);
        QVERIFY(screen.state().controlsVisible());
        QCOMPARE(world.focusName(), QStringLiteral("replay_play_pause"));
        // A tap hides them; a key then brings the focus back onto them.
        QTest::mouseClick(screen.screenNode(), Qt::LeftButton, {}, QPoint(screen.width() / 2, screen.height() / 3));
        world.settle();
        QVERIFY(!screen.state().controlsVisible());
        QTest::mouseClick(screen.screenNode(), Qt::LeftButton, {}, QPoint(screen.width() / 2, screen.height() / 3));
        world.settle();
        QVERIFY(screen.state().controlsVisible());
        world.key(Qt::Key_Down);
        QCOMPARE(world.focusName(), QStringLiteral("replay_play_pause"));
        // Left with the controls hidden shows them on the timeline and seeks.
        world.advance(ControlsAutoHideTimer::kDelay);
        QVERIFY(!screen.state().controlsVisible());
        world.key(Qt::Key_Left);
        QVERIFY(screen.state().controlsVisible());
        QCOMPARE(world.focusName(), QStringLiteral("replay_timeline"));
        QVERIFY(screen.state().seek().pendingTarget());
    }

    void theOptionsOverlayClosesStepByStep() {
        ReplayWorld world;
        ReplayPlayerScreen& screen = world.open(m_servers.args());
        QVERIFY(world.started());
        world.key(Qt::Key_Down);
        QCOMPARE(world.focusName(), QStringLiteral("replay_picture"));
        world.key(Qt::Key_Return);
        world.settle();
        QVERIFY(screen.state().overlay().shown());
        QVERIFY(screen.optionsLayer()->isVisible());
        QCOMPARE(screen.controlBar()->inputs().activeActionKey, std::optional<QString>(QStringLiteral("replay_picture")));
        QVERIFY(!screen.controlBar()->isEnabled());
        QCOMPARE(screen.state().overlay().optionsController().openGroup(), std::optional<QString>(QStringLiteral("picture")));
        // While it shows the controls stay.
        world.advance(ControlsAutoHideTimer::kDelay * 2);
        QVERIFY(screen.state().controlsVisible());
        // The system's back closes it instead of leaving; focus goes back to its button.
        QVERIFY(!world.navigator.maybePop());
        world.settle();
        QVERIFY(!world.closed());
        QVERIFY(!screen.state().overlay().shown());
        QVERIFY(screen.controlBar()->isEnabled());
        QCOMPARE(world.focusName(), QStringLiteral("replay_picture"));
        // On its list: back closes it in one step.
        world.key(Qt::Key_Right);
        QCOMPARE(world.focusName(), QStringLiteral("replay_options"));
        world.key(Qt::Key_Return);
        QVERIFY(screen.state().overlay().shown());
        world.key(Qt::Key_Escape);
        QVERIFY(!screen.state().overlay().shown());
        QVERIFY(!world.closed());
        QCOMPARE(world.focusName(), QStringLiteral("replay_options"));
    }

    void theBackgroundPausesAndComingBackDoesNotResume() {
        ReplayWorld world;
        ReplayPlayerScreen& screen = world.open(m_servers.args());
        QVERIFY(world.started());
        QVERIFY(world.waitFor([&] { return screen.state().engine()->state().firstFrame && screen.state().engine()->state().playing; }));
        AppLifecycle::instance().setState(AppLifecycleState::paused);
        world.settle();
        QVERIFY(!screen.state().playback().playing());
        QVERIFY(world.waitFor([&] { return !screen.state().engine()->state().playing; }, 5000));
        AppLifecycle::instance().setState(AppLifecycleState::resumed);
        world.advance(Millis(500));
        QVERIFY(!screen.state().playback().playing());
        QVERIFY(!screen.state().engine()->state().playing);
        // Detached: the engine goes.
        AppLifecycle::instance().setState(AppLifecycleState::detached);
        world.settle();
        QVERIFY(!screen.state().engine());
        QVERIFY(!screen.state().showsControlBar());
        AppLifecycle::instance().setState(AppLifecycleState::resumed);
    }

    void fullScreenFromAMaximisedWindowAndBack() {
        ReplayWorld world;
        world.window.maximized = true;
        world.open(m_servers.args());
        QCOMPARE(world.window.calls, QStringList{"unmaximize"});
        world.advance(Millis(50));
        QCOMPARE(world.window.calls, (QStringList{"unmaximize", "fullScreen"}));
        QVERIFY(world.started());
        world.key(Qt::Key_Escape);
        QVERIFY(world.closed());
        world.settle();
        QCOMPARE(world.window.calls, (QStringList{"unmaximize", "fullScreen", "leaveFullScreen", "maximize"}));
    }

    void titles_data() {
        QTest::addColumn<QVariantMap>("programme");
        QTest::addColumn<QString>("title");
        const auto b64 = [](const char* text) { return QString::fromLatin1(QByteArray(text).toBase64()); };
        QTest::newRow("base64 of text") << QVariantMap{{"title", b64("Évening news")}} << "Évening news";
        // "Film" is valid base64, but of bytes that are no text: it stays as sent.
        QTest::newRow("plain text that is valid base64") << QVariantMap{{"title", "Film"}} << "Film";
        QTest::newRow("plain text") << QVariantMap{{"title", "Le journal de 20h"}} << "Le journal de 20h";
        QTest::newRow("empty") << QVariantMap{{"title", ""}} << "Untitled programme";
        QTest::newRow("missing") << QVariantMap{} << "Untitled programme";
    }
    void titles() {
        QFETCH(QVariantMap, programme);
        QFETCH(QString, title);
        QCOMPARE(decodeReplayTitle(programme), title);
        QCOMPARE(replayChannelName({}), QStringLiteral("Channel"));
        QCOMPARE(replayChannelName({{"title", "Clip 24"}}), QStringLiteral("Clip 24"));
    }
};

KVIO_WIDGET_TEST_MAIN(ReplayPlayerScreenTest)
#include "test_replay_player_screen.moc"
