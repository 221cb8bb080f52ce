/*
 * Each data row writes the language, opens a new player world on a clip from one shared local
 * origin, drives the stream into the wanted phase and grabs the navigator. The origin is made once
 * for the class, while the live world is reset before each row. Two kinds of time run side by
 * side: the world's clock moves only when the test advances it, but the engine and the fade need
 * real waiting, so every wait for a phase has a real time limit.
 */
#include "screens/players/player_world.h"
#include "support/screen_shots.h"
#include "ui_kit/focus_registry.h"

#include <QtTest>

using namespace kvio;
using namespace kvio::test;

// Pictures of the player: the overlay over a playing clip with its
// programme, a reconnecting and a failed stream, and the open sidebar, in
// both languages at both reference sizes, saved beside the test binary.
class LivePlayerShotsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PlayerOrigin> m_origin;

    QString origin() const { return m_origin->base(); }

private slots:
    void initTestCase() {
        playerEnvironment().audioOutput = QStringLiteral("null");
        m_origin = std::make_unique<PlayerOrigin>();
        QVERIFY2(m_origin->ready(), "ffmpeg could not make the clip");
        await(SettingsStore::instance().loadSettings());
    }
    void init() { resetLiveWorld(); }

    void shots_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("what");
        for (const char* what : {"overlay", "reconnecting", "failed", "sidebar"}) {
            for (const char* language : {"en", "fr"}) {
                for (QSize size : {QSize(1920, 1080), QSize(960, 600)}) {
                    // Four states, two languages and two sizes give 16 rows, each named like its
                    // picture, so a failing row points at its file.
                    QTest::newRow(qPrintable(galleryShotName(language, size, what)))
                        << QString::fromLatin1(language) << size << QString::fromLatin1(what);
                }
            }
        }
    }
    void shots() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        QFETCH(QString, what);
        await(SettingsStore::instance().writeSetting("ui_language", language));
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{origin()}));
        PlayerWorld world(size);
        UiRows channels = clipChannels(origin(), 10, 6);
        channels[0]["title"] = QStringLiteral("Clip Info 24 — a channel with a long name");
        UiRow start = channels[0];
        if (what == u"failed") {
            // The row is a copy, so only the opened channel gets the changed address; the list
            // answered later keeps its own.
            start["streamUrl"] = origin() + "/missing";
        } else if (what == u"reconnecting") {
            // The short clip ends and the session reconnects.
            start["streamUrl"] = origin() + "/short/1.ts";
        }
        LivePlayerScreen& screen = world.open(world.args(start));
        const QDateTime now = QDateTime::currentDateTime();
        auto programme = std::make_shared<GuideProgramme>();
        programme->title = QStringLiteral("Evening news");
        programme->start = now.addSecs(-20 * 60);
        programme->end = now.addSecs(40 * 60);
        // The clock stands still at the moment the programme was built around: 20 of its 60
        // minutes are over, so progress is one third in every picture.
        screen.state().setLivePlayerClock([now] { return now; });
        screen.state().setLiveGuide(ChannelGuide{{programme}}, QStringLiteral("10"));
        world.started();
        world.answerChannels(channels);
        if (what == u"overlay" || what == u"sidebar") {
            QVERIFY(waitForPhase(world, screen, LivePlaybackPhase::playing));
            // The playing phase alone does not promise a picture, so the shot also waits for the
            // engine's first frame.
            QVERIFY(QTest::qWaitFor([&] { return screen.state().playback().engine()->state().firstFrame; }, 10000));
            world.key(Qt::Key_Right);
            if (what == u"sidebar") {
                world.key(Qt::Key_Left);
                world.key(Qt::Key_Return);
                QVERIFY(screen.state().controls().panelOpen(LivePanel::sidebar));
                world.advance(Millis(400));
            }
        } else {
            const LivePlaybackPhase phase =
                what == u"failed" ? LivePlaybackPhase::failed : LivePlaybackPhase::reconnecting;
            // The condition does work on each poll: it restarts the hide timer before moving the
            // clock by half a second, so the controls stay up however many polls the phase takes.
            QVERIFY(QTest::qWaitFor(
                [&] {
                    screen.state().controls().restartHideTimer();
                    world.advance(Millis(500));
                    return screen.state().playback().status().phase == phase;
                },
                60000));
            world.settle();
        }
        QTest::qWait(150); // the controls fade in on real time
        QVERIFY(saveShot(world.navigator, "screens_players", language, size, qPrintable(what)));
    }
};

KVIO_WIDGET_TEST_MAIN(LivePlayerShotsTest)
#include "test_live_player_shots.moc"
