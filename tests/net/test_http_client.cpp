/*
 * Runs an HTTP client against small servers on the loopback interface and compares what the caller
 * gets with the requests and connections the server counted. In a typical case a server is given
 * its reply, told to listen, and asked for a URL; the request is awaited directly, or started in
 * the background when the test has to act while it is in flight. Time limits are mostly stepped
 * with a fake clock, one millisecond short of the limit and then onto it. Servers and clients are
 * locals of the test that uses them, so the exact counts do not depend on the order in which tests
 * run.
 */
#include "net/http_client.h"
#include "net/http_connector.h"
#include "net/http_errors.h"
#include "support/fake_clock.h"
#include "support/scripted_http_server.h"
#include "support/test_certificates.h"
#include "support/test_env.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// Gives the same reply to every request, whatever its target. The arguments are captured by copy
// because the server calls the handler long after answer() has returned.
ScriptedHttpServer::Handler answer(int status, QByteArray body, HttpHeaders headers = {}) {
    return [=](const ReceivedRequest&) { return ScriptedReply{httpResponse(status, body, headers)}; };
}

// Leaves everything but the URL at its default, so that a test spells out just the settings it
// depends on.
HttpRequest requestFor(const QString& url) {
    HttpRequest request;
    request.url = QUrl(url);
    return request;
}

TlsContext testTrust() {
    return TlsContext{{testCertificates().ca}};
}

// Dials 127.0.0.1 whatever the host, with TLS to the request's host, as the
// app's connector does after a lookup.
ConnectionFactory loopbackFactory(quint16 port, std::optional<TlsContext> tls) {
    // The lambda copies port and tls because the client options hold it beyond this call. The
    // URL's own port plays no part in the dialling: the captured one is used, and the two optional
    // arguments are ignored.
    return [port, tls](const QUrl& url, std::optional<QString>, std::optional<int>) {
        const QList<QHostAddress> local{QHostAddress(QHostAddress::LocalHost)};
        if (url.scheme() == QLatin1String("https")) {
            return connectStaggeredSecure(local, port, url.host(), tls);
        }
        return connectStaggered(local, port);
    };
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data is not a test itself:
// it fills the table for the slot it is named after, which then runs once per row and reads its
// values with QFETCH.
class TestHttpClient : public QObject {
    Q_OBJECT

private slots:
    void keepsConnectionAlive() {
        ScriptedHttpServer server(answer(200, "hello"));
        QVERIFY(server.listen());
        HttpClient client;
        // Each response is awaited before the next request starts, so the connection is free again
        // by then. Started together, the three could have opened three connections.
        for (int i = 0; i < 3; ++i) {
            const HttpResponse response = await(client.get(QUrl(server.url("/a"))));
            QCOMPARE(response.status, 200);
            QCOMPARE(response.body, QByteArray("hello"));
        }
        // Three requests, one connection, and that one is left idle in the client after the last
        // response.
        QCOMPARE(server.connectionCount(), 1);
        QCOMPARE(client.idleConnectionCount(), 1);
        const auto& request = server.requests().at(0);
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.target, QByteArray("/a"));
        // No header was set above; the client offers the encodings it can undo by itself.
        QCOMPARE(request.headers.valueOr("Accept-Encoding"), QByteArray("gzip, deflate"));
    }

    void ipv6Literal() {
        ScriptedHttpServer server(answer(200, "six"));
        // A failed listen counts as a skip here and not as a failure, since a machine may lack the
        // IPv6 loopback address altogether.
        if (!server.listen(QHostAddress::LocalHostIPv6)) {
            QSKIP("this machine has no IPv6 loopback");
        }
        HttpClient client;
        QCOMPARE(await(client.get(QUrl(server.url("/v6", "::1")))).body, QByteArray("six"));
        // An IPv6 address keeps its brackets in the Host header. Without them the colon before the
        // port could not be told from those inside the address.
        QCOMPARE(server.requests().at(0).headers.valueOr("Host"), "[::1]:" + QByteArray::number(server.port()));
    }

    void connectionCloseIsNotKept() {
        ScriptedHttpServer server(answer(200, "x", {{"Connection", "close"}}));
        QVERIFY(server.listen());
        HttpClient client;
        // Two requests one after the other would share a connection, as in keepsConnectionAlive();
        // the header in the reply forces a second one and leaves nothing idle.
        await(client.get(QUrl(server.url())));
        await(client.get(QUrl(server.url())));
        QCOMPARE(server.connectionCount(), 2);
        QCOMPARE(client.idleConnectionCount(), 0);
    }

    void retriesOnceWhenKeptConnectionWasClosed() {
        ScriptedHttpServer server(answer(200, "again"));
        QVERIFY(server.listen());
        HttpClient client;
        await(client.get(QUrl(server.url())));
        // Nothing is awaited between this close and the next get, so the client may still count
        // the connection as usable when it picks one. The caller must see the second answer and no
        // error.
        server.closeAllConnections();
        QCOMPARE(await(client.get(QUrl(server.url()))).body, QByteArray("again"));
        // One connection for the first request and one for the replacement. A third would mean
        // that more than one retry took place.
        QCOMPARE(server.connectionCount(), 2);
    }

    // The raw column holds the exact bytes the server writes, and expected is the body once
    // framing and content encoding are removed.
    void bodies_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray text = QByteArray("kestrivio ").repeated(5000);
        QTest::newRow("content-length") << httpResponse(200, text) << text;
        // The chunks are 3, 70000 and 1 bytes long, so the body comes to 70004 bytes, and a chunk
        // far larger than its neighbours has to be joined without loss.
        QTest::newRow("chunked") << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                        chunked({"abc", QByteArray(70000, 'z'), "d"})
                                 << "abc" + QByteArray(70000, 'z') + "d";
        QTest::newRow("gzip") << httpResponse(200, gzipped(text), {{"Content-Encoding", "gzip"}}) << text;
        const QByteArray packed = gzipped(text);
        // The first cut falls right after the 10 bytes of gzip's fixed header, so chunk borders
        // lie inside the compressed stream and decoding has to carry its state from one chunk to
        // the next.
        QTest::newRow("gzip chunked")
            << "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
                   chunked({packed.left(10), packed.mid(10, 100), packed.mid(110)})
            << text;
        QTest::newRow("deflate") << httpResponse(200, deflated(text), {{"Content-Encoding", "deflate"}}) << text;
        // Large encoded bodies are unpacked by a worker once they have arrived.
        const QByteArray noise = hexNoise(3 * 1024 * 1024);
        // Noise is needed for size: repeated text such as the one above packs down to very little
        // and would not make a large encoded body.
        QTest::newRow("large gzip") << httpResponse(200, gzipped(noise), {{"Content-Encoding", "gzip"}}) << noise;
        const QByteArray packedNoise = gzipped(noise);
        QTest::newRow("large gzip chunked")
            << "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
                   chunked({packedNoise.left(100000), packedNoise.mid(100000)})
            << noise;
        QTest::newRow("large deflate") << httpResponse(200, deflated(noise), {{"Content-Encoding", "deflate"}}) << noise;
        // Both heads arrive in one reply. The client has to pass over the 100 and hand out the
        // response that follows it.
        QTest::newRow("interim 100") << "HTTP/1.1 100 Continue\r\n\r\n" + httpResponse(200, "after")
                                     << QByteArray("after");
        // Found by fuzzing: an interim response never has a body, whatever it says.
        QTest::newRow("interim with length") << "HTTP/1.1 100 Continue\r\nContent-Length: 3\r\n\r\n" +
                                                    httpResponse(200, gzipped("final"), {{"Content-Encoding", "gzip"}})
                                             << QByteArray("final");
        // There is neither a length nor a close here, so the client has to know from the status
        // that the response ends at the blank line. Otherwise it would wait for a body that does
        // not come.
        QTest::newRow("empty 204") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << QByteArray();
    }
    void bodies() {
        QFETCH(QByteArray, raw);
        QFETCH(QByteArray, expected);
        ScriptedHttpServer server([raw](const ReceivedRequest&) { return ScriptedReply{raw}; });
        QVERIFY(server.listen());
        HttpClient client;
        const HttpResponse response = await(client.get(QUrl(server.url())));
        // With the sizes compared first, a body that is too short or too long shows up as two
        // plain numbers before megabytes of content are compared.
        QCOMPARE(response.body.size(), expected.size());
        QCOMPARE(response.body, expected);
        // The framing was read exactly: the connection is reused.
        await(client.get(QUrl(server.url())));
        QCOMPARE(server.connectionCount(), 1);
    }

    void bodyUntilClose() {
        ScriptedHttpServer server([](const ReceivedRequest&) {
            // With neither Content-Length nor chunked coding, the close is the one thing that
            // marks the end of the body, so the reply asks for it with its second field. Such a
            // connection cannot be kept either.
            return ScriptedReply{"HTTP/1.1 200 OK\r\n\r\nto the end", true};
        });
        QVERIFY(server.listen());
        HttpClient client;
        QCOMPARE(await(client.get(QUrl(server.url()))).body, QByteArray("to the end"));
        QCOMPARE(client.idleConnectionCount(), 0);
    }

    // Each row breaks a reply in one place: the status line, the length, a chunk's size, a chunk's
    // end, or the compressed data inside sound framing.
    void malformedOrCutResponsesFail_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::newRow("garbage") << QByteArray("SMTP ready\r\n\r\n");
        // Ten bytes are announced and three arrive before the close. Handing out "abc" as a
        // complete body would hide the loss from the caller.
        QTest::newRow("cut body") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
        QTest::newRow("bad chunk") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
        // The size 5 matches "hello", but XX stands where CRLF must follow the data. A reader that
        // skipped two bytes without looking at them would return "helloworld" as if all were well.
        QTest::newRow("chunk ended by XX") << QByteArray(
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXX5\r\nworld\r\n0\r\n\r\n");
        QTest::newRow("corrupt gzip") << httpResponse(200, "not gzip at all", {{"Content-Encoding", "gzip"}});
        // The cut is made before httpResponse() wraps the data, so the HTTP framing agrees with
        // the 20 bytes sent, and just the decoder can notice that the gzip stream stops early.
        QTest::newRow("cut gzip") << httpResponse(200, gzipped(QByteArray(1000, 'a')).left(20),
                                                  {{"Content-Encoding", "gzip"}});
        const QByteArray largeNoise = gzipped(hexNoise(2 * 1024 * 1024));
        // Losing the last 5000 bytes also removes the checksum and length that end a gzip stream.
        // This is the counterpart of the row above for bodies that are unpacked after they have
        // arrived.
        QTest::newRow("cut large gzip") << httpResponse(200, largeNoise.left(largeNoise.size() - 5000),
                                                        {{"Content-Encoding", "gzip"}});
        QByteArray corrupted = largeNoise;
        // Inverts every bit of the 100 bytes from 400000 to 400099 and leaves the start and end of
        // the stream intact, so the damage lies in the middle. The packed noise has to be longer
        // than 400100 bytes for these indexes to exist.
        for (qsizetype i = 400000; i < 400100; ++i) {
            corrupted[i] = char(~corrupted[i]);
        }
        QTest::newRow("corrupt large gzip") << httpResponse(200, corrupted, {{"Content-Encoding", "gzip"}});
    }
    void malformedOrCutResponsesFail() {
        QFETCH(QByteArray, raw);
        // The close after the reply matters to the cut body: without it the client would go on
        // waiting for the missing bytes instead of reporting them.
        ScriptedHttpServer server([raw](const ReceivedRequest&) { return ScriptedReply{raw, true}; });
        QVERIFY(server.listen());
        HttpClient client;
        // Only HttpProtocolError is accepted. An exception of another type is not caught here and
        // so cannot pass for the expected failure.
        try {
            await(client.get(QUrl(server.url())));
            QFAIL("no error");
        } catch (const HttpProtocolError&) {
        }
    }

    void headAndBodyTimeouts() {
        ScopedFakeClock clock;
        // One target gets a head and 7 of the 100 announced bytes, then silence. Any other target
        // gets an empty reply, which leaves the client waiting for the head.
        ScriptedHttpServer server([](const ReceivedRequest& r) {
            if (r.target == "/slow-body") {
                return ScriptedReply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial"};
            }
            return ScriptedReply{};
        });
        QVERIFY(server.listen());
        HttpClient client(HttpClientOptions{.headTimeout = Millis(15000), .bodyTimeout = Millis(5000)});

        auto head = startTask(client.get(QUrl(server.url("/silent"))));
        // The clock moves once the server has the request, so the time that passes is spent
        // waiting for the head and not on connecting.
        QTRY_COMPARE(server.requests().size(), 1);
        clock->advance(Millis(14999));
        QVERIFY(!head->done);
        clock->advance(Millis(1));
        // Checked without waiting: the time-out has fired and the task has ended by the time
        // advance() returns.
        QVERIFY(head->done);
        QCOMPARE(head->error, QStringLiteral("Response head timed out"));

        // The body limit of 5000 ms is well below the head limit of 15000 ms, so an end at exactly
        // 5000 ms can only come from the former.
        auto body = startTask(client.get(QUrl(server.url("/slow-body"))));
        QTRY_COMPARE(server.requests().size(), 2);
        clock->advance(Millis(4999));
        QVERIFY(!body->done);
        clock->advance(Millis(1));
        QVERIFY(body->done);
        QCOMPARE(body->error, QStringLiteral("Response body timed out"));
    }

    // A body that trickles in, each byte well within the body time-out, is
    // still ended by the overall limit: the client's, or the request's own.
    void overallLimitEndsATricklingBody_data() {
        QTest::addColumn<int>("clientLimit");
        QTest::addColumn<int>("requestLimit");
        // A request limit of 0 tells the test to leave the request's own setting alone, so that
        // the client's 600 ms applies.
        QTest::newRow("client's default") << 600 << 0;
        // The client's limit is ten minutes here, far beyond the test's own wait of 15 s, so an
        // end within that wait shows that the request's 600 ms replaced it.
        QTest::newRow("request's own") << 600000 << 600;
    }
    void overallLimitEndsATricklingBody() {
        QFETCH(int, clientLimit);
        QFETCH(int, requestLimit);
        // No fake clock in this test: the trickle and the limit both run in real time, which is
        // why the wait below is generous compared with 600 ms.
        TricklingHttpServer server(Millis(50), 100000);
        QVERIFY(server.listen());
        HttpClient client(HttpClientOptions{.overallTimeout = Millis(clientLimit)});
        HttpRequest request = requestFor(server.url("/slow"));
        if (requestLimit > 0) {
            request.overallTimeout = Millis(requestLimit);
        }
        auto out = startTask(client.send(request));
        QTRY_VERIFY_WITH_TIMEOUT(out->done, 15000);
        QCOMPARE(out->error, QStringLiteral("Request timed out"));
        QCOMPARE(client.openConnectionCount(), 0);
        // The client has dropped its connection by the time the task ends, but the server learns
        // of it through the event loop, so this count is polled.
        QTRY_COMPARE(server.openConnectionCount(), 0);
        // Pins the default, so that a change to the overall limit shows up here.
        QCOMPARE(HttpClientOptions{}.overallTimeout, Millis(30000));
    }

    void connectTimeoutCancelsTheFactory() {
        ScopedFakeClock clock;
        auto cancelled = std::make_shared<int>(0);
        HttpClientOptions options;
        options.connectTimeout = Millis(12000);
        options.connectionFactory = [cancelled](const QUrl&, std::optional<QString>, std::optional<int>) {
            // The state is never completed, so the connection stays pending for good. The second
            // member is what the client calls to give up on it, and here it just counts the calls.
            return ConnectionTask{makeAsyncState<SocketPtr>(), [cancelled] { ++*cancelled; }};
        };
        HttpClient client(options);
        auto out = startTask(client.get(QUrl("https://never.test/")));
        clock->advance(Millis(11999));
        QVERIFY(!out->done);
        clock->advance(Millis(1));
        QVERIFY(out->done);
        QCOMPARE(out->error, QStringLiteral("Connection timed out"));
        // Exactly one call: the factory's work is neither left running nor cancelled twice.
        QCOMPARE(*cancelled, 1);
    }

    // A server that takes the connection and never answers the handshake.
    void connectTimeoutCoversTheHandshake() {
        ScopedFakeClock clock;
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        HttpClientOptions options;
        options.connectTimeout = Millis(8000);
        options.connectionFactory = loopbackFactory(silent.serverPort(), testTrust());
        HttpClient client(options);
        auto out = startTask(client.get(QUrl(QStringLiteral("https://origin.test:%1/").arg(silent.serverPort()))));
        // The pending connection shows that TCP is established before the clock moves, so the
        // whole limit runs out during the handshake.
        QTRY_VERIFY(silent.hasPendingConnections());
        // The socket stays a child of the listener, which deletes it; the test must not.
        QTcpSocket* accepted = silent.nextPendingConnection();
        clock->advance(Millis(7999));
        QVERIFY(!out->done);
        clock->advance(Millis(1));
        QVERIFY(out->done);
        QCOMPARE(out->error, QStringLiteral("Connection timed out"));
        // The abandoned handshake's connection is closed.
        QTRY_COMPARE(accepted->state(), QAbstractSocket::UnconnectedState);
    }

    void httpsNeedsAnEncryptedSocket() {
        ScriptedHttpServer server(answer(200, "plain"));
        QVERIFY(server.listen());
        const quint16 port = server.port();
        HttpClientOptions options;
        // Ignores the scheme and returns a plain TCP socket even for https, so it is left to the
        // client to look at what it was handed.
        options.connectionFactory = [port](const QUrl&, std::optional<QString>, std::optional<int>) {
            return connectTcp(QHostAddress(QHostAddress::LocalHost), port);
        };
        HttpClient client(options);
        QCOMPARE(failureOf(client.get(QUrl("https://origin.test/"))),
                 QStringLiteral("The connection for an https request is not encrypted"));
        // The refusal has to come before anything is written, as the request would otherwise have
        // crossed the connection in clear.
        QVERIFY(server.requests().isEmpty());
    }

    void idleConnectionsExpire() {
        ScopedFakeClock clock;
        ScriptedHttpServer server(answer(200, "x"));
        QVERIFY(server.listen());
        HttpClient client(HttpClientOptions{.idleTimeout = Millis(15000)});
        await(client.get(QUrl(server.url())));
        QCOMPARE(client.idleConnectionCount(), 1);
        // At 14999 ms the connection is still kept, at 15000 ms it is gone. The count drops
        // without a new request having to touch the pool, and the next request then opens a second
        // connection.
        clock->advance(Millis(14999));
        QCOMPARE(client.idleConnectionCount(), 1);
        clock->advance(Millis(1));
        QCOMPARE(client.idleConnectionCount(), 0);
        await(client.get(QUrl(server.url())));
        QCOMPARE(server.connectionCount(), 2);
    }

    // Wherever a request is when its token is cancelled, it ends at once with
    // its own error, and its connection is closed and its slot freed.
    void cancelEndsTheRequestAtOnce_data() {
        // The stage decides both how the request is brought to a halt at that point and which
        // counts are checked afterwards.
        QTest::addColumn<QString>("stage");
        QTest::newRow("waiting for a slot") << "slot";
        QTest::newRow("connecting") << "connect";
        QTest::newRow("waiting for the head") << "head";
        QTest::newRow("reading the body") << "body";
    }
    void cancelEndsTheRequestAtOnce() {
        QFETCH(QString, stage);
        ScriptedHttpServer server([](const ReceivedRequest& r) {
            if (r.target == "/body") {
                return ScriptedReply{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\npartial"};
            }
            // An empty reply leaves a request unanswered, which holds its connection open for the
            // "slot" and "head" stages.
            return ScriptedReply{};
        });
        QVERIFY(server.listen());
        auto factoryCancels = std::make_shared<int>(0);
        HttpClientOptions options;
        // With one connection allowed per host, a single unanswered request is enough to make the
        // next one queue.
        options.maxConnectionsPerHost = 1;
        if (stage == QLatin1String("connect")) {
            options.connectionFactory = [factoryCancels](const QUrl&, std::optional<QString>, std::optional<int>) {
                return ConnectionTask{makeAsyncState<SocketPtr>(), [factoryCancels] { ++*factoryCancels; }};
            };
        }
        HttpClient client(options);
        std::shared_ptr<Outcome<HttpResponse>> busy;
        if (stage == QLatin1String("slot")) {
            busy = startTask(client.get(QUrl(server.url("/busy"))));
            // The busy request has to own the slot before the second one is sent, or the two could
            // change places.
            QTRY_COMPARE(server.requests().size(), 1);
        }
        CancelToken cancel;
        HttpRequest request = requestFor(server.url(stage == QLatin1String("body") ? "/body" : "/head"));
        // Copies of a token share their state: the test cancels the local one below and the
        // request in flight reacts.
        request.cancel = cancel;
        // The wrapper turns the type of the exception into text, so that a cancel reported as a
        // socket error would be told apart. Client and request come in as parameters because those
        // are copied into the coroutine's frame. Captures would live in this temporary lambda,
        // which is gone before the coroutine ends.
        auto out = startTask<HttpResponse>([](HttpClient c, HttpRequest r) -> QCoro::Task<HttpResponse> {
            try {
                co_return co_await c.send(std::move(r));
            } catch (const HttpCancelledError&) {
                throw std::runtime_error("cancelled");
            } catch (const SocketError& e) {
                throw std::runtime_error("socket error: " + std::string(e.what()));
            }
        }(client, request));
        if (stage == QLatin1String("head") || stage == QLatin1String("body")) {
            QTRY_COMPARE(server.requests().size(), 1);
        }
        // What the client was handed so far is read before the cancel.
        flushEvents();
        // Makes sure that the request really is held up at its stage, as otherwise the cancel
        // would test nothing.
        QVERIFY(!out->done);
        cancel.cancel();
        QTRY_VERIFY(out->done);
        QCOMPARE(out->error, QStringLiteral("cancelled"));
        QCOMPARE(client.idleConnectionCount(), 0);
        if (stage == QLatin1String("slot")) {
            QCOMPARE(client.openConnectionCount(), 1); // the busy one only
            QVERIFY(!busy->done);
        } else {
            QCOMPARE(client.openConnectionCount(), 0);
            QTRY_COMPARE(server.openConnectionCount(), 0);
        }
        if (stage == QLatin1String("connect")) {
            QCOMPARE(*factoryCancels, 1);
        }
        // A token cancelled before the send stops it before anything is sent.
        const int seen = int(server.requests().size());
        request.url = QUrl(server.url("/late"));
        QCOMPARE(failureOf(client.send(request)), QStringLiteral("HttpCancelledError"));
        QCOMPARE(server.requests().size(), seen);
    }

    // An endless body cancelled mid-way: reading stops and the server sees the
    // connection go.
    void endlessBodyStopsWhenCancelled() {
        QTcpServer endless;
        QVERIFY(endless.listen(QHostAddress::LocalHost, 0));
        QPointer<QTcpSocket> peer;
        auto closedByClient = std::make_shared<bool>(false);
        // One chunk of the framing, never the last one.
        const QByteArray piece = QByteArray::number(64 * 1024, 16) + "\r\n" + QByteArray(64 * 1024, 'x') + "\r\n";
        connect(&endless, &QTcpServer::newConnection, this, [&] {
            peer = endless.nextPendingConnection();
            connect(peer, &QTcpSocket::readyRead, peer, [p = peer.data(), piece] {
                p->readAll();
                p->write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + piece);
            });
            // Each write that drains queues another piece while fewer than 256 KiB are waiting.
            // This keeps the body going without end and stops the server's buffer from growing
            // when the client reads slowly.
            connect(peer, &QTcpSocket::bytesWritten, peer, [p = peer.data(), piece] {
                if (p->bytesToWrite() < 256 * 1024) {
                    p->write(piece);
                }
            });
            // The flag is held through a shared pointer because this slot may still run while the
            // listener and its sockets are destroyed at the end of the test, after the locals
            // declared below them are gone.
            connect(peer, &QTcpSocket::disconnected, this, [closedByClient] { *closedByClient = true; });
        });
        HttpClient client;
        CancelToken cancel;
        auto received = std::make_shared<qint64>(0);
        HttpRequest request = requestFor(QStringLiteral("http://127.0.0.1:%1/live").arg(endless.serverPort()));
        request.cancel = cancel;
        request.maxBodyBytes = -1; // no cap: only the cancel ends it
        request.onBody = [received](QByteArrayView chunk) { *received += chunk.size(); };
        auto out = startTask(client.send(request));
        // 4 MiB is 64 full chunks, so the stream is well under way when the cancel comes.
        QTRY_VERIFY(*received > 4 * 1024 * 1024);
        cancel.cancel();
        QTRY_VERIFY(out->done);
        QCOMPARE(out->error, QStringLiteral("HttpCancelledError"));
        // Taken after the task has ended. The comparison below then shows that onBody is not
        // called again for a request that is over.
        const qint64 atCancel = *received;
        QTRY_VERIFY(*closedByClient);
        // A chunk after the close could only be one already queued on the loop.
        flushEvents();
        QCOMPARE(*received, atCancel);
        QCOMPARE(client.openConnectionCount(), 0);
    }

    // The wait for a free connection is part of the connect limit.
    void queuedRequestTimesOutAtItsConnectLimit() {
        ScopedFakeClock clock;
        ScriptedHttpServer server([](const ReceivedRequest&) { return ScriptedReply{}; });
        QVERIFY(server.listen());
        HttpClient client;
        QList<std::shared_ptr<Outcome<HttpResponse>>> busy;
        // Six unanswered requests use up the connections the client allows to one host by default,
        // so the seventh has to queue.
        for (int i = 0; i < 6; ++i) {
            busy.append(startTask(client.get(QUrl(server.url("/busy")))));
        }
        QTRY_COMPARE(server.requests().size(), 6);
        HttpRequest request = requestFor(server.url("/queued"));
        // Set on the request alone, so the six busy ones keep the client's own limit and are not
        // ended by the clock.
        request.connectTimeout = Millis(5000);
        auto queued = startTask(client.send(request));
        clock->advance(Millis(4999));
        QVERIFY(!queued->done);
        clock->advance(Millis(1));
        QTRY_VERIFY(queued->done);
        QCOMPARE(queued->error, QStringLiteral("Connection timed out"));
        // Still six on both sides: the queued request ended without reaching the server and
        // without opening a connection of its own.
        QCOMPARE(server.requests().size(), 6);
        QCOMPARE(client.openConnectionCount(), 6);
    }

    // A program whose last act is closing a kept-alive connection ends at
    // once, also when that is the idle timer's doing and nothing shuts the
    // clients down: the application object going is enough.
    void processExitsAfterClosingKeptConnections_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("closed by the program") << QString();
        QTest::newRow("idle timer on the loop's last turn") << QStringLiteral("idle-timer-last");
    }
    void processExitsAfterClosingKeptConnections() {
        QFETCH(QString, mode);
        ScriptedHttpServer server(answer(200, "bye"));
        QVERIFY(server.listen());
        QProcess driver;
        QStringList arguments{server.url("/last")};
        if (!mode.isEmpty()) {
            arguments << mode;
        }
        driver.start(QStringLiteral(KVIO_EXIT_DRIVER_PATH), arguments);
        QVERIFY(driver.waitForStarted());
        // The checks below return from the function as soon as one fails. The guard ends the child
        // on those paths too, so that no running process outlives its QProcess.
        auto reap = qScopeGuard([&driver] {
            if (driver.state() != QProcess::NotRunning) {
                driver.kill();
                driver.waitForFinished();
            }
        });
        // A sanitizer build of the child starts slowly on a loaded machine.
        QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 60000);
        QElapsedTimer since;
        // Timing starts when the child's request arrives, so a slow start of the child does not
        // count against its exit.
        since.start();
        // The server's side is served by this loop; the child's exit is watched from it too.
        // Well before the kept connection's 15 s idle end, however loaded the machine.
        QTRY_VERIFY_WITH_TIMEOUT(driver.state() == QProcess::NotRunning, 8000);
        QVERIFY2(since.elapsed() < 8000, qPrintable(QString::number(since.elapsed())));
        // The exit code means something only after a normal exit, so a crash is ruled out first.
        QCOMPARE(driver.exitStatus(), QProcess::NormalExit);
        QCOMPARE(driver.exitCode(), 0);
    }

    void connectionsPerHostAreLimited() {
        ScriptedHttpServer server(answer(200, "x"));
        QVERIFY(server.listen());
        HttpClient client(HttpClientOptions{.maxConnectionsPerHost = 1});
        // Both start before either is awaited. The second waits for the single slot and then takes
        // over the first one's connection, hence one connection for two answers.
        auto a = startTask(client.get(QUrl(server.url("/a"))));
        auto b = startTask(client.get(QUrl(server.url("/b"))));
        QTRY_VERIFY(a->done && b->done);
        QVERIFY(a->error.isEmpty() && b->error.isEmpty());
        QCOMPARE(server.connectionCount(), 1);
    }

    void rangeRequests() {
        ScriptedHttpServer server(answer(206, "0123456789", {{"Content-Range", "bytes 10-19/100"}}));
        QVERIFY(server.listen());
        HttpClient client;
        HttpRequest request = requestFor(server.url("/file"));
        // Both ends are included: 10 to 19 is ten bytes, the length of the scripted body. Without
        // an end, as further down, the header stops after the dash.
        request.range = HttpRange{10, 19};
        const HttpResponse response = await(client.send(request));
        QCOMPARE(response.status, 206);
        QCOMPARE(response.body, QByteArray("0123456789"));
        request.range = HttpRange{50, std::nullopt};
        await(client.send(request));
        QCOMPARE(server.requests().at(0).headers.valueOr("Range"), QByteArray("bytes=10-19"));
        QCOMPARE(server.requests().at(1).headers.valueOr("Range"), QByteArray("bytes=50-"));
        // A range asks for the bytes of the file itself. A slice out of a compressed form could
        // not be unpacked on its own, so no encoding is offered.
        for (const auto& r : server.requests()) {
            QVERIFY(!r.headers.contains("Accept-Encoding"));
        }
    }

    void bodyLimitAppliesToDecodedBytes() {
        const QByteArray bomb = gzipped(QByteArray(4 * 1024 * 1024, '\0'));
        ScriptedHttpServer server(answer(200, bomb, {{"Content-Encoding", "gzip"}}));
        QVERIFY(server.listen());
        HttpClient client;
        HttpRequest request = requestFor(server.url());
        request.maxBodyBytes = 1024 * 1024;
        // Keeps the case honest: the encoded body is under the cap, so only counting the unpacked
        // bytes can trigger the error.
        QVERIFY(bomb.size() < *request.maxBodyBytes);
        try {
            await(client.send(request));
            QFAIL("no error");
        } catch (const HttpBodyTooLargeError& e) {
            QCOMPARE(e.limit(), 1024 * 1024);
        }
        // A body of exactly the cap is allowed; the limit is broken by the first byte beyond it.
        request.maxBodyBytes = 4 * 1024 * 1024;
        QCOMPARE(await(client.send(request)).body.size(), 4 * 1024 * 1024);
        // Without a cap of its own a request has the client's.
        HttpClient capped(HttpClientOptions{.maxBodyBytes = 2 * 1024 * 1024});
        QCOMPARE(failureOf(capped.get(QUrl(server.url()))), QStringLiteral("HttpBodyTooLargeError(limit: 2097152)"));
        // 64 shifted left by 20 is 67108864 bytes, which is 64 MiB.
        QCOMPARE(HttpClientOptions{}.maxBodyBytes, qint64(64) << 20);
    }

    // A large encoded body is unpacked after it has arrived; the cap still
    // holds for what it unpacks to, and for the encoded bytes themselves.
    void bodyLimitHoldsForLargeEncodedBodies_data() {
        QTest::addColumn<qint64>("cap");
        QTest::addColumn<bool>("fits");
        const qint64 packed = gzipped(hexNoise(4 * 1024 * 1024)).size();
        QTest::newRow("fits exactly") << qint64(4 * 1024 * 1024) << true;
        QTest::newRow("unpacks past the cap") << qint64(3 * 1024 * 1024) << false;
        // Half the measured encoded size, so the cap is already exceeded by the bytes as they
        // arrive, before there is anything to unpack.
        QTest::newRow("encoded past the cap") << packed / 2 << false;
    }
    void bodyLimitHoldsForLargeEncodedBodies() {
        QFETCH(qint64, cap);
        QFETCH(bool, fits);
        const QByteArray noise = hexNoise(4 * 1024 * 1024);
        ScriptedHttpServer server(answer(200, gzipped(noise), {{"Content-Encoding", "gzip"}}));
        QVERIFY(server.listen());
        HttpClient client;
        HttpRequest request = requestFor(server.url());
        request.maxBodyBytes = cap;
        if (fits) {
            QCOMPARE(await(client.send(request)).body, noise);
        } else {
            // The error carries the cap that applied, not the size that was reached.
            QCOMPARE(failureOf(client.send(request)), QStringLiteral("HttpBodyTooLargeError(limit: %1)").arg(cap));
        }
    }

    // A kept body grows up to its cap and no further, also in memory; one
    // byte more ends it with the cap's error.
    void keptBodyStaysWithinItsCap() {
        QList<QByteArray> parts;
        // Thirty parts of 100000 bytes make 3000000. The letter changes from part to part, so a
        // lost, doubled or swapped neighbour would alter the content and not just the length.
        for (int i = 0; i < 30; ++i) {
            parts << QByteArray(100000, char('a' + i % 26));
        }
        ScriptedHttpServer server([parts](const ReceivedRequest&) {
            return ScriptedReply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(parts)};
        });
        QVERIFY(server.listen());
        HttpClient client;
        HttpRequest request = requestFor(server.url());
        request.maxBodyBytes = 3000000;
        const HttpResponse response = await(client.send(request));
        QCOMPARE(response.body, parts.join());
        // Capacity and not size is checked: a buffer that doubles as it grows could reserve far
        // more than the cap while holding no more than the body.
        QVERIFY2(response.body.capacity() <= *request.maxBodyBytes, qPrintable(QString::number(response.body.capacity())));
        request.maxBodyBytes = 2999999;
        QCOMPARE(failureOf(client.send(request)), QStringLiteral("HttpBodyTooLargeError(limit: 2999999)"));
    }

    void streamsTheBody() {
        const QByteArray text = QByteArray("stream ").repeated(20000);
        ScriptedHttpServer server(answer(200, gzipped(text), {{"Content-Encoding", "gzip"}}));
        QVERIFY(server.listen());
        HttpClient client;
        HttpRequest request = requestFor(server.url());
        QByteArray streamed;
        int headStatus = 0;
        // Capturing locals by reference is fine here because the send is awaited before they go
        // out of scope. The check inside confirms that the head is delivered before the first
        // piece of body.
        request.onHead = [&](const HttpResponse& head) {
            headStatus = head.status;
            QVERIFY(streamed.isEmpty());
        };
        // The view does not own its bytes, so they are copied out during the call.
        request.onBody = [&](QByteArrayView chunk) { streamed.append(chunk); };
        const HttpResponse response = await(client.send(request));
        QCOMPARE(headStatus, 200);
        // A body handed out in pieces is not collected a second time in the response.
        QVERIFY(response.body.isEmpty());
        QCOMPARE(streamed, text);
    }

    void redirectsOnlyWhenAsked() {
        ScriptedHttpServer server([](const ReceivedRequest& r) {
            if (r.target == "/from") {
                // The Location is relative and has to be resolved against the request's URL, which
                // is what the check of followed.url covers.
                return ScriptedReply{httpResponse(302, "moved", {{"Location", "/to"}})};
            }
            if (r.target == "/loop") {
                return ScriptedReply{httpResponse(301, "", {{"Location", "/loop"}})};
            }
            return ScriptedReply{httpResponse(200, "arrived")};
        });
        QVERIFY(server.listen());
        HttpClient client;
        HttpRequest request = requestFor(server.url("/from"));
        // By default a redirect is an ordinary response: the caller gets the 302 together with its
        // body.
        const HttpResponse plain = await(client.send(request));
        QCOMPARE(plain.status, 302);
        QCOMPARE(plain.body, QByteArray("moved"));

        request.followRedirects = true;
        const HttpResponse followed = await(client.send(request));
        QCOMPARE(followed.status, 200);
        QCOMPARE(followed.body, QByteArray("arrived"));
        QCOMPARE(followed.redirects, 1);
        QCOMPARE(followed.url, QUrl(server.url("/to")));

        HttpRequest loop = requestFor(server.url("/loop"));
        loop.followRedirects = true;
        // The target points back to itself, so just the limit can end this. The error names the
        // limit of 3.
        loop.maxRedirects = 3;
        QCOMPARE(failureOf(client.send(loop)), QStringLiteral("Too many redirects (limit 3)"));
        // All the requests, followed redirects included, went over one connection, so each
        // redirect's body was read to its end before the next request.
        QCOMPARE(server.connectionCount(), 1);
    }

    void redirectToOtherOriginDropsAuthorization() {
        ScriptedHttpServer target(answer(200, "there"));
        QVERIFY(target.listen());
        const QString there = target.url("/there");
        ScriptedHttpServer origin([there](const ReceivedRequest& r) {
            if (r.target == "/same") {
                // The first hop stays on this server: request 0 is /same and request 1 is /here,
                // the one examined below.
                return ScriptedReply{httpResponse(307, "", {{"Location", "/here"}})};
            }
            if (r.target == "/away") {
                return ScriptedReply{httpResponse(303, "", {{"Location", there.toUtf8()}})};
            }
            return ScriptedReply{httpResponse(200, "here")};
        });
        QVERIFY(origin.listen());
        HttpClient client;
        HttpRequest request = requestFor(origin.url("/same"));
        request.method = "POST";
        request.body = "payload";
        request.followRedirects = true;
        request.headers.set("Authorization", "Bearer secret");
        request.headers.set("Proxy-Authorization", "Basic c2VjcmV0");
        request.headers.set("Cookie", "session=secret");
        await(client.send(request));
        // 307 keeps method, body and credentials on the same origin.
        QCOMPARE(origin.requests().at(1).method, QByteArray("POST"));
        QCOMPARE(origin.requests().at(1).body, QByteArray("payload"));
        QCOMPARE(origin.requests().at(1).headers.valueOr("Authorization"), QByteArray("Bearer secret"));

        // The same request object is sent again with its credentials still set, so their absence
        // at the target is the client's doing.
        request.url = QUrl(origin.url("/away"));
        QCOMPARE(await(client.send(request)).body, QByteArray("there"));
        const auto& moved = target.requests().at(0);
        // A 303 turns the POST into a GET, and the body goes with it.
        QCOMPARE(moved.method, QByteArray("GET"));
        QVERIFY(moved.body.isEmpty());
        QVERIFY(!moved.headers.contains("Authorization"));
        QVERIFY(!moved.headers.contains("Proxy-Authorization"));
        QVERIFY(!moved.headers.contains("Cookie"));
        // Index 1 is still the earlier request to /here; the one for /away came after it. It shows
        // that the cookie is dropped just when the origin changes.
        QCOMPARE(origin.requests().at(1).headers.valueOr("Cookie"), QByteArray("session=secret"));
    }

    void tlsUsesTheRequestHost_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("customTrust");
        QTest::addColumn<bool>("passes");
        QTest::newRow("right name") << "origin.test" << true << true;
        // The issuer is trusted here and the name does not match the certificate, so the name
        // check alone must fail the handshake.
        QTest::newRow("wrong name") << "wrong.test" << true << false;
        // The name is right, but without a context of its own the connection relies on the
        // system's roots, which do not include the test CA.
        QTest::newRow("system trust") << "origin.test" << false << false;
    }
    void tlsUsesTheRequestHost() {
        QFETCH(QString, host);
        QFETCH(bool, customTrust);
        QFETCH(bool, passes);
        const auto& certs = testCertificates();
        ScriptedHttpServer server(answer(200, "secure"));
        server.enableTls(certs.server, certs.serverKey);
        QVERIFY(server.listen());
        const std::optional<TlsContext> trust = customTrust ? std::optional(testTrust()) : std::nullopt;
        HttpClient client(HttpClientOptions{.connectionFactory = loopbackFactory(server.port(), trust)});
        const QUrl url(QStringLiteral("https://%1:%2/").arg(host).arg(server.port()));
        if (passes) {
            QCOMPARE(await(client.get(url)).body, QByteArray("secure"));
        } else {
            const QString error = failureOf(client.get(url));
            QVERIFY2(error.contains("TLS handshake failed"), qPrintable(error));
        }
    }

    void httpsClientWithoutFactoryVerifies() {
        const auto& certs = testCertificates();
        ScriptedHttpServer server(answer(200, "direct"));
        server.enableTls(certs.server, certs.serverKey);
        QVERIFY(server.listen());
        // No factory is set, so the client dials by itself and has to apply the tls option to that
        // connection.
        HttpClient trusted(HttpClientOptions{.tls = testTrust()});
        QCOMPARE(await(trusted.get(QUrl(server.url()))).body, QByteArray("direct"));
        HttpClient untrusted;
        QVERIFY(failureOf(untrusted.get(QUrl(server.url()))).contains("TLS handshake failed"));
    }

    void neverFromHttpsToHttp() {
        const auto& certs = testCertificates();
        ScriptedHttpServer plain(answer(200, "plain"));
        QVERIFY(plain.listen());
        // The secure server sends the client to a plain one. Following redirects is switched on
        // below, so it is the change of scheme that must stop it.
        ScriptedHttpServer secure(answer(302, "", {{"Location", plain.url().toUtf8()}}));
        secure.enableTls(certs.server, certs.serverKey);
        QVERIFY(secure.listen());
        HttpClient client(HttpClientOptions{.tls = testTrust()});
        HttpRequest request = requestFor(secure.url());
        request.followRedirects = true;
        QCOMPARE(failureOf(client.send(request)), QStringLiteral("Redirect from https to http refused"));
        // The refusal comes before the plain server is asked for anything.
        QVERIFY(plain.requests().isEmpty());
    }

    void httpsThroughConnectProxy() {
        const auto& certs = testCertificates();
        ScriptedHttpServer server(answer(200, "tunnelled"));
        server.enableTls(certs.server, certs.serverKey);
        QVERIFY(server.listen());
        TestConnectProxy proxy;
        QVERIFY(proxy.listen());
        HttpClient client(HttpClientOptions{.tls = testTrust(), .proxy = HttpProxy{"127.0.0.1", proxy.port()}});
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(await(client.get(QUrl(server.url("/t")))).body, QByteArray("tunnelled"));
        }
        // Two requests but one CONNECT: the tunnel is kept and reused like a direct connection.
        // Its target is host and port, without a path.
        QCOMPARE(proxy.targets(), QList<QByteArray>{"127.0.0.1:" + QByteArray::number(server.port())});
        // Inside the tunnel the client talks to the origin itself, so the target is a path and not
        // a whole URL.
        QCOMPARE(server.requests().at(0).target, QByteArray("/t"));
        QCOMPARE(server.connectionCount(), 1);
    }

    void plainHttpThroughProxyUsesAbsoluteTarget() {
        // An ordinary scripted server plays the proxy and answers by itself, so origin.test never
        // has to exist.
        ScriptedHttpServer proxy(answer(200, "proxied"));
        QVERIFY(proxy.listen());
        HttpClient client(HttpClientOptions{.proxy = HttpProxy{"127.0.0.1", proxy.port()}});
        QCOMPARE(await(client.get(QUrl("http://origin.test:8080/p?q=1"))).body, QByteArray("proxied"));
        // For plain http the proxy learns the destination from the request line, which therefore
        // carries the whole URL, while Host names the origin and not the proxy.
        QCOMPARE(proxy.requests().at(0).target, QByteArray("http://origin.test:8080/p?q=1"));
        QCOMPARE(proxy.requests().at(0).headers.valueOr("Host"), QByteArray("origin.test:8080"));
    }

    void proxyChosenPerUrl() {
        ScriptedHttpServer proxy(answer(200, "proxied"));
        QVERIFY(proxy.listen());
        ScriptedHttpServer direct(answer(200, "direct"));
        QVERIFY(direct.listen());
        const quint16 proxyPort = proxy.port();
        HttpClient client;
        // Called with the URL of a request: a proxy sends it that way, and nullopt means a direct
        // connection.
        client.setFindProxy([proxyPort](const QUrl& url) -> std::optional<HttpProxy> {
            if (url.host() == QLatin1String("origin.test")) {
                return HttpProxy{"127.0.0.1", proxyPort};
            }
            return std::nullopt;
        });
        QCOMPARE(await(client.get(QUrl("http://origin.test/"))).body, QByteArray("proxied"));
        QCOMPARE(await(client.get(QUrl(direct.url()))).body, QByteArray("direct"));
        QCOMPARE(proxy.requests().size(), 1);
    }

    void refusesHeaderInjection() {
        HttpClient client;
        HttpRequest request = requestFor("http://127.0.0.1:9/");
        // Written out as it stands, the CRLF would end this header and make the rest a header line
        // of its own.
        request.headers.set("X-Test", "a\r\nInjected: yes");
        ScriptedHttpServer server(answer(200, ""));
        QVERIFY(server.listen());
        request.url = QUrl(server.url());
        try {
            await(client.send(request));
            QFAIL("no error");
        } catch (const std::invalid_argument&) {
        }
        // The header is rejected before any byte of the request goes out.
        QVERIFY(server.requests().isEmpty());
    }
};

// A Q_OBJECT class defined in a .cpp file needs its moc output included in that same file, below
// the class definition.
KVIO_TEST_MAIN(TestHttpClient)
#include "test_http_client.moc"
