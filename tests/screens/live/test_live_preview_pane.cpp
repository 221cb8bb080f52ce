/*
 * Checks what the preview box shows while keys move through the channel list: its hint, spinner,
 * error text, playing line and picture. Rows are handed to the section first, then a window is
 * built over it, and Return on a focused row starts the preview. Two tests wait in real time for
 * the engine to play or fail a channel. The table-driven one cuts the session off and feeds
 * statuses in by hand, so that short-lived phases can be checked too.
 */
#include "core/ui_texts.h"
#include "player/player_engine.h"
#include "screens/live/live_rows.h"
#include "screens/main/item_screens.h"
#include "screens/live/live_views_window.h"
#include "support/fake_playback_line.h"
#include "support/media_fixtures.h"
#include "support/screen_shots.h"
#include "ui_kit/app_lifecycle.h"
#include "ui_kit/app_navigator.h"

#include <QtTest>

using namespace kvio;
using namespace kvio::test;

// The preview column on a real engine (software picture), a clip that
// ffmpeg made on a loopback origin, driven by keys on the channel list.
class LivePreviewPaneTest : public QObject {
    Q_OBJECT

    std::unique_ptr<MediaOrigin> m_origin;

    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_origin->server().port()); }

private slots:
    void initTestCase() {
        QVERIFY2(mediaClips(), "ffmpeg could not make the clips");
        playerEnvironment().audioOutput = QStringLiteral("null");
        m_origin = std::make_unique<MediaOrigin>(*mediaClips());
        await(SettingsStore::instance().loadSettings());
        // The language is fixed because texts such as "Playing: Clip 7" are compared word for
        // word.
        await(SettingsStore::instance().writeSetting("ui_language", "en"));
    }
    void init() {
        resetLiveWorld();
        AppLifecycle::instance().setState(AppLifecycleState::resumed);
    }

    void firstOkPreviewsBrowsingKeepsItAndSecondOkOpensFullScreen() {
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{origin()}));
        AppNavigator navigator;
        auto* host = new QWidget;
        navigator.pushRoute(host);
        LiveWorld world;
        LiveSection& section = world.open();
        section.setHostWidget(host);
        world.rows.answer("1", UiRows{mediaClipChannel(origin(), "7"), mediaClipChannel(origin(), "8")});
        world.settle();
        LiveViewsWindow w;
        // The root is set before the pane is built, so that the pane belongs to the routed widget
        // and the navigator's window shows it; the other tests call w.show() instead.
        w.root = host;
        w.buildWide(section);
        QVERIFY(showActive(navigator, QSize(1920, 1080)));
        PreviewVideoBox* box = w.preview->videoBox();
        QCOMPARE(box->centreText(), translate(u"live.preview_tap"));
        QVERIFY(!box->videoShown());

        section.channelState().channelList().selectListIndex(0);
        pump();
        // Return goes to whatever holds the focus, so the row is confirmed before the key is sent.
        QCOMPARE(focusedKey(), QStringLiteral("live_stream_0"));
        click(Qt::Key_Return);
        pump();
        QCOMPARE(channelIdOf(*section.previewState().previewChannel()), QStringLiteral("7"));
        QVERIFY(QTest::qWaitFor(
            [&] { return section.previewState().playbackStatus().phase == LivePlaybackPhase::playing; }, 20000));
        QVERIFY(box->videoShown());
        QVERIFY(box->centreText().isEmpty());
        QVERIFY(!box->spinnerShown());
        // Polled apart from the phase, since the first frame may be drawn after playing is
        // reported.
        QVERIFY(QTest::qWaitFor([&] { return showsAPicture(box->videoView()); }, 10000));
        // Kept to compare after the switch: the same pointer proves that the video widget was
        // reused.
        QWidget* surface = box->videoView();

        // Browsing does not switch the preview; the box says what plays.
        click(Qt::Key_Down);
        pump();
        // The focus has to rest for this long before the section takes the row as its focused
        // channel.
        world.advance(LiveSection::kGuideSettle);
        QCOMPARE(channelIdOf(*section.channelState().focusedChannel()), QStringLiteral("8"));
        // The line appears while the focused and previewed channels differ, here 8 and 7. Once OK
        // makes both 8, it is empty again.
        QCOMPARE(box->playingText(), QStringLiteral("Playing: Clip 7"));
        QVERIFY(saveShot(navigator, "screens_live-shots", "en", QSize(1920, 1080), "live-preview-playing"));
        QCOMPARE(channelIdOf(*section.previewState().previewChannel()), QStringLiteral("7"));
        QCOMPARE(section.previewState().previewPlayer()->session()->requestedUrl(),
                 std::optional<QString>(mediaClipChannel(origin(), "7").value("streamUrl").toString()));

        // OK on the other row switches the same session and surface.
        click(Qt::Key_Return);
        pump();
        QCOMPARE(channelIdOf(*section.previewState().previewChannel()), QStringLiteral("8"));
        QVERIFY(box->playingText().isEmpty());
        // The session may hold a request that follows another, so the new address is waited for.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return section.previewState().previewPlayer()->session()->requestedUrl() ==
                       std::optional<QString>(mediaClipChannel(origin(), "8").value("streamUrl").toString());
            },
            5000));
        QCOMPARE(box->videoView(), surface);

        // The second OK on the previewed channel opens the player.
        const int routes = int(navigator.routes().size());
        click(Qt::Key_Return);
        pump();
        QVERIFY(QTest::qWaitFor([&] { return int(navigator.routes().size()) == routes + 1; }, 5000));
        QVERIFY(section.previewState().fullPlayerOpen());
        const QVariantMap args = standInScreenArguments(navigator.topRoute()->content());
        QCOMPARE(args.value("screen").toString(), QStringLiteral("LivePlayerScreen"));
        navigator.pop();
        world.settle();
        QVERIFY(!section.previewState().fullPlayerOpen());
    }

    // OK on a channel whose server refuses it, after one that played: the box
    // says it is not available over black, not over the last channel's picture.
    void aRefusedChannelLeavesNoPictureOfTheLastOne() {
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{origin()}));
        LiveWorld world;
        LiveSection& section = world.open();
        // The path is on the same running origin, so the request itself fails and not the
        // connection to the server.
        UiRow dead{{"id", "9"}, {"title", "Dead"}, {"streamUrl", origin() + "/missing"}};
        world.rows.answer("1", UiRows{mediaClipChannel(origin(), "7"), dead});
        world.settle();
        LiveViewsWindow w;
        w.buildWide(section);
        QVERIFY(w.show());
        PreviewVideoBox* box = w.preview->videoBox();
        section.channelState().channelList().selectListIndex(0);
        pump();
        click(Qt::Key_Return);
        // A picture has to be seen first; otherwise the last check would also pass on a box that
        // never drew one.
        QVERIFY(QTest::qWaitFor([&] { return showsAPicture(box->videoView()); }, 20000));
        click(Qt::Key_Down);
        // Sent with no settle time after Down, so OK has to act on the row under the focus. Acting
        // on the settled channel would take this as a second OK on channel 7.
        click(Qt::Key_Return);
        QVERIFY(QTest::qWaitFor(
            [&] { return section.previewState().playbackStatus().phase == LivePlaybackPhase::failed; }, 20000));
        QCOMPARE(box->centreText(), translate(u"player.channel_unavailable"));
        QVERIFY(QTest::qWaitFor([&] { return !showsAPicture(box->videoView()); }, 5000));
    }

    // The phase travels as an int and is cast back in the test. An empty kind means no error kind,
    // and centre holds a translation key, not the text. Video stays true for a failure, since the
    // view remains and only its picture goes.
    void theBoxShowsTheSessionsState_data() {
        QTest::addColumn<int>("phase");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("spinner");
        QTest::addColumn<QString>("centre");
        QTest::addColumn<bool>("video");
        QTest::newRow("opening") << int(LivePlaybackPhase::opening) << "" << true << "" << true;
        QTest::newRow("buffering") << int(LivePlaybackPhase::buffering) << "" << true << "" << true;
        QTest::newRow("reconnecting") << int(LivePlaybackPhase::reconnecting) << "" << true << "" << true;
        QTest::newRow("failed") << int(LivePlaybackPhase::failed) << "network" << false << "player.channel_unavailable"
                                << true;
        // The phase is the same as in the row above; the kind alone picks the other text.
        QTest::newRow("failed on a refused certificate") << int(LivePlaybackPhase::failed) << "tls_certificate" << false
                                                         << "player.certificate_refused" << true;
        QTest::newRow("playing") << int(LivePlaybackPhase::playing) << "" << false << "" << true;
        QTest::newRow("suspended") << int(LivePlaybackPhase::suspended) << "" << false << "" << false;
    }
    void theBoxShowsTheSessionsState() {
        QFETCH(int, phase);
        QFETCH(QString, kind);
        QFETCH(bool, spinner);
        QFETCH(QString, centre);
        QFETCH(bool, video);
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{origin()}));
        LiveWorld world;
        LiveSection& section = world.open();
        world.rows.answer("1", UiRows{mediaClipChannel(origin(), "7")});
        world.settle();
        LiveViewsWindow w;
        w.buildWide(section);
        QVERIFY(w.show());
        // A preview has to be started, or there would be no player whose session can be cut off
        // below.
        section.previewState().startLivePreview(section.channelState().channels()[0]);
        pump();
        // The state as the session reports it, at a moment of the test's choosing.
        section.previewState().previewPlayer()->session()->setStatusListener({});
        LivePlaybackStatus status;
        status.phase = LivePlaybackPhase(phase);
        // An empty column leaves the kind unset, which is not the same as setting it to an empty
        // string.
        if (!kind.isEmpty()) {
            status.kind = kind;
        }
        // With the listener emptied, the running session cannot replace this status before the box
        // is read.
        section.previewState().onPreviewStatus(status);
        pump();
        PreviewVideoBox* box = w.preview->videoBox();
        QCOMPARE(box->spinnerShown(), spinner);
        QCOMPARE(box->centreText(), centre.isEmpty() ? QString() : translate(centre));
        QCOMPARE(box->videoShown(), video);
    }
};

KVIO_WIDGET_TEST_MAIN(LivePreviewPaneTest)
#include "test_live_preview_pane.moc"
