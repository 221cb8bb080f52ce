/*
 * Generates a one-second MPEG-TS clip with ffmpeg and has libmpv play it through MediaProxy from a
 * loopback server. The proxy gets a resolver that knows the single name clip.test and a dialer
 * that goes to the loopback server whatever address was resolved, so the test needs no outside
 * network. Proxy and server both work on the test's event loop, so that loop has to keep turning
 * while libmpv plays. The test passes when libmpv reports a normal end of file and the proxy has
 * logged a successful http connection to clip.test.
 */
#include "net/media_proxy.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <mpv/client.h>

using namespace kvio;
using namespace kvio::test;

namespace {

// Serves one file to every GET, whole, then closes.
class FileOrigin : public QObject {
public:
    QTcpServer server;
    QByteArray body;
    // Counts complete request heads, not connections.
    int requests = 0;

    explicit FileOrigin(QByteArray content) : body(std::move(content)) {
        // Port 0 lets the system pick a free port, which the test reads back with serverPort().
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                // A request head may arrive over several readyRead signals, so the handler keeps
                // its bytes in a shared buffer that lives as long as the connection to this
                // lambda.
                connect(socket, &QIODevice::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    // The blank line ends the head. Answering sooner would count one request
                    // several times.
                    if (!buffer->contains("\r\n\r\n")) {
                        return;
                    }
                    ++requests;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    // Qt closes the socket after the pending bytes are written, so the body still
                    // goes out in full.
                    socket->disconnectFromHost();
                });
                connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
};

} // namespace

class TestProxyPlayback : public QObject {
    Q_OBJECT

private slots:
    void mpvPlaysAClipThroughTheProxy() {
        const QString folder = freshFolder("clip");
        const QString clip = QDir(folder).filePath("clip.ts");
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=1", "-f",
                                "lavfi", "-i", "sine=frequency=440:duration=1", "-c:v", "mpeg2video", "-c:a", "mp2",
                                "-f", "mpegts", clip});
        QVERIFY(ffmpeg.waitForFinished(30000));
        QCOMPARE(ffmpeg.exitCode(), 0);
        QFile file(clip);
        QVERIFY(file.open(QIODevice::ReadOnly));
        FileOrigin origin(file.readAll());

        const quint16 originPort = origin.server.serverPort();
        // The address comes from a range reserved for documentation. It is safe to hand out
        // because the dialer below ignores it.
        ProxyResolve resolve = [](QString host) -> QCoro::Task<ResolveResult> {
            if (hostKey(host) != QLatin1String("clip.test")) {
                throw HostLookupError(hostKey(host), "no_such_name");
            }
            co_return ResolveResult{"clip.test", {QHostAddress("198.51.100.20")}, "cloudflare"};
        };
        Dialer dialer = [originPort](const QHostAddress&, quint16) {
            return connectTcp(QHostAddress::LocalHost, originPort);
        };
        MediaProxy proxy(resolve, dialer);
        proxy.startListening();
        QList<ConnectionLogEntry> entries;
        connect(&proxy, &MediaProxy::connectionLogged, this,
                [&](const ConnectionLogEntry& entry) { entries.append(entry); });

        mpv_handle* mpv = mpv_create();
        QVERIFY(mpv);
        // Declared after the proxy and the origin, so it runs before they are destroyed, also when
        // a failed check returns early.
        auto destroy = qScopeGuard([mpv] { mpv_terminate_destroy(mpv); });
        // These options go in before mpv_initialize(). The null outputs let the clip play without
        // a display or a sound device, and "config" keeps a user's own mpv settings out of the
        // result.
        mpv_set_option_string(mpv, "vo", "null");
        mpv_set_option_string(mpv, "ao", "null");
        mpv_set_option_string(mpv, "config", "no");
        mpv_set_option_string(mpv, "terminal", "no");
        mpv_set_option_string(mpv, "ytdl", "no");
        mpv_set_option_string(mpv, "http-proxy", proxy.proxyUrl()->toUtf8().constData());
        QCOMPARE(mpv_initialize(mpv), 0);
        // libmpv reads the arguments up to the null pointer. A result of 0 means the command was
        // accepted; whether the clip plays shows up later as events.
        const char* command[] = {"loadfile", "http://clip.test/live/clip.ts", nullptr};
        QCOMPARE(mpv_command(mpv, command), 0);

        bool ended = false;
        int reason = -1;
        int error = 0;
        bool started = false;
        // The proxy answers on this loop: it runs while libmpv's events are read.
        (void)QTest::qWaitFor([&] {
            // A timeout of 0 returns at once, with MPV_EVENT_NONE when the queue is empty. A
            // longer timeout would block the loop on which the proxy has to answer.
            while (mpv_event* event = mpv_wait_event(mpv, 0)) {
                if (event->event_id == MPV_EVENT_NONE) {
                    break;
                }
                if (event->event_id == MPV_EVENT_FILE_LOADED) {
                    started = true;
                }
                if (event->event_id == MPV_EVENT_END_FILE) {
                    auto* end = static_cast<mpv_event_end_file*>(event->data);
                    // The event's data is valid until the next mpv_wait_event() call, so the
                    // values are copied out here.
                    reason = end->reason;
                    error = end->error;
                    ended = true;
                    break;
                }
            }
            return ended;
        }, 30000);
        QVERIFY(ended);
        QVERIFY(started);
        QCOMPARE(error, 0);
        QCOMPARE(reason, int(MPV_END_FILE_REASON_EOF));
        QVERIFY(origin.requests >= 1);
        QVERIFY(!entries.isEmpty());
        // The player may ask once without credentials and answer the 407 challenge.
        const auto ok = std::find_if(entries.begin(), entries.end(),
                                     [](const ConnectionLogEntry& e) { return e.outcome == QLatin1String("ok"); });
        QVERIFY(ok != entries.end());
        QCOMPARE(ok->host, QStringLiteral("clip.test"));
        QCOMPARE(ok->kind, QStringLiteral("http"));
    }
};

KVIO_TEST_MAIN(TestProxyPlayback)
#include "test_proxy_playback.moc"
