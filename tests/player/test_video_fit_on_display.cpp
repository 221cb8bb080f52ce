// The picture's fit on a display where it is drawn with OpenGL: libmpv draws
// the fit itself there, so each change must reach it at once, not only when a
// view takes the renderer.

#include "player/mpv_player.h"
#include "player/player_engine.h"
#include "player/video_surface.h"
#include "support/test_env.h"

#include <QtTest>

using namespace kvio;
using namespace kvio::test;

class TestVideoFitOnDisplay : public QObject {
    Q_OBJECT

    QString property(PlayerEngine& engine, const char* name) {
        // Blocks until the player answers. A property without a value reads as an empty string, so
        // a comparison then fails with readable text.
        return await(engine.player()->propertyText(name)).value_or(QString());
    }

private slots:
    void initTestCase() { playerEnvironment().audioOutput = QStringLiteral("null"); }

    void fitChangesReachTheRendererAtOnce() {
        QVERIFY2(openGlAvailable(), "no OpenGL on this display");
        auto engine = createPlayerEngine(playerEnvironment());
        QWidget window;
        window.resize(640, 360);
        QWidget* view = engine->videoView(Qt::KeepAspectRatio, 0, 1, &window);
        view->resize(window.size());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* surface = dynamic_cast<OpenGlVideoSurface*>(view);
        QVERIFY(surface);
        // An exposed window need not have its canvas yet, so it is polled for up to five seconds
        // before the first property is read.
        QVERIFY(QTest::qWaitFor([&] { return surface->canvas() != nullptr; }, 5000));
        QCOMPARE(property(*engine, "keepaspect"), QStringLiteral("yes"));
        QCOMPARE(property(*engine, "video-unscaled"), QStringLiteral("no"));

        surface->setFit(Qt::IgnoreAspectRatio);
        QCOMPARE(property(*engine, "keepaspect"), QStringLiteral("no"));
        surface->setFit(Qt::KeepAspectRatioByExpanding);
        QCOMPARE(property(*engine, "keepaspect"), QStringLiteral("yes"));
        // Filling keeps the ratio and crops: keepaspect stays on and panscan goes to its full 1.0,
        // unlike the stretch above, which turns keepaspect off.
        QCOMPARE(property(*engine, "panscan").toDouble(), 1.0);
        surface->setZoom(1.2);
        // libmpv takes the zoom as a base 2 logarithm: a factor of 1.2 is about 0.263, and a
        // factor of 1 is 0.
        QVERIFY(qAbs(property(*engine, "video-zoom").toDouble() - std::log2(1.2)) < 0.001);

        // Natural size: unscaled, only scaled down, whatever the fit says.
        surface->setZoom(1);
        surface->setNaturalSize(true);
        QCOMPARE(property(*engine, "video-unscaled"), QStringLiteral("downscale-big"));
        // The fit is still KeepAspectRatioByExpanding here, so a panscan of 0 shows that natural
        // size overrides it.
        QCOMPARE(property(*engine, "panscan").toDouble(), 0.0);
        QCOMPARE(property(*engine, "keepaspect"), QStringLiteral("yes"));
        surface->setNaturalSize(false);
        QCOMPARE(property(*engine, "video-unscaled"), QStringLiteral("no"));

        // A deleted child leaves its parent's list, so the window does not delete the view a
        // second time.
        delete view;
        await(engine->dispose());
    }
};

QTEST_MAIN(TestVideoFitOnDisplay)
#include "test_video_fit_on_display.moc"
