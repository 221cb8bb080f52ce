/*
 * Checks how playback failures are turned into short kinds such as "http_404" or "network", and
 * what follows from each kind. The first tests feed texts, log lines and kinds straight to the
 * classifying functions. The probe tests send probeStream to scripted loopback servers to see
 * which kind an HTTP answer gives and which redirects are refused. The engine test joins these
 * parts: an error text is settled by its own wording, by an earlier log hint or, failing both, by
 * a probe. A last test covers EarlySeek, which repeats a seek made before playback began.
 */
#include "core/ui_texts.h"
#include "player/mpv_player.h"
#include "player/playback_errors.h"
#include "player/player_engine.h"
#include "net/http_overrides.h"
#include "support/fake_clock.h"
#include "support/fake_network_core.h"
#include "support/media_fixtures.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"

#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {
// Filled by captureDebug for the whole run, so a test that reads it clears it first.
QStringList g_debugLines;
void captureDebug(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtDebugMsg && message.startsWith(QLatin1String("KVIO_"))) {
        g_debugLines.append(message);
    }
}

// Answers every request with the given status and records it.
ScriptedHttpServer* statusServer(int status, QObject* parent, const HttpHeaders& headers = {}) {
    // The test deletes the server when it is done; the parent takes care of it when a failed check
    // returns early.
    auto* server = new ScriptedHttpServer([status, headers](const ReceivedRequest&) {
        return ScriptedReply{httpResponse(status, "x", headers), false};
    });
    server->setParent(parent);
    server->listen();
    return server;
}
} // namespace

class TestPlaybackErrors : public QObject {
    Q_OBJECT

private slots:
    // What the movie, episode and replay players show: a refused certificate
    // by name, every other failure as the one generic text.
    void describesARefusedCertificateByName_data() {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("key");
        // Uses the constant itself, so this row follows the code if the kind's spelling changes.
        QTest::newRow("certificate") << QString::fromLatin1(kTlsCertificateFailure) << "player.video_certificate_refused";
        QTest::newRow("network") << "network" << "player.cannot_play";
        QTest::newRow("http 404") << "http_404" << "player.cannot_play";
        QTest::newRow("open text") << "Failed to open https://x.test/movie.mkv" << "player.cannot_play";
    }
    void describesARefusedCertificateByName() {
        QFETCH(QString, error);
        QFETCH(QString, key);
        // Both sides go through the same translation, so the check does not depend on the language
        // in use.
        QCOMPARE(describePlaybackError(error), translate(key));
        QCOMPARE(isCertificateRefusal(error), key == u"player.video_certificate_refused");
    }

    void initTestCase() {
        playerEnvironment().audioOutput = QStringLiteral("null");
        qInstallMessageHandler(captureDebug);
    }

    void errorTextsGetTheirKind_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("kind");
        // The address holds two traps, 8404 in the port and 500 in the file name. The status has
        // to come from the words after it.
        QTest::newRow("status after an address") << "Opening http://a.test:8404/live/u/p/500.ts: server returned 404"
                                                 << "http_404";
        // The 403 is part of the path, so it must not become http_403; what remains is a plain
        // failure to open.
        QTest::newRow("digits only inside the address") << "Failed to open http://a.test:5000/live/403/1.ts."
                                                        << "open_failed";
        // A bare number is not enough: without HTTP wording around it, 503 is not taken as a
        // status.
        QTest::newRow("status without http words") << "error 503 somewhere"
                                                   << "playback";
        QTest::newRow("http error") << "HTTP error 502 Bad Gateway"
                                    << "http_502";
        // The text also speaks of a connection, so the time-out has to win over the network kind.
        QTest::newRow("connection timed out is a time-out") << "Connection timed out"
                                                            << "timeout";
        QTest::newRow("refused") << "tcp: Connection refused"
                                 << "network";
        QTest::newRow("resolve") << "Failed to resolve hostname"
                                 << "network";
        QTest::newRow("decoder") << "Could not decode frame"
                                 << "decoder";
        QTest::newRow("codec") << "unsupported codec"
                               << "decoder";
        QTest::newRow("unrecognized") << "unrecognized file format"
                                      << "open_failed";
        QTest::newRow("recognize") << "Failed to recognize file format."
                                   << "open_failed";
        // Text that matches none of the known wordings falls back to "playback".
        QTest::newRow("other") << "loading failed"
                               << "playback";
        QTest::newRow("refused scheme") << "Refused to open the address: not an http or https address"
                                        << "network";
    }
    void errorTextsGetTheirKind() {
        QFETCH(QString, text);
        QFETCH(QString, kind);
        QCOMPARE(classifyPlaybackError(text), kind);
    }

    void retryableKinds_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("allowStalls");
        QTest::addColumn<bool>("retryable");
        QTest::newRow("server error") << "http_503" << false << true;
        QTest::newRow("not found") << "http_404" << true << false;
        // The flag matters for stalls and a missing first picture. The rows with true for http_404
        // or "decoder" show that it does not make other kinds retryable.
        QTest::newRow("stall without stalls") << "stall" << false << false;
        QTest::newRow("stall with stalls") << "stall" << true << true;
        QTest::newRow("no picture with stalls") << "no_first_frame" << true << true;
        QTest::newRow("network") << "network" << false << true;
        QTest::newRow("timeout") << "timeout" << false << true;
        QTest::newRow("decoder") << "decoder" << true << false;
        QTest::newRow("ended") << "ended" << true << false;
        // A status has exactly three digits, so http_5000 must not pass as a server error through
        // its leading 5.
        QTest::newRow("four digits") << "http_5000" << true << false;
        // A refused certificate is never a reason to move to another server of the line.
        QTest::newRow("refused certificate") << "tls_certificate" << true << false;
    }
    void retryableKinds() {
        QFETCH(QString, kind);
        QFETCH(bool, allowStalls);
        QFETCH(bool, retryable);
        QCOMPARE(isRetryablePlaybackFailure(kind, allowStalls), retryable);
    }

    void finalKinds_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("final");
        QTest::newRow("not found") << "http_404" << true;
        QTest::newRow("forbidden") << "http_403" << true;
        QTest::newRow("gone") << "http_410" << true;
        // 408 and 429 are client errors by number but describe a passing state, so unlike 403, 404
        // and 410 they are not final.
        QTest::newRow("request time-out") << "http_408" << false;
        QTest::newRow("too many requests") << "http_429" << false;
        QTest::newRow("server error") << "http_503" << false;
        QTest::newRow("four digits") << "http_4040" << false;
        QTest::newRow("network") << "network" << false;
        QTest::newRow("stall") << "stall" << false;
        // Not final here and not retryable above: the two questions are separate, and one answer
        // is not the reverse of the other.
        QTest::newRow("ended") << "ended" << false;
        QTest::newRow("certificate refused") << "tls_certificate" << true;
    }
    void finalKinds() {
        QFETCH(QString, kind);
        QFETCH(bool, final);
        QCOMPARE(isFinalPlaybackFailure(kind), final);
    }

    void logHints_data() {
        QTest::addColumn<QStringList>("lines"); // "prefix|text"
        QTest::addColumn<QString>("hint");
        QTest::newRow("http error") << QStringList{"ffmpeg|http: HTTP error 404 Not Found"} << "http_404";
        // The same text from "ffmpeg/demuxer" gives no hint, so the prefix is compared whole and
        // not by its beginning.
        QTest::newRow("prefix must be exactly ffmpeg") << QStringList{"ffmpeg/demuxer|http: HTTP error 404"} << "";
        // An HTTP status says more than a failed handshake, so it replaces the earlier hint.
        QTest::newRow("tls then http replaces")
            << QStringList{"ffmpeg|tls: handshake failed", "ffmpeg|http: HTTP error 503 Service Unavailable"}
            << "http_503";
        // On its own the tcp line would give "timeout". The result stays "network" because a tcp
        // line does not replace a hint that is already there.
        QTest::newRow("tcp leaves an earlier hint")
            << QStringList{"ffmpeg|tls: handshake failed", "ffmpeg|tcp: Connection timed out"} << "network";
        // Upper case and surrounding spaces must not matter.
        QTest::newRow("tcp timeout") << QStringList{"ffmpeg|  TCP: Connection to tcp://x:1 timed out  "} << "timeout";
        QTest::newRow("tcp refused") << QStringList{"ffmpeg|tcp: Connection refused"} << "network";
        QTest::newRow("http without a status") << QStringList{"ffmpeg|http: redirect"} << "";
        QTest::newRow("certificate not trusted (GnuTLS)")
            << QStringList{"ffmpeg|tls: Peer certificate failed verification"} << "tls_certificate";
        QTest::newRow("certificate for another host (GnuTLS)")
            << QStringList{"ffmpeg|tls: The certificate's owner does not match hostname 127.0.0.2"}
            << "tls_certificate";
        QTest::newRow("certificate not trusted (OpenSSL)")
            << QStringList{"ffmpeg|tls: error:0A000086:SSL routines::certificate verify failed"} << "tls_certificate";
        // The handshake line alone gives "network", so the later and more exact certificate line
        // has to replace it.
        QTest::newRow("a certificate refusal beats an earlier tls hint")
            << QStringList{"ffmpeg|tls: handshake failed", "ffmpeg|tls: Peer certificate failed verification"}
            << "tls_certificate";
    }
    void logHints() {
        QFETCH(QStringList, lines);
        QFETCH(QString, hint);
        // Hints build up from line to line, so each row starts with a fresh object.
        PlaybackLogHint hints;
        for (const QString& line : lines) {
            // The second section takes everything after the first bar, so further bars in the text
            // would be kept.
            hints.feed(line.section(QLatin1Char('|'), 0, 0), line.section(QLatin1Char('|'), 1));
        }
        QCOMPARE(hints.hint().value_or(QString()), hint);
    }

    void probeAnswers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("kind");
        // The server answered without an error status, so HTTP does not explain the failure and
        // the probe reports the general kind.
        QTest::newRow("200") << 200 << "network";
        QTest::newRow("206") << 206 << "network";
        QTest::newRow("416") << 416 << "network";
        // Although 407 and 429 are error statuses, the probe does not report them as http_407 and
        // http_429.
        QTest::newRow("407") << 407 << "network";
        QTest::newRow("429") << 429 << "network";
        QTest::newRow("404") << 404 << "http_404";
        QTest::newRow("403") << 403 << "http_403";
        QTest::newRow("503") << 503 << "http_503";
    }
    void probeAnswers() {
        QFETCH(int, status);
        QFETCH(QString, kind);
        auto* server = statusServer(status, this);
        HttpHeaders headers = PlayerEngine::defaultHeaders();
        // The caller's own range must be replaced, not joined by a second one. The comparison of
        // all Range values below expects the single entry bytes=0-0, which asks for one byte.
        headers.add("Range", "bytes=100-");
        QCOMPARE(await(probeStream(server->url(QStringLiteral("/live/u/p/1.ts")), headers)), kind);
        QCOMPARE(server->requests().size(), 1);
        const auto& request = server->requests().first();
        QCOMPARE(request.headers.values("Range"), QList<QByteArray>{"bytes=0-0"});
        QCOMPARE(request.headers.valueOr("User-Agent"), QByteArray("VLC/3.0.18 LibVLC/3.0.18"));
        // Closes the server before the next row creates its own.
        delete server;
    }

    void probeWithoutAUserAgentSaysLibmpv() {
        auto* server = statusServer(404, this);
        // With no headers given, the probe names itself as libmpv would.
        QCOMPARE(await(probeStream(server->url(QStringLiteral("/x")), {})), QStringLiteral("http_404"));
        QCOMPARE(server->requests().first().headers.valueOr("User-Agent"), QByteArray("libmpv"));
        delete server;
    }

    void probeFollowsOnlyAllowedRedirects_data() {
        QTest::addColumn<QByteArray>("location");
        QTest::newRow("loopback target") << QByteArray("http://127.0.0.1:1/other");
        QTest::newRow("private target") << QByteArray("http://192.168.1.10/other");
        QTest::newRow("local name") << QByteArray("http://localhost/other");
        QTest::newRow("local file") << QByteArray("file:///etc/passwd");
    }
    void probeFollowsOnlyAllowedRedirects() {
        QFETCH(QByteArray, location);
        auto* server = statusServer(302, this, {{"Location", location}});
        // The refused redirect is the answer: a 302 is no error class.
        QCOMPARE(await(probeStream(server->url(QStringLiteral("/x")), {})), QStringLiteral("network"));
        QCOMPARE(server->requests().size(), 1);
        delete server;
    }

    // A redirect to a name is judged by the addresses the network core
    // resolves it to, as the HTTP client's own connections are: a name of a
    // loopback address is refused like the address itself, and nothing is
    // dialled. (Only loopback here: no test dials a private range, not even
    // when the check is missing.)
    void probeRefusesRedirectsToNamesOfLocalAddresses() {
        FakeNetworkCore core;
        core.table.insert("lan.test", {QHostAddress(QHostAddress::LocalHost)});
        const auto previous = currentHttpOverrides();
        // The overrides apply to the whole process. The old ones are put back right after the
        // probe, before any check can fail and return with the fake core still installed.
        installHttpOverrides(std::make_shared<NetworkHttpOverrides>(&core, nullptr));
        // Answers 404, so a followed redirect would show up as http_404 instead of "network".
        auto* target = statusServer(404, this);
        const QByteArray location =
            QStringLiteral("http://lan.test:%1/other").arg(QUrl(target->url(QStringLiteral("/"))).port()).toUtf8();
        auto* server = statusServer(302, this, {{"Location", location}});
        const QString kind = await(probeStream(server->url(QStringLiteral("/x")), {}));
        installHttpOverrides(previous);
        QCOMPARE(kind, QStringLiteral("network"));
        QCOMPARE(server->requests().size(), 1);
        // The name was looked up once through the fake core, which shows that the refusal rests on
        // the resolved address and not on the spelling of the name.
        QCOMPARE(core.lookups, QStringList{"lan.test"});
        QCOMPARE(target->requests().size(), 0);
        delete server;
        delete target;
    }

    void probeOfOtherSchemesAsksNobody_data() {
        QTest::addColumn<QString>("address");
        QTest::newRow("rtmp") << "rtmp://127.0.0.1/live";
        QTest::newRow("file") << "file:///etc/passwd";
        QTest::newRow("garbage") << "not an address";
    }
    void probeOfOtherSchemesAsksNobody() {
        QFETCH(QString, address);
        // These addresses are not http or https, so the answer comes without a request.
        QCOMPARE(await(probeStream(address, {})), QStringLiteral("network"));
    }

    void probeOfASilentServerTimesOut() {
        ScopedFakeClock clock;
        // An empty reply without closing keeps the probe waiting until its own limit.
        ScriptedHttpServer silent([](const ReceivedRequest&) { return ScriptedReply{QByteArray(), false}; });
        QVERIFY(silent.listen());
        auto probe = startTask(probeStream(silent.url(QStringLiteral("/x")), {}));
        // The clock moves after the request has arrived, so the limit is tested on a waiting
        // request and not on one still connecting.
        QVERIFY(QTest::qWaitFor([&] { return !silent.requests().isEmpty(); }, 5000));
        // One millisecond short of the limit the probe must still be running; the next step brings
        // the total to 5000 and ends it.
        clock->advance(Millis(4999));
        QVERIFY(!probe->done);
        clock->advance(Millis(1));
        // The limit runs on the fake clock, but delivering the result takes turns of the real
        // event loop.
        QVERIFY(QTest::qWaitFor([&] { return probe->done; }, 5000));
        QCOMPARE(probe->value, std::optional<QString>(QStringLiteral("timeout")));
        // The abandoned request ends on its own limit while this clock still runs.
        clock->advance(Millis(5000));
        flushEvents();
    }

    void probeOfARefusedPortIsNetwork() {
        // Nothing listens on this port, so the connection fails before any HTTP answer exists.
        QCOMPARE(await(probeStream(QStringLiteral("http://127.0.0.1:%1/x").arg(refusedLoopbackPort()), {})),
                 QStringLiteral("network"));
    }

    // The engine's handling of the player's error texts (reports injected
    // as the wrapper makes them, on a real engine).
    void engineClassifiesErrorsWithHintsAndProbe_data() {
        QTest::addColumn<QStringList>("logs");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("withAddress");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("probed");
        QTest::newRow("no failed-to-open: the text's own kind")
            << QStringList{} << "Failed to recognize file format." << true << "open_failed" << false;
        // The server would answer a probe with 404, so http_503 shows that the hint was used and
        // no probe was needed.
        QTest::newRow("failed to open with a hint") << QStringList{"ffmpeg|http: HTTP error 503 Service Unavailable"}
                                                    << "Failed to open http://x/1.ts." << true << "http_503" << false;
        // Without an address there is nothing to probe, so the general kind is reported directly.
        QTest::newRow("failed to open, no hint, no address")
            << QStringList{} << "Failed to open ." << false << "network" << false;
        QTest::newRow("failed to open, no hint: the probe answers")
            << QStringList{} << "Failed to open the stream." << true << "http_404" << true;
    }
    void engineClassifiesErrorsWithHintsAndProbe() {
        QFETCH(QStringList, logs);
        QFETCH(QString, error);
        QFETCH(bool, withAddress);
        QFETCH(QString, kind);
        QFETCH(bool, probed);
        g_debugLines.clear();
        // Silent to the player, 404 to the probe's one-byte request.
        ScriptedHttpServer server([](const ReceivedRequest& request) {
            // The one-byte range sets the probe apart from the player's own request for the same
            // address.
            if (request.headers.valueOr("Range") == "bytes=0-0") {
                return ScriptedReply{httpResponse(404, "gone"), false};
            }
            // The player gets no answer, so libmpv has no quick failure of its own to mix with the
            // injected reports.
            return ScriptedReply{QByteArray(), false};
        });
        QVERIFY(server.listen());
        auto engine = createPlayerEngine(playerEnvironment());
        QList<PlayerEngineEvent> failures;
        connect(engine.get(), &PlayerEngine::engineEvent, this, [&](const PlayerEngineEvent& e) {
            if (e.kind == PlayerEngineEventKind::failed) {
                failures.append(e);
            }
        });
        if (withAddress) {
            await(engine->openLive(server.url(QStringLiteral("/live/u/p/1.ts")), 5, PlayerEngine::defaultHeaders()));
        } else {
            // Refused before libmpv, but the open is the engine's current one.
            QVERIFY(!failureOf(engine->openLive(QString(), 5, PlayerEngine::defaultHeaders())).isEmpty());
        }
        // Read after the open, which makes it the generation that the reported failure has to
        // carry.
        const int generation = engine->generation();
        // The refused open may already have reported a failure; the count below is for the
        // injected error alone.
        failures.clear();
        for (const QString& line : logs) {
            // Log lines go in before the error, because the engine looks for a hint when the error
            // arrives.
            emit engine->player()->logReported(line.section(QLatin1Char('|'), 0, 0), QStringLiteral("warn"),
                                               line.section(QLatin1Char('|'), 1));
        }
        emit engine->player()->errorReported(error);
        if (probed) {
            // The probe needs the event loop, so no failure can be reported yet.
            QVERIFY(failures.isEmpty());
            // A second error while the probe runs is dropped; the probe reports once.
            emit engine->player()->errorReported(error);
            QVERIFY(QTest::qWaitFor([&] { return !failures.isEmpty(); }, 10000));
            QTest::qWait(100); // proving a negative: a second report would have come by now
        }
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures[0].failureKind, kind);
        QCOMPARE(failures[0].generation, generation);
        QCOMPARE(
            std::any_of(g_debugLines.begin(), g_debugLines.end(),
                        [&](const QString& l) {
                            // The text stops at "ms=" because the duration varies, yet it still
                            // covers the player and the complete kind.
                            return l.startsWith(
                                QStringLiteral("KVIO_MPV probe player=%1 kind=%2 ms=").arg(engine->id()).arg(kind));
                        }),
            probed);
        await(engine->dispose());
    }

    void earlySeekRepeatsAResumePosition() {
        EarlySeek seek;
        seek.reset(false);
        // The second seek replaces the first, so 120 seconds is the position to repeat, not 90.
        seek.seek(Micros(90'000'000));
        seek.seek(Micros(120'000'000));
        QCOMPARE(seek.report(Micros(5'000'000)), std::nullopt); // no zero seen yet
        QCOMPARE(seek.report(Micros(0)), std::nullopt);
        // A position of zero followed by 0.4 seconds shows that playback began at the start and
        // the seek was lost, so the target is returned for another try.
        QCOMPARE(seek.report(Micros(400'000)), std::optional<Micros>(Micros(120'000'000)));
        QCOMPARE(seek.report(Micros(0)), std::nullopt);
        QCOMPARE(seek.report(Micros(500'000)), std::nullopt); // once only
        // The flag marks a live stream. The same zero and small positive report then give nothing,
        // although a seek was made.
        seek.reset(true);
        seek.seek(Micros(30'000'000));
        QCOMPARE(seek.report(Micros(0)), std::nullopt);
        QCOMPARE(seek.report(Micros(100'000)), std::nullopt); // never for live streams
    }
};

KVIO_TEST_MAIN(TestPlaybackErrors)
#include "test_playback_errors.moc"
