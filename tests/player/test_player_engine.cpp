/*
 * Runs the real PlayerEngine with libmpv against loopback servers, directly and through the media
 * proxy, and checks pictures, failure kinds, certificate checks, player options and shutdown. A
 * test sets the shared environment, creates an engine from it, attaches a Recorder and opens an
 * address under a generation of its choice. It then waits in real time for that generation's first
 * frame or failure and reads the engine's state or libmpv's properties. The environment has to be
 * set before the engine is created, and init puts it back before each test.
 */
#include "player/keep_awake_service.h"
#include "player/mpv_player.h"
#include "player/player_engine.h"
#include "net/http_overrides.h"
#include "net/tls_context.h"
#include "player/playback_errors.h"
#include "support/fake_clock.h"
#include "support/https_media_origin.h"
#include "support/media_fixtures.h"
#include "support/test_env.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <clocale>

using namespace kvio;
using namespace kvio::test;

namespace {

// Stores the engine's signals in order, so tests can count events per generation after the fact.
// It connects when constructed, so create it before opening anything or early events are missed.
struct Recorder {
    QList<PlayerEngineEvent> events;
    QList<PlayerEngineState> states;
    QList<QString> debugLines;

    explicit Recorder(PlayerEngine& engine) {
        // The engine is also the context object, so these connections end together with it.
        QObject::connect(&engine, &PlayerEngine::engineEvent, &engine,
                         [this](const PlayerEngineEvent& e) { events.append(e); });
        QObject::connect(&engine, &PlayerEngine::stateChanged, &engine,
                         [this](const PlayerEngineState& s) { states.append(s); });
        // Prints libmpv's log to stderr on request only, which helps when a stream fails here
        // without a clear kind.
        if (qEnvironmentVariableIsSet("KVIO_MPV_TRACE")) {
            QObject::connect(engine.player(), &MpvPlayer::logReported, &engine,
                             [](const QString& p, const QString& l, const QString& t) {
                                 fprintf(stderr, "mpv [%s] %s: %s\n", qPrintable(p), qPrintable(l), qPrintable(t));
                             });
            QObject::connect(engine.player(), &MpvPlayer::errorReported, &engine,
                             [](const QString& t) { fprintf(stderr, "mpv error text: %s\n", qPrintable(t)); });
        }
    }
    // Matches the generation as well as the kind, so a late event of an earlier open cannot
    // satisfy a wait for the current one.
    int count(PlayerEngineEventKind kind, int generation) const {
        return int(std::count_if(events.begin(), events.end(), [&](const PlayerEngineEvent& e) {
            return e.kind == kind && e.generation == generation;
        }));
    }
    // Empty when that generation has not failed, so it serves both as a yes or no question and as
    // the source of the kind. Later failures of the same open are not looked at.
    std::optional<QString> firstFailure(int generation) const {
        for (const auto& e : events) {
            if (e.kind == PlayerEngineEventKind::failed && e.generation == generation) {
                return e.failureKind;
            }
        }
        return std::nullopt;
    }
};

// Counts the pixels of a frame that are not (nearly) black.
int litPixels(const QImage& image) {
    int lit = 0;
    for (int y = 0; y < image.height(); y += 2) {
        // Reads four bytes per pixel, so the image must be in a 32-bit format.
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); x += 2) {
            // The three channels add up to at most 765. A sum over 60 skips near-black, such as
            // 16, 16, 16 with its sum of 48.
            if (qRed(line[x]) + qGreen(line[x]) + qBlue(line[x]) > 60) {
                ++lit;
            }
        }
    }
    return lit;
}

// The colour a frame shows at its centre, by its strongest channel.
QString centreColour(const QImage& image) {
    if (image.isNull()) {
        return QStringLiteral("none");
    }
    const QRgb pixel = image.pixel(image.width() / 2, image.height() / 2);
    if (qRed(pixel) > 150 && qBlue(pixel) < 100) {
        return QStringLiteral("red");
    }
    if (qBlue(pixel) > 150 && qRed(pixel) < 100) {
        return QStringLiteral("blue");
    }
    return QStringLiteral("other");
}

// Waits until the engine's picture has drawn `frames` more frames from now.
bool framesDrawnFrom(PlayerEngine& engine, int frames) {
    int drawn = 0;
    const QMetaObject::Connection counting =
        QObject::connect(engine.videoController(), &MpvVideoController::frameReady, [&drawn] { ++drawn; });
    const bool done = QTest::qWaitFor([&] { return drawn >= frames; }, 10000);
    // The lambda refers to the local counter, and no context object ends the connection. It has to
    // go before returning, after a timeout too, or the next frame would write to a variable that
    // is gone.
    QObject::disconnect(counting);
    return done;
}

// A Qt message handler is a plain function without user data, so the lines it catches have to go
// to a global. init empties it before each test.
QStringList g_debugLines;
// Replaces the handler that was installed before and passes nothing on, so other messages do not
// show up while these tests run.
void captureDebug(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtDebugMsg && message.startsWith(QLatin1String("KVIO_"))) {
        g_debugLines.append(message);
    }
}

} // namespace

// The proxy and the origin serve all the tests, so their logs grow through the run. A test should
// compare against a mark it took itself or look at the latest entry.
class TestPlayerEngine : public QObject {
    Q_OBJECT

    std::unique_ptr<MediaProxy> m_proxy;
    std::unique_ptr<MediaOrigin> m_origin;

    // Installs a function rather than an address, so the proxy is asked when the player needs it.
    // An empty result means a direct connection.
    void useProxy(bool on) {
        playerEnvironment().proxyUrl = [this, on]() -> std::optional<QString> {
            return on ? m_proxy->proxyUrl() : std::nullopt;
        };
    }

private slots:
    void initTestCase() {
        // Failing here skips the whole class, so the tests can use mediaClips() without checking
        // it again.
        QVERIFY2(mediaClips(), "ffmpeg could not make the clips");
        playerEnvironment().audioOutput = QStringLiteral("null");
        m_proxy = startLoopbackMediaProxy();
        m_origin = std::make_unique<MediaOrigin>(*mediaClips());
        // Installed before any engine exists, so the debug line of the first open is caught as
        // well.
        qInstallMessageHandler(captureDebug);
    }
    // The proxy goes while the loop still runs, so the relays it ends finish.
    void cleanupTestCase() { m_proxy.reset(); }

    // The proxy is on unless a test or a data row turns it off, and no CA file is named, so an
    // engine uses the system's.
    void init() {
        useProxy(true);
        playerEnvironment().tlsCaFile.reset();
        g_debugLines.clear();
    }
    // A failed QVERIFY leaves the test function at once, so the CA file is cleared here and not at
    // the end of the tests that set it.
    void cleanup() { playerEnvironment().tlsCaFile.reset(); }

    void playsThroughTheProxyAndShowsThePicture_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("mpeg-ts") << "/live/user/pass/clip.ts";
        QTest::newRow("hls") << "/hls/index.m3u8";
    }
    void playsThroughTheProxyAndShowsThePicture() {
        QFETCH(QString, path);
        // Marks the end of the proxy's log, so that connections of earlier tests cannot pass for
        // this one's.
        const int logged = m_proxy->log().size();
        auto engine = createPlayerEngine(playerEnvironment());
        Recorder recorder(*engine);
        // The 7 is this open's generation, and the checks below ask for events with that number
        // only.
        await(engine->openLive(m_origin->url(path), 7, PlayerEngine::defaultHeaders()));
        QVERIFY(QTest::qWaitFor([&] { return recorder.count(PlayerEngineEventKind::firstFrame, 7) > 0; }, 20000));
        QVERIFY(engine->state().firstFrame);
        QCOMPARE(engine->state().width, 160);
        QVERIFY(engine->state().live);
        // The event tells that a first frame came; this looks at the pixels, so a black frame does
        // not pass. It polls because the frame keeps being replaced.
        QVERIFY(QTest::qWaitFor([&] { return litPixels(engine->videoController()->frame()) > 100; }, 10000));
        // Frames after the first are no first picture again.
        QVERIFY(framesDrawnFrom(*engine, 8));
        // After at least eight more drawn frames the count is still one, so a receiver can treat
        // the event as the start of the picture.
        QCOMPARE(recorder.count(PlayerEngineEventKind::firstFrame, 7), 1);
        QVERIFY(!recorder.firstFailure(7));

        // The stream went through the proxy, with the engine's fixed headers.
        const auto entries = m_proxy->log().mid(logged);
        QVERIFY(std::any_of(entries.begin(), entries.end(), [](const ConnectionLogEntry& e) {
            return e.outcome == QLatin1String("ok") && e.host == QLatin1String("127.0.0.1");
        }));
        // Looks at the latest request. For HLS the player makes several requests, so the fixed
        // headers have to go with more than the first.
        const ReceivedRequest& request = m_origin->server().requests().constLast();
        QCOMPARE(request.headers.valueOr("User-Agent"), QByteArray("VLC/3.0.18 LibVLC/3.0.18"));
        QCOMPARE(request.headers.valueOr("Accept"), QByteArray("*/*"));

        // The widget shows the same picture (software surface offscreen).
        std::unique_ptr<QWidget> view(engine->videoView(Qt::KeepAspectRatio));
        // Has the 4:3 shape of the 160 by 120 clip, so keeping the aspect ratio leaves no black
        // bars. Grabbing renders the widget without a visible window.
        view->resize(320, 240);
        const QImage shot = view->grab().toImage();
        QVERIFY(litPixels(shot) > 100);
        await(engine->dispose());
    }

    // Stream addresses carry the line's password: an https stream plays only
    // from a server whose certificate the engine trusts for the stream's
    // host, directly and through the proxy's tunnel. A refused certificate
    // fails with a kind of its own, never a reason to move to another server.
    void httpsStreamsAreCertificateChecked_data() {
        QTest::addColumn<bool>("selfSigned");
        QTest::addColumn<bool>("trustTestCa");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("proxy");
        QTest::addColumn<bool>("plays");
        // A stream plays only when three things hold: the server's certificate comes from the test
        // CA, that CA was handed to the engine, and the host is one the certificate names. Each
        // refused row breaks at least one of them.
        QTest::newRow("self-signed, direct") << true << false << "127.0.0.1" << false << false;
        QTest::newRow("self-signed, through the proxy") << true << false << "127.0.0.1" << true << false;
        // Trusting the test CA does not help a server whose certificate was not issued by it.
        QTest::newRow("self-signed, with the test CA") << true << true << "127.0.0.1" << false << false;
        QTest::newRow("test CA not handed over") << false << false << "127.0.0.1" << false << false;
        QTest::newRow("test CA, direct") << false << true << "127.0.0.1" << false << true;
        QTest::newRow("test CA, through the proxy") << false << true << "127.0.0.1" << true << true;
        // The CA is trusted here and only the name is wrong, so this row fails if the chain is
        // checked but the host is not.
        QTest::newRow("test CA, a name the certificate is not for") << false << true << "localhost" << false << false;
    }
    void httpsStreamsAreCertificateChecked() {
        QFETCH(bool, selfSigned);
        QFETCH(bool, trustTestCa);
        QFETCH(QString, host);
        QFETCH(bool, proxy);
        QFETCH(bool, plays);
        HttpsMediaOrigin origin(*mediaClips(), selfSigned ? selfSignedCertificates() : testCertificates());
        QVERIFY(origin.isListening());
        useProxy(proxy);
        // Set before the engine is created, because the engine takes its CA file from the
        // environment at that point.
        if (trustTestCa) {
            playerEnvironment().tlsCaFile = testCertificates().caPath;
        }
        auto engine = createPlayerEngine(playerEnvironment());
        Recorder recorder(*engine);
        await(engine->openLive(origin.url(QStringLiteral("/live/user/pass/clip.ts"), host), 5,
                               PlayerEngine::defaultHeaders()));
        // Ends at either outcome, so a refused row does not have to sit out the full 20 s before
        // it can be checked.
        QVERIFY(QTest::qWaitFor(
            [&] { return recorder.firstFailure(5) || recorder.count(PlayerEngineEventKind::firstFrame, 5) > 0; },
            20000));
        if (plays) {
            QVERIFY(QTest::qWaitFor([&] { return recorder.count(PlayerEngineEventKind::firstFrame, 5) > 0; }, 20000));
            QVERIFY(!recorder.firstFailure(5));
            QVERIFY(origin.requests() > 0);
        } else {
            QVERIFY2(recorder.firstFailure(5), "the refused server's stream played");
            QCOMPARE(*recorder.firstFailure(5), QString::fromLatin1(kTlsCertificateFailure));
            // This is the contract with the session: a kind that is not retryable ends playback
            // and does not send the stream's address to the line's next server.
            QVERIFY(!isRetryablePlaybackFailure(*recorder.firstFailure(5), true));
            QCOMPARE(recorder.count(PlayerEngineEventKind::firstFrame, 5), 0);
            // Not a request reached the server: nothing was sent before the check.
            QCOMPARE(origin.requests(), 0);
        }
        await(engine->dispose());
    }

    void aSecondOpenGetsItsOwnFirstFrame() {
        auto engine = createPlayerEngine(playerEnvironment());
        Recorder recorder(*engine);
        await(engine->openLive(m_origin->url("/live/clip.ts"), 1, PlayerEngine::defaultHeaders()));
        QVERIFY(QTest::qWaitFor([&] { return recorder.count(PlayerEngineEventKind::firstFrame, 1) > 0; }, 20000));
        await(engine->openLive(m_origin->url("/hls/index.m3u8"), 2, PlayerEngine::defaultHeaders()));
        // The flag is already cleared when openLive returns. Otherwise the second channel would
        // seem to have a picture while it is still loading.
        QVERIFY(!engine->state().firstFrame);
        QVERIFY(QTest::qWaitFor([&] { return recorder.count(PlayerEngineEventKind::firstFrame, 2) > 0; }, 20000));
        // Opening the second stream must not add another first frame under the old number, so the
        // first count is checked again.
        QCOMPARE(recorder.count(PlayerEngineEventKind::firstFrame, 1), 1);
        QCOMPARE(recorder.count(PlayerEngineEventKind::firstFrame, 2), 1);
        // The number of opens covers the whole process and depends on which tests ran before, so
        // the expected text is built from the counter.
        QVERIFY(g_debugLines.contains(QStringLiteral("KVIO_MPV open player=%1 opens=%2 live=true")
                                          .arg(engine->id())
                                          .arg(PlayerEngine::openCount())));
        await(engine->dispose());
    }

    // Switching channel while one plays: the first picture counted for the
    // new channel is the new channel's, not a late frame of the one before.
    void aZapWhilePlayingCountsTheNewChannelsPicture() {
        auto engine = createPlayerEngine(playerEnvironment());
        Recorder recorder(*engine);
        QHash<int, QString> counted;
        PlayerEngine* raw = engine.get();
        // Reads the colour inside the event itself. By the time a wait returned, further frames
        // could have replaced the one that was counted.
        QObject::connect(raw, &PlayerEngine::engineEvent, raw, [&counted, raw](const PlayerEngineEvent& e) {
            if (e.kind == PlayerEngineEventKind::firstFrame) {
                counted.insert(e.generation, centreColour(raw->videoController()->frame()));
            }
        });
        const QStringList colours{QStringLiteral("red"), QStringLiteral("blue")};
        // Odd zaps open blue and even ones red, so neighbouring channels differ and a frame left
        // over from the one before shows the wrong colour. Twelve rounds give such a race several
        // chances to appear.
        for (int zap = 1; zap <= 12; ++zap) {
            const QString colour = colours.at(zap % 2);
            await(engine->openLive(m_origin->url(QStringLiteral("/colour/%1.ts").arg(colour)), zap,
                                   PlayerEngine::defaultHeaders()));
            QVERIFY2(QTest::qWaitFor([&] { return counted.contains(zap); }, 20000), qPrintable(QString::number(zap)));
            QCOMPARE(counted.value(zap), colour);
            QCOMPARE(recorder.count(PlayerEngineEventKind::firstFrame, zap), 1);
            // The channel plays on for a few frames until the next key.
            QVERIFY(framesDrawnFrom(*raw, 6));
        }
        await(engine->dispose());
    }

    void failuresGetTheirKind_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("proxy");
        QTest::addColumn<QString>("kind");
        QTest::newRow("404 through the proxy") << "/missing.ts" << true << "http_404";
        QTest::newRow("404 direct") << "/missing.ts" << false << "http_404";
        // The server answers, but with something that is no media, so the failure has no HTTP
        // status to name.
        QTest::newRow("html page") << "/page" << true << "open_failed";
        QTest::newRow("refused port direct") << "refused" << false << "network";
        // The proxy answers a refused upstream with its gateway error.
        QTest::newRow("refused port through the proxy") << "refused" << true << "http_504";
    }
    void failuresGetTheirKind() {
        QFETCH(QString, path);
        QFETCH(bool, proxy);
        QFETCH(QString, kind);
        useProxy(proxy);
        // A port that refuses connections is known only at run time, so the table holds a
        // placeholder that is replaced here.
        const QString address = path == QLatin1String("refused")
                                    ? QStringLiteral("http://127.0.0.1:%1/live/clip.ts").arg(refusedLoopbackPort())
                                    : m_origin->url(path);
        auto engine = createPlayerEngine(playerEnvironment());
        Recorder recorder(*engine);
        await(engine->openLive(address, 3, PlayerEngine::defaultHeaders()));
        QVERIFY(QTest::qWaitFor([&] { return recorder.firstFailure(3).has_value(); }, 20000));
        QCOMPARE(*recorder.firstFailure(3), kind);
        QVERIFY(!engine->state().playing);
        // A failed open must leave neither flag set, or a view would go on showing a stream that
        // is playing or loading.
        QVERIFY(!engine->state().buffering);
        QCOMPARE(recorder.count(PlayerEngineEventKind::firstFrame, 3), 0);
        await(engine->dispose());
    }

    void onlyWebAddressesReachThePlayer_data() {
        QTest::addColumn<QString>("address");
        QTest::newRow("empty") << "";
        QTest::newRow("local file") << "file:///etc/passwd";
        QTest::newRow("plain path") << "/etc/passwd";
        QTest::newRow("other protocol") << "rtmp://127.0.0.1/live";
    }
    // The refusal comes back as an error of the openLive call itself, not as an engine event, so
    // no Recorder is needed.
    void onlyWebAddressesReachThePlayer() {
        QFETCH(QString, address);
        auto engine = createPlayerEngine(playerEnvironment());
        const QString error = failureOf(engine->openLive(address, 1, PlayerEngine::defaultHeaders()));
        QVERIFY(!error.isEmpty());
        // The error text has to be one that the classifier knows, since callers turn it into a
        // kind in the same way as a player's own error.
        QCOMPARE(classifyPlaybackError(error), QStringLiteral("network"));
        QVERIFY(!engine->state().playing);
        await(engine->dispose());
    }

    // The playlist comes over HTTP, so a local file that it names must not be opened. A failure
    // alone would not prove that; the missing first frame and a width of 0 show that nothing was
    // decoded.
    void aServedPlaylistCannotReadLocalFiles() {
        auto engine = createPlayerEngine(playerEnvironment());
        Recorder recorder(*engine);
        await(engine->openLive(m_origin->url("/evil.m3u8"), 4, PlayerEngine::defaultHeaders()));
        QVERIFY(QTest::qWaitFor([&] { return recorder.firstFailure(4).has_value(); }, 20000));
        QCOMPARE(recorder.count(PlayerEngineEventKind::firstFrame, 4), 0);
        QCOMPARE(engine->state().width, 0);
        await(engine->dispose());
    }

    void tracksAreListedAndSelected() {
        auto engine = createPlayerEngine(playerEnvironment());
        QList<PlayerTrack> tracks;
        connect(engine.get(), &PlayerEngine::tracksChanged, this, [&](const QList<PlayerTrack>& t) { tracks = t; });
        await(engine->open(m_origin->url("/live/clip.ts"), 1, PlayerEngine::defaultHeaders()));
        // The list is published more than once while the file loads, so this waits for both tracks
        // to be present and selected. The audio track comes first in the list, which the indexes
        // below depend on.
        QVERIFY(QTest::qWaitFor([&] { return tracks.size() == 2 && tracks[0].selected && tracks[1].selected; }, 20000));
        QCOMPARE(tracks[0].kind, PlayerTrackType::audio);
        QCOMPARE(tracks[0].codec, std::optional<QString>(QStringLiteral("mp2")));
        QCOMPARE(tracks[0].channels, std::optional<int>(1));
        QCOMPARE(tracks[1].kind, PlayerTrackType::video);
        QCOMPARE(tracks[1].codec, std::optional<QString>(QStringLiteral("mpeg2video")));
        QCOMPARE(tracks[1].height, std::optional<int>(120));

        // No subtitle track turns subtitles off; no audio track is the automatic choice.
        engine->selectTrack(PlayerTrackType::subtitle, std::nullopt);
        // Waits for libmpv's answer instead of looking at engine state, so it proves that the
        // selection reached the player.
        QCOMPARE(await(engine->player()->propertyText("sid")), std::optional<QString>(QStringLiteral("no")));
        engine->selectTrack(PlayerTrackType::audio, std::nullopt);
        // With the automatic choice the property reads as the id of the track that was picked, and
        // the clip has only one audio track.
        QCOMPARE(await(engine->player()->propertyText("aid")), std::optional<QString>(tracks[0].id));
        engine->selectTrack(PlayerTrackType::video, tracks[1]);
        QCOMPARE(await(engine->player()->propertyText("vid")), std::optional<QString>(tracks[1].id));
        await(engine->dispose());
    }

    // The engine takes a volume from 0 to 1 and libmpv one from 0 to 100. The value is limited
    // first and then scaled: 1.5 becomes 1 and is sent as 100, -1 becomes 0, and 0.5 becomes 50.
    void volumeAndSubtitleStyleReachThePlayer_data() {
        QTest::addColumn<double>("volume");
        QTest::addColumn<QString>("sent");
        QTest::newRow("above one") << 1.5 << "100.000000";
        QTest::newRow("below zero") << -1.0 << "0.000000";
        QTest::newRow("half") << 0.5 << "50.000000";
    }
    void volumeAndSubtitleStyleReachThePlayer() {
        QFETCH(double, volume);
        QFETCH(QString, sent);
        auto engine = createPlayerEngine(playerEnvironment());
        engine->setVolume(volume);
        QCOMPARE(await(engine->player()->propertyText("volume")), std::optional<QString>(sent));
        engine->setSubtitleStyle(1.5, 1.0);
        QCOMPARE(await(engine->player()->propertyText("sub-scale")), std::optional<QString>(QStringLiteral("1.500000")));
        // libmpv writes the opacity first: 1.0 gives ff before the black 000000, and 0 gives 00.
        // Lower case keeps the comparison free of how the hex digits are printed.
        QCOMPARE(await(engine->player()->propertyText("sub-back-color"))->toLower(), QStringLiteral("#ff000000"));
        engine->setSubtitleStyle(1, 0);
        QCOMPARE(await(engine->player()->propertyText("sub-back-color"))->toLower(), QStringLiteral("#00000000"));
        await(engine->dispose());
    }

    // Positions are emitted by hand, in microseconds. 200000 and 400000 lie inside the first half
    // second and publish nothing; 600000 is past 500000 and is published once, as it came and not
    // rounded.
    void positionIsPublishedInHalfSeconds() {
        auto engine = createPlayerEngine(playerEnvironment());
        Recorder recorder(*engine);
        // Drops any state published while the engine was being set up, so the list counts only the
        // positions below.
        recorder.states.clear();
        emit engine->player()->positionReported(200000);
        emit engine->player()->positionReported(400000);
        QVERIFY(recorder.states.isEmpty());
        emit engine->player()->positionReported(600000);
        QCOMPARE(recorder.states.size(), 1);
        QCOMPARE(recorder.states[0].position, Micros(600000));
        await(engine->dispose());
    }

    void decoderSettingChoosesDecoding_data() {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("hwdec");
        QTest::addColumn<bool>("acceleration");
        QTest::newRow("software") << "software"
                                  << "no" << false;
        QTest::newRow("hardware") << "hardware"
                                  << "auto-copy" << true;
        // An empty column means that the controller names no value of its own, so the property is
        // not compared for this row.
        QTest::newRow("auto") << "auto"
                              << "" << true;
        // The setting is compared with regard to case, so "Software" is not "software" and falls
        // back to the automatic choice.
        QTest::newRow("capital letters count as auto") << "Software"
                                                       << "" << true;
    }
    void decoderSettingChoosesDecoding() {
        QFETCH(QString, setting);
        QFETCH(QString, hwdec);
        QFETCH(bool, acceleration);
        // Built directly, because createPlayerEngine as called elsewhere here takes no decoder
        // setting.
        PlayerEngine engine(playerEnvironment(), std::nullopt, setting);
        const auto* controller = engine.videoController();
        QCOMPARE(controller->hwdec().value_or(QString()), hwdec);
        QCOMPARE(controller->hardwareAcceleration(), acceleration);
        if (!hwdec.isEmpty()) {
            QCOMPARE(await(engine.player()->propertyText("hwdec")), std::optional<QString>(hwdec));
        }
    }

    // Every handle checks certificates, against the system's CA file unless
    // the environment names another.
    void everyHandleChecksCertificates() {
        // The comparison below would mean little if the system had no CA file, so that is ruled
        // out first.
        QVERIFY(systemCaFile().has_value());
        PlayerEngine engine(playerEnvironment(), std::nullopt, QStringLiteral("auto"));
        QCOMPARE(await(engine.player()->propertyText("tls-verify")), std::optional<QString>(QStringLiteral("yes")));
        QCOMPARE(await(engine.player()->propertyText("tls-ca-file")), systemCaFile());
        playerEnvironment().tlsCaFile = testCertificates().caPath;
        // The path is read when an engine is built, so a changed environment needs a second engine
        // to show.
        PlayerEngine told(playerEnvironment(), std::nullopt, QStringLiteral("auto"));
        QCOMPARE(await(told.player()->propertyText("tls-ca-file")), std::optional<QString>(testCertificates().caPath));
    }

    // The provider's API (the HTTP client) and its streams (libmpv) trust the
    // same roots, whatever SSL_CERT_FILE names: both accept a server whose
    // CA is in the named bundle, and both refuse it when it is not.
    void apiAndStreamTrustTheSameRoots_data() {
        QTest::addColumn<bool>("bundleHasTheCa");
        QTest::newRow("bundle with the CA") << true;
        QTest::newRow("bundle without it") << false;
    }
    void apiAndStreamTrustTheSameRoots() {
        QFETCH(bool, bundleHasTheCa);
        HttpsMediaOrigin origin(*mediaClips(), testCertificates());
        QVERIFY(origin.isListening());
        // The other bundle is a real certificate file that lacks the server's CA. The refusal then
        // comes from missing trust and not from an unreadable file.
        const QString bundle = bundleHasTheCa ? testCertificates().caPath : selfSignedCertificates().caPath;
        // An unset variable also reads as empty here, so the guard removes the variable in that
        // case and does not put back an empty one.
        const QByteArray before = qgetenv("SSL_CERT_FILE");
        qputenv("SSL_CERT_FILE", QFile::encodeName(bundle));
        // A scope guard, because a failed check returns early and later tests would otherwise keep
        // the changed trust.
        const auto restore = qScopeGuard([before] {
            if (before.isEmpty()) {
                qunsetenv("SSL_CERT_FILE");
            } else {
                qputenv("SSL_CERT_FILE", before);
            }
        });
        useProxy(false);

        HttpClient client = createHttpClient();
        HttpRequest request;
        request.url = QUrl(origin.url(QStringLiteral("/player_api.php")));
        request.onBody = [](QByteArrayView) {};
        bool apiAccepted = false;
        // A refused certificate makes send throw. The flag then stays false, which is the result
        // that the second row expects.
        try {
            apiAccepted = await(client.send(std::move(request))).status == 200;
        } catch (const std::exception&) {
        }
        client.closeIdleConnections();

        auto engine = createPlayerEngine(playerEnvironment());
        // The engine hands libmpv the path with links resolved, so the expected value has to be
        // made canonical too.
        QCOMPARE(await(engine->player()->propertyText("tls-ca-file")), std::optional<QString>(QFileInfo(bundle).canonicalFilePath()));
        Recorder recorder(*engine);
        await(engine->openLive(origin.url(QStringLiteral("/live/user/pass/clip.ts")), 5, PlayerEngine::defaultHeaders()));
        QVERIFY(QTest::qWaitFor(
            [&] { return recorder.firstFailure(5) || recorder.count(PlayerEngineEventKind::firstFrame, 5) > 0; },
            20000));
        // The wait above has ended with a failure or a first frame, so no failure means that the
        // stream was accepted.
        const bool streamAccepted = !recorder.firstFailure(5);
        await(engine->dispose());
        QCOMPARE(apiAccepted, bundleHasTheCa);
        QCOMPARE(streamAccepted, bundleHasTheCa);
        if (!bundleHasTheCa) {
            QCOMPARE(*recorder.firstFailure(5), QString::fromLatin1(kTlsCertificateFailure));
        }
    }

    void onlyLiveOpensSkipTheSearchForALength() {
        // For MPEG-TS with a known length the demuxer would read the end first: another connection per zap.
        auto engine = createPlayerEngine(playerEnvironment());
        await(engine->openLive(m_origin->url("/live/clip.ts"), 1, PlayerEngine::defaultHeaders()));
        QVERIFY(await(engine->player()->propertyText("demuxer-lavf-o"))->contains("skip_estimate_duration_from_pts"));
        // The same engine opens the same address again, so the option has to be set anew for each
        // open and must not stay from the live one.
        await(engine->open(m_origin->url("/live/clip.ts"), 2, PlayerEngine::defaultHeaders()));
        const QString options = *await(engine->player()->propertyText("demuxer-lavf-o"));
        QVERIFY(!options.contains("skip_estimate_duration_from_pts"));
        // Taking out the live option must leave the rest of the list in place, above all the limit
        // on protocols.
        QVERIFY(options.contains("protocol_whitelist"));
        await(engine->dispose());
    }

    void proxyIsSetOnlyWhenOffered() {
        useProxy(false);
        auto direct = createPlayerEngine(playerEnvironment());
        // The property may be missing or empty when no proxy is set, and both count as none.
        QCOMPARE(await(direct->player()->propertyText("http-proxy")).value_or(QString()), QString());
        QVERIFY(!await(direct->player()->propertyText("demuxer-lavf-o"))->contains(QLatin1String("httpproxy")));
        QVERIFY(!await(direct->player()->propertyText("demuxer-lavf-o"))->contains(QLatin1String("file")));
        useProxy(true);
        auto proxied = createPlayerEngine(playerEnvironment());
        QCOMPARE(await(proxied->player()->propertyText("http-proxy")), m_proxy->proxyUrl());
        const QString options = *await(proxied->player()->propertyText("demuxer-lavf-o"));
        // FFmpeg reaches https servers through a proxy by its httpproxy protocol, so that has to
        // be allowed when a proxy is set. Local files stay out of the list in both cases.
        QVERIFY(options.contains(QLatin1String("httpproxy")));
        QVERIFY(!options.contains(QLatin1String("file")));
    }

    void playerStartsUnderAFrenchLocale() {
        // Make a French locale in a temporary folder; the C library reads it from there.
        const QString folder = freshFolder(QStringLiteral("locale"));
        QProcess localedef;
        localedef.start(QStringLiteral("localedef"),
                        {QStringLiteral("-i"), QStringLiteral("fr_FR"), QStringLiteral("-f"), QStringLiteral("UTF-8"),
                         QDir(folder).filePath(QStringLiteral("fr_FR.UTF-8"))});
        QVERIFY(localedef.waitForFinished(60000));
        // The C library looks for compiled locales under LOCPATH, so this has to be set before
        // setlocale is called.
        qputenv("LOCPATH", folder.toUtf8());
        QVERIFY(std::setlocale(LC_ALL, "fr_FR.UTF-8"));
        // Proves that the French locale is really active; without the comma the check after the
        // engine's creation would show nothing.
        QCOMPARE(QString::fromLatin1(std::localeconv()->decimal_point), QStringLiteral(","));
        auto restore = qScopeGuard([] { std::setlocale(LC_ALL, "C"); });

        // libmpv refuses to create a player unless LC_NUMERIC is "C". Creating the engine
        // therefore has to switch the decimal point back to a dot, which the next line checks.
        auto engine = createPlayerEngine(playerEnvironment());
        QCOMPARE(QString::fromLatin1(std::localeconv()->decimal_point), QStringLiteral("."));
        Recorder recorder(*engine);
        await(engine->openLive(m_origin->url("/live/clip.ts"), 1, PlayerEngine::defaultHeaders()));
        QVERIFY(QTest::qWaitFor([&] { return recorder.count(PlayerEngineEventKind::firstFrame, 1) > 0; }, 20000));
        await(engine->dispose());
    }

    // With no sound device that opens (a machine without sound, a virtual
    // display), a file still plays to its end as a completed playback: the
    // engine tells its end and no failure.
    void aFileEndsAsCompletedWithoutASoundDevice() {
        QTemporaryDir folder;
        QFile config(folder.filePath(QStringLiteral("asound.conf")));
        // Creates the file and leaves it empty, so the sound library finds a configuration that
        // defines no device.
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.close();
        // A sound library that knows of no device.
        qputenv("ALSA_CONFIG_PATH", config.fileName().toUtf8());
        // A copy, so the choice of a real sound output does not carry over to the tests that
        // follow.
        PlayerEnvironment environment = playerEnvironment();
        environment.audioOutput = QStringLiteral("alsa");
        auto engine = createPlayerEngine(environment);
        Recorder recorder(*engine);
        await(engine->open(m_origin->url(QStringLiteral("/live/user/pass/clip.ts")), 4, PlayerEngine::defaultHeaders()));
        // The result is kept and not checked yet, so the variable is removed below even when the
        // wait ran out.
        const bool ended =
            QTest::qWaitFor([&] { return recorder.count(PlayerEngineEventKind::ended, 4) > 0 || recorder.firstFailure(4); }, 20000);
        qunsetenv("ALSA_CONFIG_PATH");
        QVERIFY(ended);
        QCOMPARE(recorder.firstFailure(4), std::nullopt);
        // The end is told once and no failure with it, so a receiver does not try to reconnect a
        // file that simply finished.
        QCOMPARE(recorder.count(PlayerEngineEventKind::ended, 4), 1);
        QVERIFY(engine->state().completed);
        QVERIFY(recorder.count(PlayerEngineEventKind::firstFrame, 4) == 1);
        await(engine->dispose());
    }

    void stopEndsAStalledOpen() {
        auto engine = createPlayerEngine(playerEnvironment());
        await(engine->openLive(m_origin->url("/stall/x"), 1, PlayerEngine::defaultHeaders()));
        // Makes sure that libmpv is really waiting for the server, so that stop is tested on an
        // open in progress.
        QVERIFY(QTest::qWaitFor([&] { return m_origin->requestsFor("/stall/x") > 0; }, 5000));
        // Started instead of awaited, so that a stop which hangs fails after 5 s and does not
        // block the test.
        auto stopped = startTask(engine->stop());
        QVERIFY(QTest::qWaitFor([&] { return stopped->done; }, 5000));
        QVERIFY(stopped->error.isEmpty());
        QVERIFY(!engine->state().playing);
        QVERIFY(!engine->state().firstFrame);
        await(engine->dispose());
    }

    // A pause pressed while the file is still on its way holds: the open's
    // "playing" is taken back at once and stays so when the file starts; a
    // play then plays.
    void aPauseBeforeTheFileStartsHolds() {
        // Answers only after 1200 ms, which leaves time to pause between the open and the start of
        // the file.
        ScriptedHttpServer slow([](const ReceivedRequest&) {
            return ScriptedReply{httpResponse(200, mediaClips()->ts, HttpHeaders{{"Content-Type", "video/mp2t"}}),
                                 false, std::chrono::milliseconds(1200)};
        });
        QVERIFY(slow.listen());
        useProxy(false);
        auto engine = createPlayerEngine(playerEnvironment());
        await(engine->open(slow.url("/slow/clip.ts"), 1, PlayerEngine::defaultHeaders()));
        // The state says playing as soon as the open returns, before any data has come. This is
        // the value that the pause has to take back.
        QVERIFY(engine->state().playing);
        await(engine->pause());
        QVERIFY(QTest::qWaitFor([&] { return !engine->state().playing; }, 5000));
        // A length is known once the file has started.
        QVERIFY(QTest::qWaitFor([&] { return engine->state().duration > Micros(0); }, 15000));
        QVERIFY(!engine->state().playing);
        // The wish to play is kept apart from the playing state. It has to be false too, or the
        // arriving file could start playback again.
        QVERIFY(!engine->state().wantsPlay);
        await(engine->play());
        QVERIFY(QTest::qWaitFor([&] { return engine->state().playing; }, 10000));
        await(engine->dispose());
    }

    void disposedEngineReceivesNothing() {
        auto engine = createPlayerEngine(playerEnvironment());
        Recorder recorder(*engine);
        await(engine->openLive(m_origin->url("/live/clip.ts"), 1, PlayerEngine::defaultHeaders()));
        await(engine->dispose());
        // Taken after the disposal, because events that arrive while the engine shuts down are
        // allowed.
        const int events = recorder.events.size();
        // libmpv is gone: a late event could only be one already queued on the loop.
        flushEvents();
        QCOMPARE(recorder.events.size(), events);
        QVERIFY(engine->player()->isDisposed());
        QVERIFY(!KeepAwakeService::instance().holds(engine.get()));
        // Opening a disposed engine reports an error to the caller, unlike a disposed session,
        // whose play request returns quietly.
        QVERIFY(
            !failureOf(engine->openLive(m_origin->url("/live/clip.ts"), 2, PlayerEngine::defaultHeaders())).isEmpty());
    }
};

// As Q_OBJECT is used in a .cpp file, the moc include has to follow the class for its meta-object
// to be compiled in.
KVIO_WIDGET_TEST_MAIN(TestPlayerEngine)
#include "test_player_engine.moc"
