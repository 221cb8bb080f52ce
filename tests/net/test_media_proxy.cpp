#include "net/media_proxy.h"
#include "support/fake_clock.h"
#include "support/test_env.h"

#include <QPointer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace kvio;
using namespace kvio::test;

namespace {

// A loopback origin that records each request head and answers "hello".
class Origin : public QObject {
public:
    QTcpServer server;
    QList<QByteArray> heads;

    Origin() {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                connect(socket, &QIODevice::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0) {
                        return;
                    }
                    heads.append(buffer->left(end + 4));
                    const QByteArray after = buffer->mid(end + 4);
                    buffer->clear();
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(5 + after.size()) +
                                  "\r\nConnection: close\r\n\r\nhello" + after);
                    socket->disconnectFromHost();
                });
                connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return server.serverPort(); }
};

// A loopback origin that sends a body of the given size as soon as a
// connection opens (through a tunnel), then closes.
class BulkOrigin : public QObject {
public:
    QTcpServer server;
    QPointer<QTcpSocket> socket;

    explicit BulkOrigin(qsizetype size) {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this, size] {
            socket = server.nextPendingConnection();
            socket->write(QByteArray(size, 'x'));
            socket->disconnectFromHost();
        });
    }
};

// A loopback origin that keeps its connections alive and counts them. Each
// request's answer carries its path; with dropAt set, a connection that gets
// its dropAt-th request closes instead of answering (an origin that ended an
// idle connection just as the request came).
class KeepAliveOrigin : public QObject {
public:
    QTcpServer server;
    int connections = 0;
    int dropAt = 0;
    // Closes each connection once it has answered (without saying so).
    bool closeAfterAnswer = false;

    KeepAliveOrigin() {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                ++connections;
                auto buffer = std::make_shared<QByteArray>();
                auto served = std::make_shared<int>(0);
                connect(socket, &QIODevice::readyRead, socket, [this, socket, buffer, served] {
                    *buffer += socket->readAll();
                    for (qsizetype end; (end = buffer->indexOf("\r\n\r\n")) >= 0;) {
                        const QByteArray path = buffer->left(end).split(' ').value(1);
                        buffer->remove(0, end + 4);
                        if (++*served == dropAt) {
                            socket->abort();
                            return;
                        }
                        socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(path.size()) +
                                      "\r\n\r\n" + path);
                        if (closeAfterAnswer) {
                            socket->disconnectFromHost();
                            return;
                        }
                    }
                });
                connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
};

// A loopback origin for streams: it reads each request and then either
// holds it unanswered (a live origin still preparing the stream) or streams
// without end while the connection takes it. Counts its open connections.
class StreamOrigin : public QObject {
public:
    QTcpServer server;
    int open = 0;
    int requests = 0;
    bool streams = false;

    StreamOrigin() {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                ++open;
                auto buffer = std::make_shared<QByteArray>();
                const auto more = [socket] {
                    if (socket->bytesToWrite() < (1 << 20)) {
                        socket->write(QByteArray(256 * 1024, 's'));
                    }
                };
                connect(socket, &QIODevice::readyRead, socket, [this, socket, buffer, more] {
                    *buffer += socket->readAll();
                    if (!buffer->contains("\r\n\r\n")) {
                        return;
                    }
                    buffer->clear();
                    ++requests;
                    if (streams) {
                        socket->write("HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\n\r\n");
                        connect(socket, &QIODevice::bytesWritten, socket, more);
                        more();
                    }
                });
                connect(socket, &QAbstractSocket::disconnected, socket, [this, socket] {
                    --open;
                    socket->deleteLater();
                });
            }
        });
    }
};

// A client that asked and left: its request sent, nothing read, and then
// its connection reset (a close with linger 0), as a player that gave up.
int sendAndKeep(quint16 port, const QByteArray& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::write(fd, request.constData(), size_t(request.size())) != request.size()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void resetAndClose(int fd) {
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
}

// Sends raw bytes to the proxy and collects everything until it closes.
QByteArray exchange(quint16 port, const QByteArray& bytes, int waitMs = 5000) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(2000)) {
        return "no connection";
    }
    socket.write(bytes);
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < waitMs) {
        QTest::qWait(5); // a poll step: the socket is read until the proxy closes it
        out += socket.readAll();
    }
    out += socket.readAll();
    return out;
}

// Lets the loop run until value() has stayed the same over several turns
// (data stops moving once every buffer on its way is full).
template <typename Value> bool settles(Value value, int limitMs = 120000) {
    QElapsedTimer timer;
    timer.start();
    auto last = value();
    for (int unchanged = 0; unchanged < 5;) {
        if (timer.elapsed() > limitMs) {
            return false;
        }
        QTest::qWait(50); // a poll step: settled means unchanged over real time
        const auto now = value();
        unchanged = now == last ? unchanged + 1 : 0;
        last = now;
    }
    return true;
}

// This process's socket that connects the given local port with the given
// peer port, or -1.
int socketBetween(quint16 localPort, quint16 peerPort) {
    const QFileInfoList fds = QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System);
    for (const QFileInfo& fd : fds) {
        bool ok = false;
        const int number = fd.fileName().toInt(&ok);
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t localSize = sizeof local;
        socklen_t peerSize = sizeof peer;
        if (ok && getsockname(number, reinterpret_cast<sockaddr*>(&local), &localSize) == 0 &&
            getpeername(number, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0 && local.sin_family == AF_INET &&
            ntohs(local.sin_port) == localPort && ntohs(peer.sin_port) == peerPort) {
            return number;
        }
    }
    return -1;
}

// Caps the kernel send buffer of this process's socket that connects the
// given local port with the given peer port.
bool capSendBuffer(quint16 localPort, quint16 peerPort, int bytes) {
    const int socket = socketBetween(localPort, peerPort);
    return socket >= 0 && setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
}

// What the system holds on the way to these clients, which read nothing:
// what reached each one unread, and what waits in the proxy's socket toward
// it (this process's socket from the proxy's port to the client's).
qint64 bytesQueuedToward(const std::vector<int>& clients, quint16 proxyPort) {
    qint64 total = 0;
    for (const int fd : clients) {
        sockaddr_in local{};
        socklen_t size = sizeof local;
        int unread = 0;
        int unsent = 0;
        if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
            ioctl(fd, FIONREAD, &unread) != 0) {
            continue;
        }
        const int proxySide = socketBetween(proxyPort, ntohs(local.sin_port));
        if (proxySide >= 0) {
            ioctl(proxySide, TIOCOUTQ, &unsent);
        }
        total += unread + unsent;
    }
    return total;
}

// A proxy whose every origin is the bulk server.
std::unique_ptr<MediaProxy> proxyTo(const BulkOrigin& bulk) {
    auto proxy = std::make_unique<MediaProxy>(
        [](QString host) -> QCoro::Task<ResolveResult> {
            co_return ResolveResult{hostKey(host), {QHostAddress("192.0.2.1")}, "cloudflare"};
        },
        [port = bulk.server.serverPort()](const QHostAddress&, quint16) {
            return connectTcp(QHostAddress::LocalHost, port);
        });
    proxy->startListening();
    return proxy;
}

// Connects the client to the proxy and asks for a tunnel to the bulk server;
// prepare, when given, runs between the two.
bool openTunnel(MediaProxy& proxy, QTcpSocket& client, const std::function<bool()>& prepare = {}) {
    client.connectToHost(QHostAddress::LocalHost, quint16(QUrl(*proxy.proxyUrl()).port()));
    if (!client.waitForConnected(2000) || (prepare && !prepare())) {
        return false;
    }
    client.write("CONNECT bulk.test:443 HTTP/1.1\r\nProxy-Authorization: Basic " +
                 ("kvio:" + proxy.password()).toUtf8().toBase64() + "\r\n\r\n");
    return true;
}

using HeldLookups = std::shared_ptr<std::vector<AsyncStatePtr<ResolveResult>>>;

// Names from a small table; "stalled-lookup.test" waits for an answer that
// comes only when the test releases the held lookups (a DoH provider that
// never answers), "stalled-dial.test" resolves to an address whose dial never
// ends, every other name to the loopback origin.
QCoro::Task<ResolveResult> stallingLookup(QString host, HeldLookups held) {
    const QString key = hostKey(host);
    if (key == QLatin1String("stalled-lookup.test")) {
        auto answer = makeAsyncState<ResolveResult>();
        held->push_back(answer);
        co_return co_await awaitState(answer);
    }
    const QString address = key == QLatin1String("stalled-dial.test") ? "192.0.2.99" : "192.0.2.10";
    co_return ResolveResult{key, {QHostAddress(address)}, "cloudflare"};
}

// Dials that never connect, counted with their cancels.
struct StalledDials {
    int started = 0;
    int cancelled = 0;
};

} // namespace

class TestMediaProxy : public QObject {
    Q_OBJECT

    std::unique_ptr<Origin> m_origin;
    std::unique_ptr<MediaProxy> m_proxy;
    QList<ConnectionLogEntry> m_entries;
    QList<quint16> m_dialledPorts;

    QByteArray auth() const { return "Basic " + ("kvio:" + m_proxy->password()).toUtf8().toBase64(); }
    quint16 proxyPort() const { return quint16(QUrl(*m_proxy->proxyUrl()).port()); }

private slots:
    void init() {
        m_origin = std::make_unique<Origin>();
        m_entries.clear();
        m_dialledPorts.clear();
        // Names resolve from a table; every dial lands on the loopback origin.
        ProxyResolve resolve = [](QString host) -> QCoro::Task<ResolveResult> {
            const QString key = hostKey(host);
            const QHash<QString, QString> table = {
                {"origin.test", "192.0.2.10"}, {"private.test", "10.0.0.5"}, {"2001:db8::1", "2001:db8::1"}};
            if (!table.contains(key)) {
                throw HostLookupError(key, "no_such_name", QStringLiteral("cloudflare"));
            }
            co_return ResolveResult{key, {QHostAddress(table.value(key))}, "cloudflare"};
        };
        const quint16 originPort = m_origin->port();
        Dialer dialer = [this, originPort](const QHostAddress&, quint16 port) {
            m_dialledPorts.append(port);
            return connectTcp(QHostAddress::LocalHost, port == 9 ? 9 : originPort);
        };
        m_proxy = std::make_unique<MediaProxy>(resolve, dialer);
        QCOMPARE(m_proxy->proxyUrl(), std::nullopt);
        m_proxy->startListening();
        connect(m_proxy.get(), &MediaProxy::connectionLogged, this,
                [this](const ConnectionLogEntry& entry) { m_entries.append(entry); });
    }
    void cleanup() {
        m_proxy.reset();
        m_origin.reset();
    }

    void proxyUrlCarriesThePassword() {
        const QString url = *m_proxy->proxyUrl();
        QCOMPARE(m_proxy->password().size(), 24);
        QCOMPARE(url, QStringLiteral("http://kvio:%1@127.0.0.1:%2").arg(m_proxy->password()).arg(proxyPort()));
        QVERIFY(MediaProxy(ProxyResolve{}, Dialer{}).password() != m_proxy->password());
    }

    void curlFetchesThroughTheProxy() {
        QProcess curl;
        curl.start("curl", {"--noproxy", "", "-s", "-x", *m_proxy->proxyUrl(), "http://origin.test/a?b=1"});
        QTRY_VERIFY_WITH_TIMEOUT(curl.state() == QProcess::NotRunning, 10000);
        QCOMPARE(curl.readAllStandardOutput(), QByteArray("hello"));
        QCOMPARE(m_origin->heads.size(), 1);
        const QByteArray head = m_origin->heads[0];
        QVERIFY2(head.startsWith("GET /a?b=1 HTTP/1.1\r\n"), head.constData());
        QVERIFY(head.contains("\r\nHost: origin.test\r\n"));
        // HTTP/1.1 without a body: the origin connection may stay open.
        QVERIFY(!head.toLower().contains("connection:"));
        QVERIFY(!head.toLower().contains("proxy-"));
        QTRY_COMPARE(m_entries.size(), 1);
        QCOMPARE(m_entries[0].kind, QStringLiteral("http"));
        QCOMPARE(m_entries[0].outcome, QStringLiteral("ok"));
        QCOMPARE(m_entries[0].family, QStringLiteral("v4"));
        QCOMPARE(m_entries[0].via, QStringLiteral("cloudflare"));
        QTRY_COMPARE(m_proxy->activeConnections(), 0);
    }

    // Requests of one client for one origin share one origin connection; an
    // origin that closes it costs a new connection, not an error.
    void originConnectionsAreKeptAlive_data() {
        QTest::addColumn<int>("dropAt");
        QTest::addColumn<bool>("closeAfterAnswer");
        QTest::addColumn<int>("connections");
        QTest::newRow("kept") << 0 << false << 1;
        QTest::newRow("origin closes at the second request") << 2 << false << 4;
        QTest::newRow("origin closes after each answer") << 0 << true << 4;
    }
    void originConnectionsAreKeptAlive() {
        QFETCH(int, dropAt);
        QFETCH(bool, closeAfterAnswer);
        QFETCH(int, connections);
        KeepAliveOrigin origin;
        origin.dropAt = dropAt;
        origin.closeAfterAnswer = closeAfterAnswer;
        MediaProxy proxy(
            [](QString host) -> QCoro::Task<ResolveResult> {
                co_return ResolveResult{hostKey(host), {QHostAddress::LocalHost}, "literal"};
            },
            Dialer{});
        proxy.startListening();
        QStringList args{"--noproxy", "", "-s", "-x", *proxy.proxyUrl()};
        for (const char* segment : {"/s1.ts", "/s2.ts", "/s3.ts", "/s4.ts"}) {
            args << QStringLiteral("http://origin.test:%1%2").arg(origin.server.serverPort()).arg(segment);
        }
        QProcess curl;
        curl.start("curl", args);
        QTRY_VERIFY_WITH_TIMEOUT(curl.state() == QProcess::NotRunning, 10000);
        QCOMPARE(curl.exitCode(), 0);
        QCOMPARE(curl.readAllStandardOutput(), QByteArray("/s1.ts/s2.ts/s3.ts/s4.ts"));
        QCOMPARE(origin.connections, connections);
        QTRY_COMPARE(proxy.activeConnections(), 0);
        // The last origin connection waits for the next request, unless the origin closed it.
        QTRY_COMPARE(proxy.idleUpstreams(), closeAfterAnswer ? 0 : 1);
        QProcess again;
        again.start("curl", {"--noproxy", "", "-s", "-x", *proxy.proxyUrl(),
                             QStringLiteral("http://origin.test:%1/s5.ts").arg(origin.server.serverPort())});
        QTRY_VERIFY_WITH_TIMEOUT(again.state() == QProcess::NotRunning, 10000);
        QCOMPARE(again.readAllStandardOutput(), QByteArray("/s5.ts"));
        QCOMPARE(origin.connections, connections == 1 ? 1 : connections + 1);
    }

    void curlTunnelsWithConnect() {
        QProcess curl;
        curl.start("curl", {"--noproxy", "", "-s", "-p", "-x", *m_proxy->proxyUrl(), "http://origin.test:8443/t"});
        QTRY_VERIFY_WITH_TIMEOUT(curl.state() == QProcess::NotRunning, 10000);
        QCOMPARE(curl.readAllStandardOutput(), QByteArray("hello"));
        QCOMPARE(m_dialledPorts, QList<quint16>{8443});
        QCOMPARE(m_entries.size(), 1);
        QCOMPARE(m_entries[0].kind, QStringLiteral("connect"));
        QCOMPARE(m_entries[0].port, 8443);
    }

    void curlWithoutCredentialsGets407() {
        QProcess curl;
        const QString url = QStringLiteral("http://127.0.0.1:%1").arg(proxyPort());
        curl.start("curl", {"--noproxy", "", "-s", "-i", "-x", url, "http://origin.test/"});
        QTRY_VERIFY_WITH_TIMEOUT(curl.state() == QProcess::NotRunning, 10000);
        const QByteArray out = curl.readAllStandardOutput();
        QVERIFY2(out.startsWith("HTTP/1.1 407 Proxy Authentication Required\r\n"), out.constData());
        QVERIFY(out.contains("Proxy-Authenticate: Basic realm=\"kvio\"\r\n"));
        QCOMPARE(m_entries.size(), 1);
        QCOMPARE(m_entries[0].outcome, QStringLiteral("auth"));
        QVERIFY(m_origin->heads.isEmpty());
    }

    void answersErrors_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("statusLine");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("https target") << QByteArray("GET https://origin.test/ HTTP/1.1\r\nAUTH\r\n\r\n")
                                      << QByteArray("HTTP/1.1 400 Bad Request") << QByteArray() << "bad_request";
        QTest::newRow("port 0") << QByteArray("CONNECT origin.test:0 HTTP/1.1\r\nAUTH\r\n\r\n")
                                << QByteArray("HTTP/1.1 400 Bad Request") << QByteArray() << "bad_request";
        QTest::newRow("port 65536") << QByteArray("CONNECT origin.test:65536 HTTP/1.1\r\n\r\n")
                                    << QByteArray("HTTP/1.1 400 Bad Request") << QByteArray() << "bad_request";
        QTest::newRow("bad line") << QByteArray("GET http://origin.test/\r\n\r\n")
                                  << QByteArray("HTTP/1.1 400 Bad Request") << QByteArray() << "";
        QTest::newRow("lower-case scheme word")
            << QByteArray("GET http://origin.test/ HTTP/1.1\r\nProxy-Authorization: basic xyz\r\n\r\n")
            << QByteArray("HTTP/1.1 407 Proxy Authentication Required") << QByteArray() << "auth";
        QTest::newRow("dns failure") << QByteArray("GET http://missing.test/ HTTP/1.1\r\nAUTH\r\n\r\n")
                                     << QByteArray("HTTP/1.1 502 Bad Gateway")
                                     << QByteArray("X-Kestrivio-DNS: no_such_name") << "dns_no_such_name";
        QTest::newRow("guarded private") << QByteArray("CONNECT private.test:443 HTTP/1.1\r\nAUTH\r\n\r\n")
                                         << QByteArray("HTTP/1.1 502 Bad Gateway")
                                         << QByteArray("X-Kestrivio-Origin: refused") << "refused_origin";
        QTest::newRow("connect failed") << QByteArray("CONNECT origin.test:9 HTTP/1.1\r\nAUTH\r\n\r\n")
                                        << QByteArray("HTTP/1.1 504 Gateway Timeout") << QByteArray()
                                        << "connect_failed";
    }
    void answersErrors() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, statusLine);
        QFETCH(QByteArray, header);
        QFETCH(QString, outcome);
        m_proxy->setGuardHosts({"private.test:443"});
        request.replace("AUTH", "Proxy-Authorization: " + auth());
        const QByteArray reply = exchange(proxyPort(), request);
        QVERIFY2(reply.startsWith(statusLine + "\r\n"), reply.constData());
        if (!header.isEmpty()) {
            QVERIFY(reply.contains("\r\n" + header + "\r\n"));
        }
        QVERIFY(reply.endsWith("Content-Length: 0\r\nConnection: close\r\n\r\n"));
        QCOMPARE(m_entries.size(), outcome.isEmpty() ? 0 : 1);
        if (!outcome.isEmpty()) {
            QCOMPARE(m_entries[0].outcome, outcome);
            QCOMPARE(m_entries[0].family, std::nullopt);
        }
    }

    void privateHostOutsideTheGuardSetIsConnected() {
        const QByteArray reply = exchange(
            proxyPort(), "get http://private.test:8080/a?b=1#c HTTP/1.0\r\nproxy-authorization: " + auth() +
                             "\r\nKeep-Alive: 5\r\nProxy-Connection: keep-alive\r\nConnection: keep-alive\r\n\r\n");
        QVERIFY2(reply.endsWith("hello"), reply.constData());
        const QByteArray head = m_origin->heads.value(0);
        QCOMPARE(head, QByteArray("GET /a?b=1 HTTP/1.0\r\nHost: private.test:8080\r\nConnection: close\r\n\r\n"));
    }

    void ownHostHeaderAndEarlyBytesPass() {
        exchange(proxyPort(),
                 "GET http://origin.test/x HTTP/1.1\r\nhost: Other\r\nProxy-Authorization: " + auth() + "\r\n\r\n");
        QCOMPARE(m_origin->heads.value(0), QByteArray("GET /x HTTP/1.1\r\nhost: Other\r\n\r\n"));
        // Bytes sent with the CONNECT head reach the origin after the tunnel opens.
        const QByteArray reply =
            exchange(proxyPort(), "CONNECT [2001:db8::1]:8443 HTTP/1.1\r\nProxy-Authorization: " + auth() +
                                      "\r\n\r\nGET /in HTTP/1.1\r\n\r\n");
        QVERIFY2(reply.startsWith("HTTP/1.1 200 Connection Established\r\n\r\nHTTP/1.1 200 OK"), reply.constData());
        QCOMPARE(m_origin->heads.value(1), QByteArray("GET /in HTTP/1.1\r\n\r\n"));
        QCOMPARE(m_entries.last().host, QStringLiteral("2001:db8::1"));
        QCOMPARE(m_entries.last().port, 8443);
    }

    void oversizedHeadIsDroppedUnanswered() {
        const QByteArray big =
            "GET http://origin.test/ HTTP/1.1\r\nX: " + QByteArray(kvio::MediaProxy::kMaxHeadBytes, 'a');
        QCOMPARE(exchange(proxyPort(), big), QByteArray());
        QVERIFY(m_entries.isEmpty());
        // A head of exactly the limit, blank line included, is read.
        QByteArray fits = "GET http://origin.test/ HTTP/1.1\r\nProxy-Authorization: " + auth() + "\r\nX: ";
        fits += QByteArray(MediaProxy::kMaxHeadBytes - fits.size() - 4, 'b') + "\r\n\r\n";
        QCOMPARE(fits.size(), MediaProxy::kMaxHeadBytes);
        QVERIFY(exchange(proxyPort(), fits).endsWith("hello"));
    }

    // What the proxy reads from an origin is acknowledged at once, on a
    // kept-alive origin connection as in a tunnel: an origin without no-delay
    // that writes an answer's head and body apart sends the body only once
    // the head is acknowledged. The origin here puts the proxy's end of the
    // connection into delayed acknowledgement just before it answers.
    void originConnectionsAcknowledgeAtOnce_data() {
        QTest::addColumn<bool>("tunnel");
        QTest::newRow("kept-alive request") << false;
        QTest::newRow("tunnel") << true;
    }
    void originConnectionsAcknowledgeAtOnce() {
        QFETCH(bool, tunnel);
        QTcpServer origin;
        QVERIFY(origin.listen(QHostAddress::LocalHost, 0));
        int proxySide = -1;
        connect(&origin, &QTcpServer::newConnection, this, [&] {
            QTcpSocket* socket = origin.nextPendingConnection();
            auto head = std::make_shared<QByteArray>();
            connect(socket, &QIODevice::readyRead, socket, [&proxySide, socket, head] {
                if (!(*head += socket->readAll()).endsWith("\r\n\r\n")) {
                    return;
                }
                proxySide = socketBetween(socket->peerPort(), socket->localPort());
                const int delayed = 0;
                setsockopt(proxySide, IPPROTO_TCP, TCP_QUICKACK, &delayed, sizeof delayed);
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
            });
        });
        MediaProxy proxy(
            [](QString host) -> QCoro::Task<ResolveResult> {
                co_return ResolveResult{hostKey(host), {QHostAddress::LocalHost}, "literal"};
            },
            Dialer{});
        proxy.startListening();
        const QByteArray auth = "Proxy-Authorization: Basic " + ("kvio:" + proxy.password()).toUtf8().toBase64();
        const QByteArray target = "origin.test:" + QByteArray::number(origin.serverPort());
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, quint16(QUrl(*proxy.proxyUrl()).port()));
        QVERIFY(client.waitForConnected(2000));
        QByteArray received;
        if (tunnel) {
            client.write("CONNECT " + target + " HTTP/1.1\r\n" + auth + "\r\n\r\n");
            QVERIFY(QTest::qWaitFor([&] { return (received += client.readAll()).endsWith("\r\n\r\n"); }, 5000));
            received.clear();
            client.write("GET / HTTP/1.1\r\n\r\n");
        } else {
            client.write("GET http://" + target + "/a HTTP/1.1\r\n" + auth + "\r\n\r\n");
        }
        // Checked as soon as the answer is through: a delayed acknowledgement
        // goes out by itself after 40 ms or more.
        QElapsedTimer timer;
        timer.start();
        while (!received.endsWith("\r\n\r\nok") && timer.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            received += client.readAll();
        }
        QVERIFY2(received.endsWith("\r\n\r\nok"), received.constData());
        QVERIFY(proxySide >= 0);
        int atOnce = 0;
        socklen_t size = sizeof atOnce;
        QCOMPARE(getsockopt(proxySide, IPPROTO_TCP, TCP_QUICKACK, &atOnce, &size), 0);
        QCOMPARE(atOnce, 1);
    }

    void relayStopsReadingWhileTheClientStalls() {
        constexpr qsizetype kBody = 96 << 20;
        BulkOrigin bulk(kBody);
        auto proxy = proxyTo(bulk);
        QTcpSocket client;
        client.setReadBufferSize(64 * 1024);
        QVERIFY(openTunnel(*proxy, client));
        QTRY_VERIFY(bulk.socket);
        // Once the flow has stopped, the proxy holds at most its bound: most of
        // the body still waits at the origin.
        QVERIFY(settles([&bulk] { return bulk.socket ? bulk.socket->bytesToWrite() : -1; }));
        QVERIFY2(bulk.socket && bulk.socket->bytesToWrite() > kBody / 2,
                 qPrintable(QString::number(bulk.socket ? bulk.socket->bytesToWrite() : -1)));
        qint64 received = 0;
        // Given up only when nothing comes for a while: a slow machine reads slowly.
        QElapsedTimer idle;
        idle.start();
        while (received < kBody + 39 && idle.elapsed() < 15000) {
            const qint64 got = client.readAll().size();
            if (got > 0) {
                received += got;
                idle.restart();
            }
            QTest::qWait(1); // a poll: the client's small buffer takes the body in steps
        }
        QCOMPARE(received, qint64(kBody + 39)); // the 39-byte "200 Connection Established" head first
    }

    void stalledClientIsClosedFiveSecondsAfterTheOriginEnds() {
        ScopedFakeClock clock;
        // More than the kernel's buffers on the way to the client take, less
        // than those and the proxy's own bounds: the proxy reads the origin's
        // end and still holds a part of the body.
        BulkOrigin bulk(1 << 19);
        auto proxy = proxyTo(bulk);
        QTcpSocket client;
        client.setReadBufferSize(16 * 1024);
        // Fixed kernel buffers toward the client, so what reaches the proxy's
        // bounds does not depend on how far the kernel grows them.
        QVERIFY(openTunnel(*proxy, client, [&] {
            client.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 16 * 1024);
            const quint16 port = quint16(QUrl(*proxy->proxyUrl()).port());
            return QTest::qWaitFor([&] { return capSendBuffer(port, client.localPort(), 64 * 1024); }, 5000);
        }));
        // Once the tunnel answers, the head's and the dial's time limits are
        // over; the one timer left is the close limit the proxy arms when it
        // reads the origin's end.
        QTRY_VERIFY(client.bytesAvailable() > 0);
        QTRY_COMPARE_WITH_TIMEOUT(clock->activeTimers(), 1, 20000);
        QTRY_VERIFY(bulk.socket && bulk.socket->state() == QAbstractSocket::UnconnectedState);
        QCOMPARE(proxy->activeConnections(), 1);
        clock->advance(Millis(4900));
        QCOMPARE(proxy->activeConnections(), 1);
        clock->advance(Millis(100));
        QTRY_COMPARE(proxy->activeConnections(), 0);
    }

    // Going away, the proxy ends what it handles: a relay in full flow and a
    // connection still sending its head.
    void destroyedProxyEndsItsConnections() {
        BulkOrigin bulk(64 << 20);
        auto proxy = proxyTo(bulk);
        QTcpSocket relayed;
        relayed.setReadBufferSize(64 * 1024);
        QVERIFY(openTunnel(*proxy, relayed));
        QTRY_VERIFY(bulk.socket);
        QTcpSocket silent;
        silent.connectToHost(QHostAddress::LocalHost, quint16(QUrl(*proxy->proxyUrl()).port()));
        QTRY_COMPARE(proxy->activeConnections(), 2);
        proxy.reset();
        // A client sees the end of its relay only once it has read what came
        // before it (a full read buffer stops it reading from the socket).
        const auto stateAfterReading = [&relayed] {
            relayed.readAll();
            return relayed.state();
        };
        QTRY_COMPARE_WITH_TIMEOUT(stateAfterReading(), QAbstractSocket::UnconnectedState, 20000);
        QTRY_COMPARE(silent.state(), QAbstractSocket::UnconnectedState);
        QTRY_VERIFY(!bulk.socket || bulk.socket->state() == QAbstractSocket::UnconnectedState);
    }

    // Quick zapping across dead channels: 70 clients give up while the proxy
    // waits on the origin's side. Their slots are free at once, their dials
    // cancelled, and a client that stays is served. The clock is a fake one,
    // so no time limit of the proxy (the connect limit of 12 s) frees a slot.
    void clientsThatLeaveFreeTheirSlotsAtOnce_data() {
        QTest::addColumn<QString>("host");
        QTest::newRow("stalled dial") << "stalled-dial.test";
        QTest::newRow("stalled lookup") << "stalled-lookup.test";
    }
    void clientsThatLeaveFreeTheirSlotsAtOnce() {
        QFETCH(QString, host);
        ScopedFakeClock clock;
        auto held = std::make_shared<std::vector<AsyncStatePtr<ResolveResult>>>();
        auto dials = std::make_shared<StalledDials>();
        const quint16 originPort = m_origin->port();
        auto proxy = std::make_unique<MediaProxy>(
            [held](QString name) { return stallingLookup(std::move(name), held); },
            [dials, originPort](const QHostAddress& address, quint16) {
                if (address != QHostAddress("192.0.2.99")) {
                    return connectTcp(QHostAddress::LocalHost, originPort);
                }
                ++dials->started;
                auto result = makeAsyncState<SocketPtr>();
                // The connector may cancel an attempt more than once: each counts once.
                return ConnectionTask{result, [dials, result] {
                                          if (result->setError(cancelledConnectionError())) {
                                              ++dials->cancelled;
                                          }
                                      }};
            });
        proxy->startListening();
        QList<ConnectionLogEntry> entries;
        connect(proxy.get(), &MediaProxy::connectionLogged, this,
                [&entries](const ConnectionLogEntry& entry) { entries.append(entry); });
        const quint16 port = quint16(QUrl(*proxy->proxyUrl()).port());
        const QByteArray credentials = "Basic " + ("kvio:" + proxy->password()).toUtf8().toBase64();

        std::vector<std::unique_ptr<QTcpSocket>> leaving;
        for (int i = 0; i < 70; ++i) {
            auto client = std::make_unique<QTcpSocket>();
            client->connectToHost(QHostAddress::LocalHost, port);
            // The loop runs meanwhile, so the proxy takes each one as it comes.
            QVERIFY(QTest::qWaitFor([&] { return client->state() == QAbstractSocket::ConnectedState; }, 5000));
            client->write("GET http://" + host.toLatin1() + "/live/1.ts HTTP/1.1\r\nProxy-Authorization: " +
                          credentials + "\r\n\r\n");
            leaving.push_back(std::move(client));
        }
        const auto waiting = [&] { return host.contains("dial") ? dials->started : int(held->size()); };
        QTRY_COMPARE(waiting(), MediaProxy::kMaxConnections);
        QCOMPARE(proxy->activeConnections(), MediaProxy::kMaxConnections);

        QElapsedTimer sinceLeaving;
        sinceLeaving.start();
        for (const auto& client : leaving) {
            client->abort();
        }
        QTRY_COMPARE(proxy->activeConnections(), 0);
        const QByteArray answer =
            exchange(port, "GET http://origin.test/ HTTP/1.1\r\nProxy-Authorization: " + credentials + "\r\n\r\n");
        qInfo("the staying client was served %lld ms after the others left", sinceLeaving.elapsed());
        QVERIFY2(answer.endsWith("hello"), answer.constData());
        if (host.contains("dial")) {
            QCOMPARE(dials->cancelled, MediaProxy::kMaxConnections);
        }
        // Clients that left get no entry; the one that stayed its ok.
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().outcome, QStringLiteral("ok"));

        proxy.reset();
        // The held lookups end, so no coroutine is left waiting.
        for (const auto& lookup : *held) {
            lookup->setError(std::make_exception_ptr(HostLookupError("stalled-lookup.test", "timeout")));
        }
        flushEvents();
    }

    // 100 players ask for a stream and reset their connections without
    // reading: a stream is relayed to them only a little ahead of what they
    // read, whatever the origin's side was doing for them (holding the
    // answer, or streaming it) ends, their slots are free, and the next
    // player is served. The clock is a fake one, so no limit of the
    // proxy frees anything.
    void clientsThatAskAndResetFreeTheirSlots_data() {
        QTest::addColumn<bool>("streams");
        QTest::newRow("origin holds the answer") << false;
        QTest::newRow("origin streams") << true;
    }
    void clientsThatAskAndResetFreeTheirSlots() {
        QFETCH(bool, streams);
        ScopedFakeClock clock;
        StreamOrigin streamOrigin;
        streamOrigin.streams = streams;
        const quint16 streamPort = streamOrigin.server.serverPort();
        const quint16 originPort = m_origin->port();
        auto proxy = std::make_unique<MediaProxy>(
            [](QString host) -> QCoro::Task<ResolveResult> {
                co_return ResolveResult{hostKey(host), {QHostAddress("192.0.2.10")}, "cloudflare"};
            },
            [streamPort, originPort](const QHostAddress&, quint16 port) {
                return connectTcp(QHostAddress::LocalHost, port == 8000 ? streamPort : originPort);
            });
        proxy->startListening();
        const quint16 port = quint16(QUrl(*proxy->proxyUrl()).port());
        const QByteArray credentials = "Basic " + ("kvio:" + proxy->password()).toUtf8().toBase64();

        std::vector<int> leaving;
        for (int i = 0; i < 100; ++i) {
            leaving.push_back(sendAndKeep(
                port, "GET http://live.test:8000/live/" + QByteArray::number(i) +
                          ".ts HTTP/1.1\r\nProxy-Authorization: " + credentials + "\r\n\r\n"));
            QVERIFY(leaving.back() >= 0);
            // The proxy takes each one as it comes, so the listening queue never fills.
            QCoreApplication::processEvents();
        }
        QTRY_COMPARE(streamOrigin.requests, MediaProxy::kMaxConnections);
        QCOMPARE(proxy->activeConnections(), MediaProxy::kMaxConnections);
        // Until they leave, the proxy sends the streaming ones no more than
        // a small bound past what their windows take: megabytes each, over
        // 64 players, kept its loop busy while the next player waited.
        if (streams) {
            const auto queued = [&] { return bytesQueuedToward(leaving, port); };
            QVERIFY(settles(queued));
            const qint64 perLeaver = queued() / MediaProxy::kMaxConnections;
            QVERIFY2(perLeaver < (1 << 20), qPrintable(QString::number(perLeaver)));
        }
        QElapsedTimer sinceLeaving;
        sinceLeaving.start();
        for (const int fd : leaving) {
            resetAndClose(fd);
        }
        QTRY_COMPARE(proxy->activeConnections(), 0);
        qInfo("their slots were free %lld ms after they left", sinceLeaving.elapsed());
        QTRY_COMPARE(streamOrigin.open, 0);
        const QByteArray answer =
            exchange(port, "GET http://origin.test/ HTTP/1.1\r\nProxy-Authorization: " + credentials + "\r\n\r\n");
        QVERIFY2(answer.endsWith("hello"), answer.constData());
        proxy.reset();
        flushEvents();
    }

    void connectionsBeyond64AreClosed() {
        QList<std::shared_ptr<QTcpSocket>> held;
        for (int i = 0; i < 64; ++i) {
            auto socket = std::make_shared<QTcpSocket>();
            socket->connectToHost(QHostAddress::LocalHost, proxyPort());
            held.append(socket);
        }
        QTRY_COMPARE(m_proxy->activeConnections(), 64);
        QTcpSocket extra;
        extra.connectToHost(QHostAddress::LocalHost, proxyPort());
        QTRY_COMPARE(extra.state(), QAbstractSocket::UnconnectedState);
        held.first()->abort();
        QTRY_COMPARE(m_proxy->activeConnections(), 63);
        QVERIFY(exchange(proxyPort(), "GET http://origin.test/ HTTP/1.1\r\nProxy-Authorization: " + auth() + "\r\n\r\n")
                    .endsWith("hello"));
        for (const auto& socket : held) {
            socket->abort();
        }
        QTRY_COMPARE(m_proxy->activeConnections(), 0);
    }
};

KVIO_TEST_MAIN(TestMediaProxy)
#include "test_media_proxy.moc"
