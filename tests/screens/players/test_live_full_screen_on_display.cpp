// Full screen from the Live tab's preview and back, on a display where the
// picture is drawn with OpenGL as on a desktop: the Live tab's real views and
// the real live player, real keys, a real libmpv playing a clip that ffmpeg
// made from an origin on loopback that counts its requests.

#include "player/video_surface.h"
#include "screens/live/live_views_window.h"
#include "screens/main/item_screens.h"
#include "screens/players/player_world.h"
#include "support/screen_shots.h"
#include "ui_kit/app_lifecycle.h"

#include <QElapsedTimer>
#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// Moves the app's clock on as far as real time went since the last call: the
// player's short waits (the session's debounce) last as long as they would,
// however slowly a loaded machine turns the loop.
class RealTimeClock {
public:
    explicit RealTimeClock(FakeClock& clock) : m_clock(clock) { m_real.start(); }
    void follow() {
        const qint64 now = m_real.elapsed();
        m_clock.advance(Millis(now - m_followed));
        m_followed = now;
    }

private:
    FakeClock& m_clock;
    QElapsedTimer m_real;
    qint64 m_followed = 0;
};

// Milliseconds until the view shows a picture, or -1 after the timeout.
qint64 msUntilPicture(FakeClock& clock, QWidget* view, int timeoutMs) {
    RealTimeClock time(clock);
    QElapsedTimer timer;
    timer.start();
    const bool shown = QTest::qWaitFor(
        [&] {
            time.follow();
            return showsAPicture(view);
        },
        timeoutMs);
    return shown ? timer.elapsed() : -1;
}

// Moves the app's clock past the first reconnect a lost picture would bring
// (the session's retry after its first back-off), in step with real time: the
// frames come in real time, and a clock that ran ahead of them on a loaded
// machine would see a stall that is not there.
void pastTheFirstReconnect(FakeClock& clock) {
    RealTimeClock time(clock);
    QElapsedTimer real;
    real.start();
    (void)QTest::qWaitFor(
        [&] {
            time.follow();
            return real.elapsed() >= 2500;
        },
        10000);
    flushEvents();
}

// A real key through the window, made active again first: with no window
// manager on the display, nothing hands the focus back when Qt makes the
// window anew for OpenGL.
void keyIn(QWidget& window, Qt::Key key) {
    if (!window.isActiveWindow()) {
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }
    click(key);
}

} // namespace

class LiveFullScreenOnDisplayTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PlayerOrigin> m_origin;

private slots:
    void initTestCase() {
        startPlayerTests(m_origin);
        AppLifecycle::instance().setState(AppLifecycleState::resumed);
    }

    // OK on the previewed channel opens the player on the preview's session,
    // and back returns it: the picture moves between the two views without
    // a new request, and it is there in the new view at once.
    void theFullScreenPlayerAndTheTabKeepThePicture() {
        QVERIFY2(openGlAvailable(), "no OpenGL on this display");
        ScopedFakeClock appTime;
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{m_origin->base()}));
        AppNavigator navigator;
        auto* host = new QWidget;
        navigator.pushRoute(host);
        LiveWorld world;
        world.livePlayer = [&appTime](const LivePlayerArgs& args) { return new LivePlayerScreen(args, &*appTime); };
        LiveSection& section = world.open();
        section.setHostWidget(host);
        const UiRow channel = clipChannel(m_origin->base(), "7");
        const QString path = QUrl(channel.value("streamUrl").toString()).path();
        world.rows.answer("1", UiRows{channel, clipChannel(m_origin->base(), "8")});
        world.settle();
        LiveViewsWindow w;
        w.root = host;
        w.buildWide(section);
        QVERIFY(showActive(navigator, QSize(1920, 1080)));
        PreviewVideoBox* box = w.preview->videoBox();

        section.channelState().channelList().selectListIndex(0);
        pump();
        QCOMPARE(focusedKey(), QStringLiteral("live_stream_0"));
        keyIn(navigator, Qt::Key_Return);
        QVERIFY(QTest::qWaitFor(
            [&] { return section.previewState().playbackStatus().phase == LivePlaybackPhase::playing; }, 20000));
        QVERIFY(QTest::qWaitFor([&] { return showsAPicture(box->videoView()); }, 10000));
        PlaybackSession* session = section.previewState().previewPlayer()->session();
        const int requests = m_origin->requestsFor(path);
        QCOMPARE(requests, 1);

        // OK again: full screen on the same session.
        const int routes = int(navigator.routes().size());
        keyIn(navigator, Qt::Key_Return);
        QVERIFY(QTest::qWaitFor([&] { return int(navigator.routes().size()) == routes + 1; }, 5000));
        auto* screen = qobject_cast<LivePlayerScreen*>(navigator.topRoute()->content());
        QVERIFY(screen);
        RealTimeClock startTime(*appTime);
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Past the player's start delay on its clock.
                startTime.follow();
                return screen->layers().video != nullptr;
            },
            5000));
        QCOMPARE(screen->state().playback().session(), session);
        // About 200 ms on an idle machine. How soon is not asserted (a loaded or
        // sanitizer run takes seconds); that it comes without a new request or a
        // reconnect is, below.
        const qint64 toPlayer = msUntilPicture(*appTime, screen->layers().video, 20000);
        QVERIFY2(toPlayer >= 0, "no picture in the full-screen player");
        qInfo("full-screen player's first picture after %lld ms", toPlayer);
        pastTheFirstReconnect(*appTime);
        QVERIFY(showsAPicture(screen->layers().video));
        QCOMPARE(session->status().phase, LivePlaybackPhase::playing);
        QCOMPARE(m_origin->requestsFor(path), requests);

        // Back: the tab has the picture again, still from the same request.
        keyIn(navigator, Qt::Key_Escape);
        QVERIFY(QTest::qWaitFor([&] { return int(navigator.routes().size()) == routes; }, 5000));
        QVERIFY(!section.previewState().fullPlayerOpen());
        const qint64 toPreview = msUntilPicture(*appTime, box->videoView(), 20000);
        QVERIFY2(toPreview >= 0, "no picture in the tab's preview");
        qInfo("the tab's first picture after %lld ms", toPreview);
        pastTheFirstReconnect(*appTime);
        QVERIFY(showsAPicture(box->videoView()));
        QCOMPARE(section.previewState().playbackStatus().phase, LivePlaybackPhase::playing);
        QCOMPARE(m_origin->requestsFor(path), requests);
    }
};

KVIO_WIDGET_TEST_MAIN(LiveFullScreenOnDisplayTest)
#include "test_live_full_screen_on_display.moc"
