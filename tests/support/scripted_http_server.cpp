/*
 * Runs small TCP servers inside the test process: one answers parsed HTTP requests from a test's
 * handler, one sends a body a byte at a time, and one is a CONNECT proxy limited to loopback. They
 * work through socket signals, so nothing moves unless the event loop runs. In the scripted server
 * each new socket is registered, its bytes are collected until a request is complete, and the
 * handler's reply goes out at once or through the app clock. Unfinished input and connection
 * phases are kept as properties on the sockets.
 */
#include "support/scripted_http_server.h"

#include <QSslSocket>
#include <QTimer>


namespace kvio::test {

// Overriding incomingConnection() lets the listener choose the socket type; its sockets go
// straight to the owner and never enter the pending queue.
class ScriptedHttpServer::Listener : public QTcpServer {
public:
    explicit Listener(ScriptedHttpServer* owner) : QTcpServer(owner), m_owner(owner) {}

protected:
    void incomingConnection(qintptr descriptor) override {
        if (m_owner->m_tls) {
            auto* socket = new QSslSocket(this);
            socket->setSocketDescriptor(descriptor);
            socket->setLocalCertificate(m_owner->m_tls->first);
            socket->setPrivateKey(m_owner->m_tls->second);
            socket->setPeerVerifyMode(QSslSocket::VerifyNone); // clients send no certificate
            m_owner->accept(socket);
            socket->startServerEncryption();
        } else {
            auto* socket = new QTcpSocket(this);
            socket->setSocketDescriptor(descriptor);
            m_owner->accept(socket);
        }
    }

private:
    ScriptedHttpServer* m_owner;
};

ScriptedHttpServer::ScriptedHttpServer(Handler handler)
    : m_handler(std::move(handler)), m_listener(new Listener(this)) {}

ScriptedHttpServer::~ScriptedHttpServer() {
    closeAllConnections();
}

void ScriptedHttpServer::enableTls(const QSslCertificate& certificate, const QSslKey& key) {
    m_tls = std::make_pair(certificate, key);
}

bool ScriptedHttpServer::listen(const QHostAddress& address) {
    return m_listener->listen(address, 0);
}

quint16 ScriptedHttpServer::port() const {
    return m_listener->serverPort();
}

QString ScriptedHttpServer::url(const QString& path, const QString& host) const {
    // A colon marks an IPv6 literal, which needs brackets to keep it apart from the port. The path
    // is filled in last, so a %20 in it is not taken for a place marker.
    const QString shown = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    return QStringLiteral("%1://%2:%3%4").arg(m_tls ? "https" : "http", shown).arg(port()).arg(path);
}

int ScriptedHttpServer::openConnectionCount() const {
    int open = 0;
    for (const auto& socket : m_sockets) {
        open += socket && socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    }
    return open;
}

void ScriptedHttpServer::closeAllConnections() {
    for (const auto& socket : m_sockets) {
        if (socket) {
            // Aborting drops unsent bytes; deletion waits for the event loop, so a serve() still
            // running on the socket keeps a valid pointer.
            socket->abort();
            socket->deleteLater();
        }
    }
    m_sockets.clear();
}

void ScriptedHttpServer::accept(QTcpSocket* socket) {
    const int id = ++m_connections;
    m_sockets.append(socket);
    connect(socket, &QIODevice::readyRead, this, [this, socket, id] { serve(socket, id); });
}

void ScriptedHttpServer::serve(QTcpSocket* socket, int id) {
    // One read may hold part of a request or several, so the leftover of the last read goes in
    // front and the loop takes requests until the rest is incomplete.
    QByteArray buffer = socket->property("kvioBuffer").toByteArray() + socket->readAll();
    for (;;) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            break;
        }
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        ReceivedRequest request;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        request.connection = id;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0) {
                request.headers.add(lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed());
            }
        }
        // A missing or unreadable length counts as 0. With end at 50 and a length of 10 the
        // request needs 64 bytes; at 60 the loop stops and everything stays buffered.
        const qint64 length = request.headers.valueOr("Content-Length", "0").toLongLong();
        if (buffer.size() < end + 4 + length) {
            break;
        }
        request.body = buffer.mid(end + 4, length);
        buffer.remove(0, end + 4 + length);
        m_requests.append(request);
        // Set only while the handler runs, as writeLater() takes its target from here.
        m_answering = socket;
        const ScriptedReply reply = m_handler(request);
        m_answering = nullptr;
        if (reply.delay.count() > 0) {
            // The guard covers a client that leaves before the time is up. The loop goes on
            // meanwhile, so a later request in the buffer reaches the handler without waiting for
            // this reply.
            QPointer<QTcpSocket> later(socket);
            ++m_pendingReplies;
            m_delayed.push_back(appClock().after(reply.delay, [this, later, reply] {
                --m_pendingReplies;
                if (later) {
                    later->write(reply.bytes);
                    if (reply.close) {
                        later->disconnectFromHost();
                    }
                }
            }));
            continue;
        }
        socket->write(reply.bytes);
        if (reply.close) {
            socket->disconnectFromHost();
            buffer.clear();
            break;
        }
    }
    socket->setProperty("kvioBuffer", buffer);
}

// Adds bytes to the connection whose request is being handled; outside a handler call there is no
// target and nothing is written.
void ScriptedHttpServer::writeLater(std::chrono::milliseconds after, QByteArray bytes) {
    QPointer<QTcpSocket> target = m_answering;
    ++m_pendingReplies;
    m_delayed.push_back(appClock().after(after, [this, target, bytes] {
        --m_pendingReplies;
        if (target) {
            target->write(bytes);
        }
    }));
}

QByteArray httpResponse(int status, const QByteArray& body, const HttpHeaders& headers) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\n";
    for (const auto& [name, value] : headers.fields()) {
        out += name + ": " + value + "\r\n";
    }
    // A given length or transfer encoding is left alone, so a caller can announce a length that
    // differs from the body or send it chunked.
    if (!headers.contains("Content-Length") && !headers.contains("Transfer-Encoding")) {
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    return out + "\r\n" + body;
}

QByteArray chunked(const QList<QByteArray>& parts) {
    QByteArray out;
    for (const auto& part : parts) {
        // Sizes are hexadecimal: 26 bytes are announced as 1a. An empty part would read as the
        // closing chunk, so parts must not be empty.
        out += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// Sends the head at once, then one byte per interval in real time, not on the app clock: 3 bytes
// at 100 ms take about 300 ms. bodySize must be at least 1, since the counter is tested after a
// byte has gone.
TricklingHttpServer::TricklingHttpServer(std::chrono::milliseconds interval, int bodySize) {
    connect(&m_server, &QTcpServer::newConnection, this, [this, interval, bodySize] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            m_sockets.append(socket);
            connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QIODevice::readyRead, socket, [socket, interval, bodySize] {
                if (!socket->readAll().contains("\r\n\r\n") || socket->property("kvioTrickling").toBool()) {
                    return;
                }
                socket->setProperty("kvioTrickling", true);
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                              QByteArray::number(bodySize) + "\r\n\r\n");
                auto* timer = new QTimer(socket);
                auto left = std::make_shared<int>(bodySize);
                connect(timer, &QTimer::timeout, socket, [socket, timer, left] {
                    socket->write("x");
                    if (--*left == 0) {
                        timer->stop();
                    }
                });
                timer->start(interval);
            });
        }
    });
}

bool TricklingHttpServer::listen() {
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QString TricklingHttpServer::url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
}

int TricklingHttpServer::openConnectionCount() const {
    int open = 0;
    for (const auto& socket : m_sockets) {
        open += socket && socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    }
    return open;
}

TestConnectProxy::TestConnectProxy() {
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* client = m_server.nextPendingConnection()) {
            accept(client);
        }
    });
}

bool TestConnectProxy::listen() {
    return m_server.listen(QHostAddress::LocalHost, 0);
}

quint16 TestConnectProxy::port() const {
    return m_server.serverPort();
}

void TestConnectProxy::accept(QTcpSocket* client) {
    connect(client, &QIODevice::readyRead, this, [this, client] {
        if (client->property("kvioTunnel").toBool()) {
            return;
        }
        QByteArray head = client->property("kvioHead").toByteArray() + client->readAll();
        const qsizetype end = head.indexOf("\r\n\r\n");
        if (end < 0) {
            client->setProperty("kvioHead", head);
            return;
        }
        const QList<QByteArray> first = head.left(head.indexOf("\r\n")).split(' ');
        const QByteArray target = first.value(1);
        // Recorded before the check, so refused targets appear too.
        m_targets.append(target);
        // The last colon separates the port, since a bracketed IPv6 host has colons of its own.
        const qsizetype colon = target.lastIndexOf(':');
        QByteArray host = target.left(colon);
        if (host.startsWith('[')) {
            host = host.mid(1, host.size() - 2);
        }
        // Only a literal address can pass: a host name does not parse, leaves a null address and
        // is refused like any outside one.
        const QHostAddress address(QString::fromLatin1(host));
        // Tests never reach out of the machine, through this proxy neither.
        if (first.value(0) != "CONNECT" || colon < 0 || !address.isLoopback()) {
            client->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
            client->disconnectFromHost();
            return;
        }
        // From here the head reader ignores the client. Bytes that came with the head are kept in
        // early; those arriving before the upstream connects wait in the client's socket buffer,
        // and both are sent on in that order.
        client->setProperty("kvioTunnel", true);
        auto* upstream = new QTcpSocket(client);
        const QByteArray early = head.mid(end + 4);
        connect(upstream, &QAbstractSocket::connected, client, [client, upstream, early] {
            client->write("HTTP/1.1 200 Connection established\r\n\r\n");
            if (!early.isEmpty()) {
                upstream->write(early);
            }
            connect(client, &QIODevice::readyRead, upstream,
                    [client, upstream] { upstream->write(client->readAll()); });
            connect(upstream, &QIODevice::readyRead, client,
                    [client, upstream] { client->write(upstream->readAll()); });
            connect(upstream, &QAbstractSocket::disconnected, client, [client] { client->disconnectFromHost(); });
            connect(client, &QAbstractSocket::disconnected, upstream, [upstream] { upstream->disconnectFromHost(); });
            if (client->bytesAvailable() > 0) {
                upstream->write(client->readAll());
            }
        });
        connect(upstream, &QAbstractSocket::errorOccurred, client, [client] {
            // Once the tunnel is open an error status would land in the client's data stream, so
            // the reply is only for a failed connect.
            if (!client->property("kvioOpen").toBool()) {
                client->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
                client->disconnectFromHost();
            }
        });
        connect(upstream, &QAbstractSocket::connected, client, [client] { client->setProperty("kvioOpen", true); });
        upstream->connectToHost(address, target.mid(colon + 1).toUShort());
    });
}

} // namespace kvio::test
