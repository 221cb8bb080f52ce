#include "net/media_proxy.h"

#include "core/crypto.h"
#include "core/detached.h"
#include "core/origin_text.h"
#include "core/with_timeout.h"
#include "net/http_errors.h"
#include "net/http_response_parser.h"
#include "net/origin_guard.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QUrl>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace kvio {

namespace {

struct ReplyFailed {};

// What the proxy itself holds for a client, read from the origin and not yet
// taken by the system: the origin's side is read this far ahead of the
// client at most, whether the client reads or not.
constexpr qint64 kAheadOfClient = 256 * 1024;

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
    // Wakes whatever the handling waits for when the proxy goes or the client leaves.
    std::function<void()> wake;
    bool stopped = false;
    // The client left while the origin's side was awaited.
    bool clientGone = false;

    void stop() {
        stopped = true;
        if (auto w = std::exchange(wake, nullptr)) {
            w();
        }
        closeBoth();
    }

    // While the origin's side is awaited (the lookup, the dial), nothing else
    // listens to the client: without this watch a client that gave up would
    // hold its slot until the dial's limit. Its leaving ends the wait at once.
    std::unique_ptr<QObject> watchClientLeaving() {
        auto scope = std::make_unique<QObject>();
        const auto leave = [this] {
            clientGone = true;
            if (auto w = std::exchange(wake, nullptr)) {
                w();
            }
        };
        QObject::connect(client.get(), &QAbstractSocket::disconnected, scope.get(), leave);
        QObject::connect(client.get(), &QAbstractSocket::errorOccurred, scope.get(), leave);
        if (client->state() != QAbstractSocket::ConnectedState) {
            clientGone = true;
        }
        return scope;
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
    : QObject(parent), m_resolve(std::move(resolve)), m_dialer(dialer ? std::move(dialer) : Dialer(connectPlainTcp)),
      m_password(newNonce()) {
    m_expectedCredentials = "Basic " + (QStringLiteral("kvio:") + m_password).toUtf8().toBase64();
}

MediaProxy::~MediaProxy() {
    for (IdleUpstream& idle : std::exchange(m_idle, {})) {
        delete idle.watch;
        idle.socket->abort();
    }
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

// An origin without no-delay that writes an answer's head and a small body
// apart holds the body until the head is acknowledged, and the kernel delays
// that acknowledgement on a connection that has carried requests before (by
// 40 ms or more on Linux). Acknowledging at once what the socket has read
// lets the body follow. The kernel does not keep the setting, so it is made
// after every read.
void acknowledgeAtOnce(QTcpSocket* socket) {
#ifdef TCP_QUICKACK
    const qintptr descriptor = socket->socketDescriptor();
    if (descriptor >= 0) {
        const int on = 1;
        ::setsockopt(int(descriptor), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    }
#else
    Q_UNUSED(socket);
#endif
}

// The system takes at most this much more for a player than the player's
// own window: without it, a player that asked and never read had megabytes
// copied toward it (the send buffer grows by itself on loopback), for 64
// players at once, and the proxy's loop was busy with them while others
// waited. A player that reads keeps its window open, so its bytes never
// wait here.
constexpr int kUnsentToClientBound = 128 * 1024;

void boundUnsentOutput(QTcpSocket* socket) {
#ifdef TCP_NOTSENT_LOWAT
    const qintptr descriptor = socket->socketDescriptor();
    if (descriptor >= 0) {
        const int bound = kUnsentToClientBound;
        ::setsockopt(int(descriptor), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &bound, sizeof bound);
    }
#else
    Q_UNUSED(socket);
#endif
}

// Copies from one socket to the other while the receiver's unsent output is
// under the bound; bytesWritten on the receiver pumps again.
void pump(QTcpSocket* from, QTcpSocket* to, qint64 bound) {
    while (from->bytesAvailable() > 0 && to->bytesToWrite() < bound) {
        // All that is buffered in one read: when it is one block of the
        // socket's buffer, the block itself moves to the other side's output
        // without a copy.
        const QByteArray chunk = from->read(from->bytesAvailable());
        if (chunk.isEmpty()) {
            break;
        }
        to->write(chunk);
        // Sent now rather than on the next turn of the event loop.
        to->flush();
    }
}

} // namespace

namespace {

// How one answer relayed on a kept-alive origin connection ended.
enum class AnswerEnd {
    reusable,    // complete, and the origin keeps the connection open
    complete,    // complete, but the origin connection is not for another request
    failed,      // broken or cut off: both connections close
    closedEarly, // the origin closed before sending a byte
};

// Relays one answer from the origin to the client, reading its framing so
// the origin connection can carry the next request. The client's own bytes
// stay in its buffer meanwhile: they are its next request.
QCoro::Task<AnswerEnd> relayAnswer(QTcpSocket* c, QTcpSocket* u, bool bodyless, std::function<void()>& wake) {
    auto state = makeAsyncState<AnswerEnd>();
    HttpResponseParser parser([](QByteArrayView) {}, bodyless);
    bool received = false;
    bool ended = false;
    QObject scope;
    const auto pumpAnswer = [&] {
        if (state->isDone()) {
            return;
        }
        try {
            while (u->bytesAvailable() > 0 && c->bytesToWrite() < kAheadOfClient) {
                QByteArray chunk = u->read(u->bytesAvailable());
                if (chunk.isEmpty()) {
                    break;
                }
                received = true;
                const qsizetype used = parser.feed(chunk);
                // Bytes past the answer's end: the connection is not reused.
                const bool extra = used < chunk.size();
                if (extra) {
                    chunk.truncate(used);
                }
                c->write(chunk);
                c->flush();
                if (parser.isComplete()) {
                    state->setValue(!extra && parser.keepAlive() ? AnswerEnd::reusable : AnswerEnd::complete);
                    return;
                }
            }
            if (ended && u->bytesAvailable() == 0) {
                if (!received) {
                    state->setValue(AnswerEnd::closedEarly);
                    return;
                }
                parser.feedEof();
                state->setValue(parser.isComplete() ? AnswerEnd::complete : AnswerEnd::failed);
            }
        } catch (const SocketError&) {
            // A malformed answer: what was relayed stays, the rest is cut off.
            state->setValue(AnswerEnd::failed);
        }
    };
    const auto fail = [state] { state->setValue(AnswerEnd::failed); };
    const auto originEnded = [&] {
        ended = true;
        pumpAnswer();
    };
    QObject::connect(u, &QIODevice::readyRead, &scope, [u, &pumpAnswer] {
        acknowledgeAtOnce(u);
        pumpAnswer();
    });
    QObject::connect(c, &QIODevice::bytesWritten, &scope, pumpAnswer);
    QObject::connect(u, &QAbstractSocket::disconnected, &scope, originEnded);
    QObject::connect(u, &QAbstractSocket::errorOccurred, &scope, originEnded);
    QObject::connect(c, &QAbstractSocket::disconnected, &scope, fail);
    QObject::connect(c, &QAbstractSocket::errorOccurred, &scope, [fail](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError) {
            fail();
        }
    });
    wake = fail;
    if (u->state() != QAbstractSocket::ConnectedState) {
        ended = true;
    }
    pumpAnswer();
    const AnswerEnd end = co_await awaitState(state);
    wake = nullptr;
    co_return end;
}

// Whether a plain request may share its connections with the next: HTTP/1.1,
// no body, and neither connection header asking to close.
struct RequestShape {
    bool reusable = false;
    bool clientKeepsAlive = false;
};

RequestShape requestShape(const ProxyRequestHead& request) {
    RequestShape shape;
    if (request.method == QLatin1String("CONNECT") || request.version != QLatin1String("HTTP/1.1")) {
        return shape;
    }
    shape.clientKeepsAlive = true;
    for (const auto& [name, value] : request.headers) {
        const QString lower = name.toLower();
        if (lower == QLatin1String("transfer-encoding") ||
            (lower == QLatin1String("content-length") && value.trimmed() != QLatin1String("0"))) {
            return {};
        }
        if ((lower == QLatin1String("connection") || lower == QLatin1String("proxy-connection")) &&
            value.toLower().contains(QLatin1String("close"))) {
            shape.clientKeepsAlive = false;
        }
    }
    shape.reusable = true;
    return shape;
}

// The log's and the answers' mark for a value not known.
QString noValue() {
    return QStringLiteral("-");
}

// "v6" for a peer reached over IPv6 (not a mapped IPv4 address), else "v4".
QString addressFamilyOf(const SocketPtr& socket) {
    const QHostAddress peer = socket->peerAddress();
    const bool v6 =
        peer.protocol() == QAbstractSocket::IPv6Protocol && !peer.toString().startsWith(QLatin1String("::ffff:"));
    return v6 ? QStringLiteral("v6") : QStringLiteral("v4");
}

// The plain request as the origin gets it: the path alone on the request
// line, the hop-by-hop headers dropped, a Host header when there was none.
QByteArray originRequest(const ProxyRequestHead& request, const ProxyTarget& target, bool reusable) {
    QString text = request.method + QLatin1Char(' ') + target.path + QLatin1Char(' ') + request.version +
                   QStringLiteral("\r\n");
    bool hasHost = false;
    for (const auto& [name, value] : request.headers) {
        const QString lower = name.toLower();
        if (lower == QLatin1String("connection") || lower == QLatin1String("proxy-connection") ||
            lower == QLatin1String("keep-alive")) {
            continue;
        }
        hasHost = hasHost || lower == QLatin1String("host");
        text += name + QStringLiteral(": ") + value + QStringLiteral("\r\n");
    }
    if (!hasHost) {
        text += QStringLiteral("Host: ") + target.host +
                (target.port != 80 ? QLatin1Char(':') + QString::number(target.port) : QString()) +
                QStringLiteral("\r\n");
    }
    // A request that can share the origin connection keeps it open (the
    // HTTP/1.1 default); any other asks the origin to close.
    text += reusable ? QStringLiteral("\r\n") : QStringLiteral("Connection: close\r\n\r\n");
    return text.toLatin1();
}

} // namespace

// What one request carries from each step to the next.
struct MediaProxy::Exchange {
    std::shared_ptr<Connection> connection;
    SocketPtr client;
    ProxyRequestHead request;
    bool isConnect = false;
    QString kind; // "connect" or "http", for the log
    ProxyTarget target;
    ResolveResult resolved;
    bool guarded = false;
    RequestShape shape;
    // host:port of the origin, marked when guarded: the key of its kept-alive connections.
    QString origin;
    SocketPtr upstream;
    bool reused = false;
    // The rewritten head of a plain request; empty for a tunnel.
    QByteArray forwarded;
};

SocketPtr MediaProxy::takeIdleUpstream(const QString& origin) {
    // Newest first: the one least likely to have been closed by the origin.
    for (auto it = m_idle.rbegin(); it != m_idle.rend(); ++it) {
        if (it->origin != origin) {
            continue;
        }
        SocketPtr socket = it->socket;
        delete it->watch;
        m_idle.erase(std::next(it).base());
        if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0) {
            return socket;
        }
        socket->abort();
        return takeIdleUpstream(origin);
    }
    return nullptr;
}

void MediaProxy::parkUpstream(const QString& origin, SocketPtr socket) {
    const auto sameOrigin = std::count_if(m_idle.begin(), m_idle.end(),
                                          [&origin](const IdleUpstream& idle) { return idle.origin == origin; });
    if (sameOrigin >= kMaxIdlePerOrigin || socket->state() != QAbstractSocket::ConnectedState) {
        socket->abort();
        return;
    }
    if (int(m_idle.size()) >= kMaxIdleUpstreams) {
        delete m_idle.front().watch;
        m_idle.front().socket->abort();
        m_idle.erase(m_idle.begin());
    }
    // Whatever an idle origin connection does (closes, sends, fails), it is dropped.
    auto* watch = new QObject;
    QTcpSocket* raw = socket.get();
    const auto drop = [this, raw] { dropIdleUpstream(raw); };
    connect(raw, &QAbstractSocket::disconnected, watch, drop);
    connect(raw, &QAbstractSocket::errorOccurred, watch, drop);
    connect(raw, &QIODevice::readyRead, watch, drop);
    m_idle.push_back(
        IdleUpstream{origin, std::move(socket), watch, appClock().after(kIdleUpstreamLimit, drop)});
}

void MediaProxy::dropIdleUpstream(QTcpSocket* socket) {
    const auto it =
        std::find_if(m_idle.begin(), m_idle.end(), [socket](const IdleUpstream& idle) { return idle.socket.get() == socket; });
    if (it == m_idle.end()) {
        return;
    }
    // Out of the list before the socket is closed: closing it signals again.
    IdleUpstream idle = std::move(*it);
    m_idle.erase(it);
    QObject::disconnect(idle.socket.get(), nullptr, idle.watch, nullptr);
    // Called from the socket's own signal or the expiry: both go later.
    idle.watch->deleteLater();
    ClockTimer* expiry = idle.expiry.release();
    postToOwnLoop([expiry] { delete expiry; });
    idle.socket->abort();
}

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
    boundUnsentOutput(client.get());

    ProxyHeadBuffer reader;
    for (bool first = true;; first = false) {
        // The head, up to the first blank line.
        auto headState = makeAsyncState<bool>();
        auto onData = [client, headState, &reader] {
            if (headState->isDone()) {
                return;
            }
            ProxyHeadBuffer::State state = reader.state();
            if (state == ProxyHeadBuffer::State::needMore) {
                state = reader.append(client->readAll());
            }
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
        if (client->state() != QAbstractSocket::ConnectedState) {
            headState->setValue(false);
        }
        const bool gotHead = co_await awaitState(headState);
        // The head's limit ends with the head, not with the relay after it.
        limit.reset();
        disconnect(readConn);
        disconnect(endConn);
        disconnect(errConn);
        if (!self || connection->stopped) {
            co_return;
        }
        if (!gotHead) {
            // A kept-alive connection may still be sending its last answer.
            if (first) {
                client->abort();
            } else {
                closeGracefully(client);
            }
            co_return;
        }
        const Handled handled = co_await handleRequest(connection, reader);
        if (!self || handled == Handled::done) {
            co_return;
        }
        // The next request on this connection starts with what came after the head.
        ProxyHeadBuffer next;
        if (!reader.rest().isEmpty()) {
            next.append(reader.rest());
        }
        reader = std::move(next);
        connection->since.restart();
    }
}

QCoro::Task<MediaProxy::Handled> MediaProxy::handleRequest(std::shared_ptr<Connection> connection,
                                                           ProxyHeadBuffer& reader) {
    Exchange ex;
    ex.connection = connection;
    ex.client = connection->client;
    // The target comes before the credentials: a malformed one is a bad
    // request whoever sends it, and a refused login is logged under its host.
    // Nothing is looked up or dialled for a request without the password.
    if (!readRequest(ex, reader) || !checkTarget(ex) || !checkCredentials(ex)) {
        co_return Handled::done;
    }
    if (!co_await resolveTarget(ex)) {
        co_return Handled::done;
    }
    // The guard judges the addresses the host resolved to, so it follows the
    // lookup and comes before anything is dialled.
    if (!passesGuard(ex) || !co_await connectUpstream(ex)) {
        co_return Handled::done;
    }
    startForwarding(ex);
    if (ex.shape.reusable) {
        co_return co_await relayOneAnswer(ex);
    }
    co_return co_await relayBothWays(ex, reader);
}

bool MediaProxy::readRequest(Exchange& ex, const ProxyHeadBuffer& reader) {
    std::optional<ProxyRequestHead> request = parseProxyRequestHead(reader.head());
    if (!request) {
        writeProxyError(ex.client, 400, QStringLiteral("Bad Request"));
        return false;
    }
    ex.request = std::move(*request);
    ex.isConnect = ex.request.method == QLatin1String("CONNECT");
    ex.kind = ex.isConnect ? QStringLiteral("connect") : QStringLiteral("http");
    return true;
}

bool MediaProxy::checkTarget(Exchange& ex) {
    std::optional<ProxyTarget> target =
        ex.isConnect ? parseConnectTarget(ex.request.target) : parseHttpTarget(ex.request.target);
    if (target) {
        ex.target = std::move(*target);
        return true;
    }
    // What can be read of a plain request's address still goes into the log.
    QString host = noValue();
    int port = 0;
    if (!ex.isConnect) {
        const QUrl url(ex.request.target);
        if (!url.host().isEmpty()) {
            host = url.host();
        }
        port = std::max(url.port(0), 0);
    }
    logProxyConnection(*ex.connection, ex.kind, host, port, noValue(), QStringLiteral("bad_request"));
    writeProxyError(ex.client, 400, QStringLiteral("Bad Request"));
    return false;
}

bool MediaProxy::checkCredentials(Exchange& ex) {
    // Compared in constant time, so the answer's timing tells nothing of the password.
    if (ex.request.credentials && constantTimeEquals(ex.request.credentials->toUtf8(), m_expectedCredentials)) {
        return true;
    }
    logProxyConnection(*ex.connection, ex.kind, hostKey(ex.target.host), ex.target.port, noValue(),
                       QStringLiteral("auth"));
    writeProxyError(ex.client, 407, QStringLiteral("Proxy Authentication Required"),
                    {QStringLiteral("Proxy-Authenticate: Basic realm=\"kvio\"")});
    return false;
}

QCoro::Task<bool> MediaProxy::resolveTarget(Exchange& ex) {
    QPointer self(this);
    const std::shared_ptr<Connection> connection = ex.connection;
    const SocketPtr client = ex.client;
    try {
        const auto watch = connection->watchClientLeaving();
        if (connection->clientGone) {
            throw ReplyFailed{};
        }
        auto lookup = makeAsyncState<ResolveResult>();
        detail::forwardResult<ResolveResult>(m_resolve(ex.target.host), lookup);
        connection->wake = [lookup] { lookup->setError(std::make_exception_ptr(ReplyFailed{})); };
        ex.resolved = co_await awaitState(lookup);
        connection->wake = nullptr;
    } catch (const HostLookupError& error) {
        if (!self || connection->clientGone) {
            client->abort();
            co_return false;
        }
        logProxyConnection(*connection, ex.kind, hostKey(ex.target.host), ex.target.port,
                           error.resolver().value_or(noValue()), QStringLiteral("dns_") + error.kind());
        writeProxyError(client, 502, QStringLiteral("Bad Gateway"),
                        {QStringLiteral("X-Kestrivio-DNS: ") + error.kind()});
        co_return false;
    } catch (...) {
        // A client that left, or a proxy that goes: no reply, no entry.
        client->abort();
        co_return false;
    }
    co_return self && client->state() == QAbstractSocket::ConnectedState;
}

bool MediaProxy::passesGuard(Exchange& ex) {
    // A guarded host must resolve to public addresses only.
    ex.guarded = m_guardHosts.contains(ex.resolved.host + QLatin1Char(':') + QString::number(ex.target.port));
    if (!ex.guarded) {
        return true;
    }
    for (const QHostAddress& address : std::as_const(ex.resolved.addresses)) {
        if (classifyAddress(address)) {
            logProxyConnection(*ex.connection, ex.kind, noValue(), 0, ex.resolved.via,
                               QStringLiteral("refused_origin"));
            writeProxyError(ex.client, 502, QStringLiteral("Bad Gateway"),
                            {QStringLiteral("X-Kestrivio-Origin: refused")});
            return false;
        }
    }
    return true;
}

QCoro::Task<bool> MediaProxy::connectUpstream(Exchange& ex) {
    QPointer self(this);
    const std::shared_ptr<Connection> connection = ex.connection;
    const SocketPtr client = ex.client;
    ex.shape = ex.isConnect ? RequestShape{} : requestShape(ex.request);
    // A guarded origin's kept-alive connections are only those made while it was guarded.
    ex.origin = ex.resolved.host + QLatin1Char(':') + QString::number(ex.target.port) +
                (ex.guarded ? QStringLiteral("/guarded") : QString());
    ex.upstream = ex.shape.reusable ? takeIdleUpstream(ex.origin) : nullptr;
    ex.reused = ex.upstream != nullptr;
    if (!ex.upstream) {
        ex.upstream = co_await dialUpstream(ex);
    }
    if (!self || connection->stopped || connection->clientGone) {
        if (ex.upstream) {
            ex.upstream->abort();
        }
        if (self && connection->clientGone) {
            client->abort();
        }
        co_return false;
    }
    if (!ex.upstream) {
        logProxyConnection(*connection, ex.kind, ex.resolved.host, ex.target.port, ex.resolved.via,
                           QStringLiteral("connect_failed"));
        writeProxyError(client, 504, QStringLiteral("Gateway Timeout"));
        co_return false;
    }
    connection->upstream = ex.upstream;
    logProxyConnection(*connection, ex.kind, ex.resolved.host, ex.target.port, ex.resolved.via, QStringLiteral("ok"),
                       addressFamilyOf(ex.upstream));
    co_return true;
}

QCoro::Task<SocketPtr> MediaProxy::dialUpstream(Exchange& ex) {
    const std::shared_ptr<Connection> connection = ex.connection;
    SocketPtr socket;
    const auto watch = connection->watchClientLeaving();
    if (connection->clientGone) {
        co_return socket;
    }
    try {
        ConnectionTask dial = connectStaggered(ex.resolved.addresses, quint16(ex.target.port), m_dialer);
        auto limit = appClock().after(kConnectLimit, [cancel = dial.cancel] { cancel(); });
        connection->wake = dial.cancel;
        socket = co_await dial;
        connection->wake = nullptr;
    } catch (...) {
        // No socket: every failure, the limit included, is answered as an
        // origin that cannot be reached.
    }
    if (socket) {
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socket->setReadBufferSize(kAheadOfClient);
    }
    co_return socket;
}

void MediaProxy::startForwarding(Exchange& ex) {
    if (ex.isConnect) {
        ex.client->write("HTTP/1.1 200 Connection Established\r\n\r\n");
        return;
    }
    ex.forwarded = originRequest(ex.request, ex.target, ex.shape.reusable);
}

QCoro::Task<MediaProxy::Handled> MediaProxy::relayOneAnswer(Exchange& ex) {
    // One answer is relayed, then the origin connection is kept for the next
    // request and the client's is read again. An idle origin connection that
    // the origin closed meanwhile is replaced once.
    QPointer self(this);
    const std::shared_ptr<Connection> connection = ex.connection;
    const SocketPtr client = ex.client;
    const bool bodyless = ex.request.method == QLatin1String("HEAD");
    AnswerEnd end = AnswerEnd::failed;
    for (int attempt = 0;; ++attempt) {
        ex.upstream->write(ex.forwarded);
        ex.upstream->flush();
        end = co_await relayAnswer(client.get(), ex.upstream.get(), bodyless, connection->wake);
        if (!self || connection->stopped) {
            co_return Handled::done;
        }
        if (end != AnswerEnd::closedEarly || !ex.reused || attempt > 0) {
            break;
        }
        ex.upstream->abort();
        ex.upstream = co_await dialUpstream(ex);
        if (!self || connection->stopped || connection->clientGone || !ex.upstream) {
            if (ex.upstream) {
                ex.upstream->abort();
            }
            if (self && connection->clientGone) {
                client->abort();
            } else if (self && !connection->stopped) {
                writeProxyError(client, 504, QStringLiteral("Gateway Timeout"));
            }
            co_return Handled::done;
        }
        connection->upstream = ex.upstream;
        ex.reused = false;
    }
    connection->upstream.reset();
    if (end == AnswerEnd::reusable) {
        parkUpstream(ex.origin, ex.upstream);
    } else {
        ex.upstream->abort();
    }
    // An answer that told the client the connection closes is followed by the close.
    if (end == AnswerEnd::reusable && ex.shape.clientKeepsAlive && client->state() == QAbstractSocket::ConnectedState) {
        co_return Handled::keepOpen;
    }
    if (end == AnswerEnd::failed) {
        client->abort();
    } else {
        closeGracefully(client);
    }
    co_return Handled::done;
}

QCoro::Task<MediaProxy::Handled> MediaProxy::relayBothWays(Exchange& ex, const ProxyHeadBuffer& reader) {
    const std::shared_ptr<Connection> connection = ex.connection;
    if (!ex.forwarded.isEmpty()) {
        ex.upstream->write(ex.forwarded);
    }
    // What the client sent after the head (a body, a tunnel's first bytes) follows it.
    if (!reader.rest().isEmpty()) {
        ex.upstream->write(reader.rest());
    }
    // Bounded in memory both ways: each side is read only while the other's
    // unsent output is under the bound.
    QTcpSocket* c = ex.client.get();
    QTcpSocket* u = ex.upstream.get();
    Connection* conn = connection.get();
    connect(c, &QIODevice::readyRead, u, [c, u] { pump(c, u, kRelayBound); });
    connect(u, &QIODevice::bytesWritten, c, [c, u] { pump(c, u, kRelayBound); });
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
    connect(u, &QIODevice::readyRead, c, [c, u] {
        acknowledgeAtOnce(u);
        pump(u, c, kAheadOfClient);
    });
    connect(c, &QIODevice::bytesWritten, u, [c, u, finishWhenFlushed] {
        pump(u, c, kAheadOfClient);
        finishWhenFlushed();
    });
    const auto onUpstreamEnd = [conn, c, u, upstreamEnded, finishWhenFlushed] {
        if (*upstreamEnded) {
            return;
        }
        *upstreamEnded = true;
        pump(u, c, kAheadOfClient);
        c->flush();
        conn->flushLimit = appClock().after(kCloseLimit, [conn] { conn->closeBoth(); });
        finishWhenFlushed();
    };
    connect(u, &QAbstractSocket::disconnected, c, onUpstreamEnd);
    connect(u, &QAbstractSocket::errorOccurred, c, onUpstreamEnd);
    pump(c, u, kRelayBound);
    pump(u, c, kAheadOfClient);
    co_await awaitState(connection->done);
    co_return Handled::done;
}

} // namespace kvio

#include "moc_media_proxy.cpp"
