// Large kept bodies are read on a thread of their own: they still arrive
// whole and in order, fail as a body read on the loop fails, and hand their
// connection back for reuse.
#include "net/http_client.h"
#include "net/http_connector.h"
#include "net/http_errors.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"

#include <QPointer>
#include <QTcpServer>
#include <QThread>
#include <QtTest>

#include <mutex>
#include <set>

using namespace kvio;
using namespace kvio::test;

namespace {

constexpr qsizetype kLarge = 12 * 1024 * 1024;

// mid() stops at the end of the data, so the last piece may be shorter: 12,582,912 bytes in steps
// of 100,000 give 125 full pieces and one of 82,912. The piece size must be above zero or the loop
// never advances.
QList<QByteArray> piecesOf(const QByteArray& bytes, qsizetype piece) {
    QList<QByteArray> out;
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        out << bytes.mid(at, piece);
    }
    return out;
}

// Notes every thread the client's sockets announce new bytes on.
struct ThreadsSeen {
    // Guards the thread set, which the readyRead handler fills from whichever thread is reading
    // the socket.
    std::mutex mutex;
    std::set<QThread*> threads;
    // Gains an entry per successful dial, so its size counts connections. A QPointer turns null
    // when its socket is destroyed, which lets the test see that the socket still lives.
    QList<QPointer<QTcpSocket>> sockets;
};

// Wraps the real dial in a second state: a coroutine awaits the socket, hooks its readyRead and
// only then passes it on, so the client cannot start reading before the hook is in place.
ConnectionFactory watchingFactory(quint16 port, std::shared_ptr<ThreadsSeen> seen) {
    return [port, seen](const QUrl&, std::optional<QString>, std::optional<int>) {
        ConnectionTask task = connectStaggered({QHostAddress(QHostAddress::LocalHost)}, port);
        auto watched = makeAsyncState<SocketPtr>();
        // What the coroutine needs comes in as parameters, which are copied into its frame.
        // Captures would live in the temporary lambda, gone after this statement while the dial
        // may still be pending.
        [](ConnectionTask t, AsyncStatePtr<SocketPtr> out, std::shared_ptr<ThreadsSeen> seen) -> QCoro::Task<> {
            try {
                SocketPtr socket = co_await t;
                seen->sockets << QPointer<QTcpSocket>(socket.get());
                // A direct connection runs the handler on the thread that emits the signal, which
                // is the one to record.
                QObject::connect(
                    socket.get(), &QIODevice::readyRead, socket.get(),
                    [seen] {
                        std::lock_guard lock(seen->mutex);
                        seen->threads.insert(QThread::currentThread());
                    },
                    Qt::DirectConnection);
                out->setValue(socket);
            } catch (...) {
                // A failed dial must end the outer state too, or the client would wait on it for
                // good.
                out->setError(std::current_exception());
            }
        }(task, watched, seen);
        // The outer state goes out with the inner dial's cancel, so a cancel reaches the real
        // attempt.
        return ConnectionTask{watched, task.cancel};
    };
}

// Writes a head and part of a body, then closes or stays silent.
class PartialServer : public QObject {
public:
    PartialServer(QByteArray bytes, bool close) {
        connect(&m_server, &QTcpServer::newConnection, this, [this, bytes, close] {
            QTcpSocket* peer = m_server.nextPendingConnection();
            m_peers << peer;
            connect(peer, &QTcpSocket::readyRead, peer, [peer, bytes, close] {
                peer->readAll();
                peer->write(bytes);
                // disconnectFromHost() sends what is still buffered before closing, so the client
                // gets the given bytes and then the end of the stream; abort() would drop them.
                if (close) {
                    peer->disconnectFromHost();
                }
            });
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/list").arg(m_server.serverPort()); }
    int openConnectionCount() const {
        int open = 0;
        for (const auto& peer : m_peers) {
            open += peer && peer->state() == QAbstractSocket::ConnectedState ? 1 : 0;
        }
        return open;
    }
    // Looks at Qt's write buffer alone: bytes handed to the kernel count as written even if the
    // client has not read them. False until a client has connected.
    bool allWritten() const {
        return !m_peers.isEmpty() && m_peers.last() && m_peers.last()->bytesToWrite() == 0;
    }

private:
    QTcpServer m_server;
    QList<QPointer<QTcpSocket>> m_peers;
};

// The length is announced, not checked against what is sent, which is how the cut rows promise
// more than they deliver. Extra must be whole header lines, each with its own CR LF, because the
// blank line follows directly.
QByteArray headWithLength(qsizetype length, const QByteArray& extra = {}) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(length) + "\r\n" + extra + "\r\n";
}

} // namespace

class TestHttpLargeBody : public QObject {
    Q_OBJECT

private slots:
    void arrivesWholeAndInOrder_data() {
        QTest::addColumn<QString>("framing");
        QTest::newRow("plain, announced") << "length";
        // No length announced: the body goes off the loop once it has grown.
        QTest::newRow("chunked") << "chunked";
        QTest::newRow("gzip") << "gzip";
    }
    void arrivesWholeAndInOrder() {
        QFETCH(QString, framing);
        const QByteArray body = hexNoise(kLarge);
        QByteArray reply;
        if (framing == QLatin1String("length")) {
            reply = httpResponse(200, body);
        } else if (framing == QLatin1String("chunked")) {
            reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(piecesOf(body, 100000));
        } else {
            reply = httpResponse(200, gzipped(body), {{"Content-Encoding", "gzip"}});
        }
        ScriptedHttpServer server([reply](const ReceivedRequest&) { return ScriptedReply{reply}; });
        QVERIFY(server.listen());
        auto seen = std::make_shared<ThreadsSeen>();
        HttpClient client(HttpClientOptions{.connectionFactory = watchingFactory(server.port(), seen)});
        HttpRequest request;
        request.url = QUrl(server.url("/list"));
        // The second round needs the connection the first one handed back; a fresh dial would
        // raise the counts checked below to 2.
        for (int round = 0; round < 2; ++round) {
            const HttpResponse response = await(client.send(request));
            QCOMPARE(response.status, 200);
            QCOMPARE(response.body.size(), body.size());
            QVERIFY(response.body == body);
        }
        // Read elsewhere, the connection came back to this thread and was kept.
        QCOMPARE(server.connectionCount(), 1);
        QCOMPARE(client.openConnectionCount(), 1);
        QCOMPARE(seen->sockets.size(), 1);
        QVERIFY(seen->sockets.first());
        QCOMPARE(seen->sockets.first()->thread(), QThread::currentThread());
        // Declared last, the lock is released before the client and server are destroyed, so a
        // handler running during their teardown cannot block on it.
        std::lock_guard lock(seen->mutex);
        // Without this check the test would also pass if the body were read on the loop.
        QVERIFY(std::any_of(seen->threads.begin(), seen->threads.end(),
                            [](QThread* t) { return t != QThread::currentThread(); }));
    }

    // Cut in the middle, or past the cap: the failure a body read on the loop gives.
    void failsAsOnTheLoop_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("cap");
        QTest::addColumn<QString>("failure");
        const QByteArray body = hexNoise(kLarge);
        const QString cut = QStringLiteral("protocol");
        QTest::newRow("plain cut") << headWithLength(body.size()) + body.left(body.size() / 2) << qint64(-1) << cut;
        const QByteArray framed = chunked(piecesOf(body, 100000));
        // Half of the framed bytes leaves out the closing zero-size chunk, so the end of the
        // stream comes inside the body.
        QTest::newRow("chunked cut") << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                            framed.left(framed.size() / 2)
                                     << qint64(-1) << cut;
        const QByteArray packed = gzipped(body);
        QTest::newRow("gzip cut") << headWithLength(packed.size(), "Content-Encoding: gzip\r\n") +
                                         packed.left(packed.size() / 2)
                                  << qint64(-1) << cut;
        QTest::newRow("past the cap") << headWithLength(body.size()) + body << qint64(4 * 1024 * 1024)
                                      << QStringLiteral("HttpBodyTooLargeError(limit: 4194304)");
    }
    void failsAsOnTheLoop() {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, cap);
        QFETCH(QString, failure);
        PartialServer server(bytes, true);
        HttpClient client;
        HttpRequest request;
        request.url = QUrl(server.url());
        // A negative cap marks rows that leave the request's own default in place.
        if (cap >= 0) {
            request.maxBodyBytes = cap;
        }
        // Protocol errors are reduced to one word, so the cut rows do not depend on their message.
        // The too-large error passes unchanged because its text, limit included, is what that row
        // compares.
        auto out = startTask<HttpResponse>([](HttpClient c, HttpRequest r) -> QCoro::Task<HttpResponse> {
            try {
                co_return co_await c.send(std::move(r));
            } catch (const HttpBodyTooLargeError&) {
                throw;
            } catch (const HttpProtocolError&) {
                throw std::runtime_error("protocol");
            }
        }(client, request));
        QTRY_VERIFY_WITH_TIMEOUT(out->done, 30000);
        QCOMPARE(out->error, failure);
        // A connection that failed in mid-body cannot be reused: leftover body bytes would be
        // taken for the next response.
        QCOMPARE(client.openConnectionCount(), 0);
    }

    // A large body that stalls: the body time-out ends it, and so does a cancel.
    void stallEndsByTimeOutOrCancel_data() {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("body time-out") << false;
        QTest::newRow("cancel") << true;
    }
    void stallEndsByTimeOutOrCancel() {
        QFETCH(bool, cancel);
        const QByteArray body = hexNoise(2 * 1024 * 1024);
        PartialServer server(headWithLength(kLarge) + body, false);
        // The cancel row's 60 s lies beyond the 30 s wait below, so the body time-out cannot be
        // what ends it; the other row ends after 300 ms.
        HttpClient client(HttpClientOptions{.bodyTimeout = Millis(cancel ? 60000 : 300)});
        CancelToken token;
        HttpRequest request;
        request.url = QUrl(server.url());
        request.cancel = token;
        auto out = startTask(client.send(request));
        QTRY_VERIFY(server.allWritten());
        if (cancel) {
            // Shows that the request was still waiting, so the cancel is what ends it. The
            // time-out row has no such check, as its 300 ms may already be over.
            QVERIFY(!out->done);
            token.cancel();
        }
        QTRY_VERIFY_WITH_TIMEOUT(out->done, 30000);
        QCOMPARE(out->error, cancel ? QStringLiteral("HttpCancelledError") : QStringLiteral("Response body timed out"));
        QCOMPARE(client.openConnectionCount(), 0);
        QTRY_COMPARE(server.openConnectionCount(), 0);
    }
};

KVIO_TEST_MAIN(TestHttpLargeBody)
#include "test_http_large_body.moc"
