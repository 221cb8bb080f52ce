#include "net/media_proxy.h"

#include "core/crypto.h"
#include "core/detached.h"
#include "core/origin_text.h"
#include "core/with_timeout.h"
#include "net/origin_guard.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QUrl>

namespace kvio {

namespace {

struct ReplyFailed {};

// Writes what is left, then closes; a client that stops reading is cut off
// after the close limit so it cannot hold a slot.
void closeGracefully(const SocketPtr& socket) {
    if (!socket || socket->state() == QAbstractSocket::UnconnectedState) {
        return;
    }
    auto keep = std::make_shared<SocketPtr>(socket);
    auto timer = std::shared_ptr<ClockTimer>(appClock().after(MediaProxy::kCloseLimit, [keep] {
        if (*keep) {
            (*keep)->abort();
            keep->reset();
        }
    }));
    QObject::connect(socket.get(), &QAbstractSocket::disconnected, socket.get(), [keep, timer]() mutable {
        timer.reset();
        keep->reset();
    });
    socket->disconnectFromHost();
}

void writeProxyError(const SocketPtr& client, int status, const QString& reason, const QStringList& extra = {}) {
    QString text = QStringLiteral("HTTP/1.1 %1 %2\r\n").arg(status).arg(reason);
    for (const QString& line : extra) {
        text += line + QStringLiteral("\r\n");
    }
    text += QStringLiteral("Content-Length: 0\r\nConnection: close\r\n\r\n");
    client->write(text.toLatin1());
    closeGracefully(client);
}

} // namespace

struct MediaProxy::Connection {
    SocketPtr client;
    SocketPtr upstream;
    QElapsedTimer since;
    qint64 acceptedAt = 0;
    bool closed = false;
    AsyncStatePtr<bool> done = makeAsyncState<bool>();
    std::unique_ptr<ClockTimer> flushLimit;
    // Wakes whatever the handling waits for when the proxy goes.
    std::function<void()> wake;
    bool stopped = false;

    void stop() {
        stopped = true;
        if (auto w = std::exchange(wake, nullptr)) {
            w();
        }
        closeBoth();
    }

    void closeBoth() {
        if (closed) {
            return;
        }
        closed = true;
        flushLimit.reset();
        for (const SocketPtr& socket : {client, upstream}) {
            if (socket) {
                QObject::disconnect(socket.get(), nullptr, nullptr, nullptr);
                socket->abort();
            }
        }
        done->setValue(true);
    }
};

MediaProxy::MediaProxy(DohResolver* resolver, QObject* parent)
    : MediaProxy([resolver](QString host) { return resolver->resolve(std::move(host)); }, Dialer{}, parent) {}

MediaProxy::MediaProxy(ProxyResolve resolve, Dialer dialer, QObject* parent)
    : QObject(parent), m_resolve(std::move(resolve)), m_dialer(std::move(dialer)), m_password(newNonce()) {
    m_expectedCredentials = "Basic " + (QStringLiteral("kvio:") + m_password).toUtf8().toBase64();
}

MediaProxy::~MediaProxy() {
    for (const auto& weak : std::exchange(m_connections, {})) {
        if (auto connection = weak.lock()) {
            connection->stop();
        }
    }
}

void MediaProxy::startListening() {
    if (m_server) {
        return;
    }
    auto server = std::make_unique<QTcpServer>();
    if (!server->listen(QHostAddress::LocalHost, 0)) {
        throw SocketError(QStringLiteral("media proxy cannot listen: %1").arg(server->errorString()));
    }
    connect(server.get(), &QTcpServer::newConnection, this, &MediaProxy::acceptProxyConnection);
    m_server = std::move(server);
}

std::optional<QString> MediaProxy::proxyUrl() const {
    if (!m_server) {
        return std::nullopt;
    }
    return QStringLiteral("http://kvio:%1@127.0.0.1:%2").arg(m_password).arg(m_server->serverPort());
}

void MediaProxy::acceptProxyConnection() {
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        // Owned by its connection alone, not by the listening socket.
        socket->setParent(nullptr);
        SocketPtr client = adoptSocket(socket);
        if (m_active >= kMaxConnections) {
            client->abort();
            continue;
        }
        auto connection = std::make_shared<Connection>();
        connection->client = client;
        connection->since.start();
        std::erase_if(m_connections, [](const std::weak_ptr<Connection>& c) { return c.expired(); });
        m_connections.push_back(connection);
        ++m_active;
        startDetached(handleProxyConnection(connection));
    }
}

void MediaProxy::logProxyConnection(const Connection& connection, const QString& kind, const QString& host, int port,
                                    const QString& via, const QString& outcome, std::optional<QString> family) {
    const ConnectionLogEntry entry{appClock().now(), kind, host, port, via, outcome, connection.since.elapsed(),
                                   std::move(family)};
    appendToLog(m_log, entry);
    emit connectionLogged(entry);
}

namespace {

// Copies from one socket to the other while the receiver's unsent output is
// under the bound; bytesWritten on the receiver pumps again.
void pump(QTcpSocket* from, QTcpSocket* to) {
    while (from->bytesAvailable() > 0 && to->bytesToWrite() < MediaProxy::kRelayBound) {
        const QByteArray chunk = from->read(std::min<qint64>(64 * 1024, MediaProxy::kRelayBound));
        if (chunk.isEmpty()) {
            break;
        }
        to->write(chunk);
    }
}

} // namespace

QCoro::Task<> MediaProxy::handleProxyConnection(std::shared_ptr<Connection> connection) {
    QPointer self(this);
    struct Release {
        QPointer<MediaProxy> proxy;
        ~Release() {
            if (proxy) {
                --proxy->m_active;
            }
        }
    } release{self};
    const SocketPtr client = connection->client;
    client->setReadBufferSize(kRelayBound);
    // The player's small requests and the answers' first bytes go out at once.
    client->setSocketOption(QAbstractSocket::LowDelayOption, 1);

    // 1. The head, up to the first blank line.
    ProxyHeadBuffer reader;
    {
        auto headState = makeAsyncState<bool>();
        auto onData = [client, headState, &reader] {
            if (headState->isDone()) {
                return;
            }
            const ProxyHeadBuffer::State state = reader.append(client->readAll());
            if (state != ProxyHeadBuffer::State::needMore) {
                headState->setValue(state == ProxyHeadBuffer::State::complete);
            }
        };
        const auto readConn = connect(client.get(), &QIODevice::readyRead, this, onData);
        const auto endConn =
            connect(client.get(), &QAbstractSocket::disconnected, this, [headState] { headState->setValue(false); });
        const auto errConn =
            connect(client.get(), &QAbstractSocket::errorOccurred, this, [headState] { headState->setValue(false); });
        auto limit = appClock().after(kHeadLimit, [headState] { headState->setValue(false); });
        connection->wake = [headState] { headState->setValue(false); };
        onData();
        const bool gotHead = co_await awaitState(headState);
        disconnect(readConn);
        disconnect(endConn);
        disconnect(errConn);
        if (!self) {
            co_return;
        }
        if (!gotHead) {
            client->abort();
            co_return;
        }
    }

    // 2-3. Request line and headers.
    const std::optional<ProxyRequestHead> request = parseProxyRequestHead(reader.head());
    if (!request) {
        writeProxyError(client, 400, QStringLiteral("Bad Request"));
        co_return;
    }
    const bool isConnect = request->method == QLatin1String("CONNECT");
    const QString kind = isConnect ? QStringLiteral("connect") : QStringLiteral("http");
    const QString dash = QStringLiteral("-");

    // 5. The target, checked before the credentials.
    const std::optional<ProxyTarget> target =
        isConnect ? parseConnectTarget(request->target) : parseHttpTarget(request->target);
    if (!target) {
        QString host = dash;
        int port = 0;
        if (!isConnect) {
            const QUrl url(request->target);
            if (!url.host().isEmpty()) {
                host = url.host();
            }
            port = std::max(url.port(0), 0);
        }
        logProxyConnection(*connection, kind, host, port, dash, QStringLiteral("bad_request"));
        writeProxyError(client, 400, QStringLiteral("Bad Request"));
        co_return;
    }

    // 6. Credentials, compared in constant time.
    if (!request->credentials || !constantTimeEquals(request->credentials->toUtf8(), m_expectedCredentials)) {
        logProxyConnection(*connection, kind, hostKey(target->host), target->port, dash, QStringLiteral("auth"));
        writeProxyError(client, 407, QStringLiteral("Proxy Authentication Required"),
                        {QStringLiteral("Proxy-Authenticate: Basic realm=\"kvio\"")});
        co_return;
    }

    // 7. Resolution.
    ResolveResult resolved;
    try {
        auto lookup = makeAsyncState<ResolveResult>();
        detail::forwardResult<ResolveResult>(m_resolve(target->host), lookup);
        connection->wake = [lookup] { lookup->setError(std::make_exception_ptr(ReplyFailed{})); };
        resolved = co_await awaitState(lookup);
        connection->wake = nullptr;
    } catch (const HostLookupError& error) {
        if (!self) {
            co_return;
        }
        logProxyConnection(*connection, kind, hostKey(target->host), target->port, error.resolver().value_or(dash),
                           QStringLiteral("dns_") + error.kind());
        writeProxyError(client, 502, QStringLiteral("Bad Gateway"),
                        {QStringLiteral("X-Kestrivio-DNS: ") + error.kind()});
        co_return;
    } catch (...) {
        client->abort();
        co_return;
    }
    if (!self || client->state() != QAbstractSocket::ConnectedState) {
        co_return;
    }

    // 8. Guarded hosts must resolve to public addresses only.
    if (m_guardHosts.contains(resolved.host + QLatin1Char(':') + QString::number(target->port))) {
        for (const QHostAddress& address : std::as_const(resolved.addresses)) {
            if (classifyAddress(address)) {
                logProxyConnection(*connection, kind, dash, 0, resolved.via, QStringLiteral("refused_origin"));
                writeProxyError(client, 502, QStringLiteral("Bad Gateway"),
                                {QStringLiteral("X-Kestrivio-Origin: refused")});
                co_return;
            }
        }
    }

    // 9. Upstream connection.
    SocketPtr upstream;
    try {
        ConnectionTask dial = connectStaggered(resolved.addresses, quint16(target->port), m_dialer);
        auto limit = appClock().after(kConnectLimit, [cancel = dial.cancel] { cancel(); });
        connection->wake = dial.cancel;
        upstream = co_await dial;
        connection->wake = nullptr;
    } catch (...) {
        // No upstream socket: answered below as an origin that cannot be reached.
    }
    if (!self || connection->stopped) {
        if (upstream) {
            upstream->abort();
        }
        co_return;
    }
    if (!upstream) {
        logProxyConnection(*connection, kind, resolved.host, target->port, resolved.via,
                           QStringLiteral("connect_failed"));
        writeProxyError(client, 504, QStringLiteral("Gateway Timeout"));
        co_return;
    }
    upstream->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    upstream->setReadBufferSize(kRelayBound);
    connection->upstream = upstream;
    const bool v6 = upstream->peerAddress().protocol() == QAbstractSocket::IPv6Protocol &&
                    !upstream->peerAddress().toString().startsWith(QLatin1String("::ffff:"));
    logProxyConnection(*connection, kind, resolved.host, target->port, resolved.via, QStringLiteral("ok"),
                       v6 ? QStringLiteral("v6") : QStringLiteral("v4"));

    // 10-11. The answer to the client, or the rewritten request to the origin.
    if (isConnect) {
        client->write("HTTP/1.1 200 Connection Established\r\n\r\n");
    } else {
        QString text = request->method + QLatin1Char(' ') + target->path + QLatin1Char(' ') + request->version +
                       QStringLiteral("\r\n");
        bool hasHost = false;
        for (const auto& [name, value] : request->headers) {
            const QString lower = name.toLower();
            if (lower == QLatin1String("connection") || lower == QLatin1String("proxy-connection") ||
                lower == QLatin1String("keep-alive")) {
                continue;
            }
            hasHost = hasHost || lower == QLatin1String("host");
            text += name + QStringLiteral(": ") + value + QStringLiteral("\r\n");
        }
        if (!hasHost) {
            text += QStringLiteral("Host: ") + target->host +
                    (target->port != 80 ? QLatin1Char(':') + QString::number(target->port) : QString()) +
                    QStringLiteral("\r\n");
        }
        text += QStringLiteral("Connection: close\r\n\r\n");
        upstream->write(text.toLatin1());
    }
    if (!reader.rest().isEmpty()) {
        upstream->write(reader.rest());
    }

    // 12. Relay, bounded in memory both ways.
    QTcpSocket* c = client.get();
    QTcpSocket* u = upstream.get();
    Connection* conn = connection.get();
    connect(c, &QIODevice::readyRead, u, [c, u] { pump(c, u); });
    connect(u, &QIODevice::bytesWritten, c, [c, u] { pump(c, u); });
    connect(c, &QAbstractSocket::disconnected, u, [conn] { conn->closeBoth(); });
    connect(c, &QAbstractSocket::errorOccurred, u, [conn](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError) {
            conn->closeBoth();
        }
    });
    auto upstreamEnded = std::make_shared<bool>(false);
    const auto finishWhenFlushed = [c, u, conn, upstreamEnded] {
        if (*upstreamEnded && u->bytesAvailable() == 0 && c->bytesToWrite() == 0) {
            conn->closeBoth();
        }
    };
    connect(u, &QIODevice::readyRead, c, [c, u] { pump(u, c); });
    connect(c, &QIODevice::bytesWritten, u, [c, u, finishWhenFlushed] {
        pump(u, c);
        finishWhenFlushed();
    });
    const auto onUpstreamEnd = [conn, c, u, upstreamEnded, finishWhenFlushed] {
        if (*upstreamEnded) {
            return;
        }
        *upstreamEnded = true;
        pump(u, c);
        c->flush();
        conn->flushLimit = appClock().after(kCloseLimit, [conn] { conn->closeBoth(); });
        finishWhenFlushed();
    };
    connect(u, &QAbstractSocket::disconnected, c, onUpstreamEnd);
    connect(u, &QAbstractSocket::errorOccurred, c, onUpstreamEnd);
    pump(c, u);
    pump(u, c);
    co_await awaitState(connection->done);
}

} // namespace kvio
