#include "net/http_client.h"

#include "net/content_decoder.h"
#include "net/http_body_reader.h"
#include "net/http_connector.h"
#include "net/http_errors.h"
#include "net/http_response_parser.h"

#include "core/worker_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QSslSocket>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace kvio {

namespace {

// What the socket takes from the system per wake-up. Unbounded, it swallows
// all a fast sender has queued (megabytes on loopback) in one go on the loop.
constexpr qint64 kSocketBufferBytes = 1024 * 1024;
// The longest run of reading, unpacking and appending a body before the loop
// gets a turn: on loopback a large answer is all buffered at once, and reading
// 100 MB in one go would hold the loop for a tenth of a second.
constexpr qint64 kBodyWorkSliceNs = 4'000'000;

// A body kept in the response that is announced this long, or grows past it,
// is read on the body reader's thread: growing a list of 100 MB on the loop
// held it for a fifth of a second (copies and first touches of new pages).
constexpr qint64 kOffLoopBodyBytes = 1024 * 1024;

// A redirect's own body is read and dropped; past this the connection is
// closed instead of reading on.
constexpr qint64 kMaxDiscardedBody = 64 * 1024;

// An encoded body kept in the response is unpacked once it has all arrived
// while it stays within this size, on the calling thread; beyond it, pool
// threads unpack it as it comes (unpacking a list of 100 MB on the loop held
// up keys and paints for half a second).
constexpr qint64 kUnpackInPlaceBytes = 256 * 1024;

int portOf(const QUrl& url) {
    return url.port(isHttps(url) ? 443 : 80);
}

QString bracketed(const QString& host) {
    return host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
}

QString originOf(const QUrl& url) {
    return QStringLiteral("%1://%2:%3").arg(url.scheme().toLower(), bracketed(url.host().toLower())).arg(portOf(url));
}

bool isIdempotent(const QByteArray& method) {
    static const QList<QByteArray> kMethods = {"GET", "HEAD", "PUT", "DELETE", "OPTIONS", "TRACE"};
    return kMethods.contains(method);
}

bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void checkToken(const QByteArray& text, const char* what) {
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\0') {
            throw std::invalid_argument(std::string("line break in HTTP ") + what);
        }
    }
}

// How one request ends early (its cancel, its overall limit, a shut-down),
// as its waits see it: each wait installs how to wake it with the reason,
// and the end wakes the one in progress.
struct Abort {
    std::exception_ptr reason;
    std::function<void(std::exception_ptr)> wake;

    bool ended() const { return reason != nullptr; }
    void trigger(std::exception_ptr why = std::make_exception_ptr(HttpCancelledError())) {
        if (reason) {
            return;
        }
        reason = std::move(why);
        if (auto w = std::exchange(wake, nullptr)) {
            w(reason);
        }
    }
    void throwIfEnded() const {
        if (reason) {
            std::rethrow_exception(reason);
        }
    }
};
using AbortPtr = std::shared_ptr<Abort>;

// Installs a wake for the duration of one wait.
class WakeScope {
public:
    WakeScope(const AbortPtr& abort, std::function<void(std::exception_ptr)> wake) : m_abort(abort) {
        m_abort->wake = std::move(wake);
    }
    ~WakeScope() { m_abort->wake = nullptr; }
    WakeScope(const WakeScope&) = delete;
    WakeScope& operator=(const WakeScope&) = delete;

private:
    AbortPtr m_abort;
};

enum class Readiness { readable, closed, timedOut };

// Waits for bytes to read, the end of the connection, or the limit; throws
// the reason when the request ends meanwhile.
QCoro::Task<Readiness> waitReadable(QTcpSocket* socket, Millis limit, AbortPtr abort) {
    abort->throwIfEnded();
    if (socket->bytesAvailable() > 0) {
        co_return Readiness::readable;
    }
    if (socket->state() != QAbstractSocket::ConnectedState) {
        co_return Readiness::closed;
    }
    auto state = makeAsyncState<Readiness>();
    QObject guard;
    QObject::connect(socket, &QIODevice::readyRead, &guard, [state] { state->setValue(Readiness::readable); });
    QObject::connect(socket, &QAbstractSocket::disconnected, &guard, [state] { state->setValue(Readiness::closed); });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, &guard, [state] { state->setValue(Readiness::closed); });
    auto timer = appClock().after(limit, [state] { state->setValue(Readiness::timedOut); });
    Readiness ready;
    {
        WakeScope scope(abort, [state](std::exception_ptr why) { state->setError(why); });
        ready = co_await awaitState(state);
    }
    co_return ready;
}

Millis remainingUntil(qint64 deadline) {
    return Millis(std::max<qint64>(0, deadline - appClock().elapsedMs()));
}

// Awaits a connection task until the deadline or the request's cancel, then
// cancels it.
QCoro::Task<SocketPtr> awaitConnection(ConnectionTask task, qint64 deadline, AbortPtr abort) {
    auto stop = [task] {
        task.cancel();
        // A factory whose cancel leaves the result open must not hang us.
        task.result->setError(cancelledConnectionError());
    };
    if (abort->ended()) {
        stop();
        abort->throwIfEnded();
    }
    auto timedOut = std::make_shared<bool>(false);
    auto timer = appClock().after(remainingUntil(deadline), [stop, timedOut] {
        *timedOut = true;
        stop();
    });
    SocketPtr socket;
    try {
        WakeScope scope(abort, [stop](std::exception_ptr) { stop(); });
        socket = co_await awaitState(task.result);
    } catch (...) {
        abort->throwIfEnded();
        if (*timedOut) {
            throw HttpTimeoutError(QStringLiteral("Connection timed out"));
        }
        throw;
    }
    co_return socket;
}

// Adds decoded bytes to a body kept in memory. It grows in place and never
// past the cap: Qt's own growth rounds up to the next power of two, which
// gives a capped body up to twice its cap in memory.
void keepBodyBytes(QByteArray& body, QByteArrayView bytes, qint64 cap) {
    const qint64 needed = body.size() + bytes.size();
    if (needed > body.capacity()) {
        qint64 grown = std::max<qint64>(needed, qint64(body.capacity()) * 2);
        if (cap >= 0) {
            grown = std::max(needed, std::min(grown, cap));
        }
        body.reserve(grown);
    }
    body.append(bytes);
}

// Unpacks a whole encoded body, keeping at most cap decoded bytes (no cap
// when negative).
QByteArray unpackBody(ContentDecoder::Coding coding, const QByteArray& encoded, qint64 cap) {
    QByteArray body;
    // Text answers shrink about tenfold; growing from there doubles.
    body.reserve(cap >= 0 ? std::min(cap, encoded.size() * qint64(8)) : encoded.size() * qint64(8));
    qint64 decoded = 0;
    ContentDecoder decoder(coding, [&](QByteArrayView chunk) {
        decoded += chunk.size();
        if (cap >= 0 && decoded > cap) {
            throw HttpBodyTooLargeError(cap);
        }
        keepBodyBytes(body, chunk, cap);
    });
    decoder.feed(encoded);
    decoder.finish();
    return body;
}

// Unpacks a kept encoded body on pool threads while it arrives, a piece at a
// time and in order, so that one decoding past its cap fails when it gets
// there: the encoded bytes of an endless compressed stream grow a thousand
// times slower than what they decode to, so waiting for its end, or capping
// the encoded bytes, lets it run until the request's time is up.
class BackgroundUnpack {
public:
    BackgroundUnpack(ContentDecoder::Coding coding, qint64 cap) : m_state(std::make_shared<State>(coding, cap)) {}
    ~BackgroundUnpack() { m_state->abandoned = true; }
    BackgroundUnpack(const BackgroundUnpack&) = delete;
    BackgroundUnpack& operator=(const BackgroundUnpack&) = delete;

    // Takes encoded bytes on the calling thread; what has gathered goes to a
    // pool thread whenever none is busy with the piece before.
    void add(QByteArrayView raw) {
        m_pending.append(raw);
        if (m_pending.size() >= kPieceBytes && !m_state->busy.load(std::memory_order_acquire)) {
            launch();
        }
    }
    // Throws what a piece unpacked so far failed with (past the cap, corrupt).
    void throwIfFailed() const {
        if (!m_state->busy.load(std::memory_order_acquire) && m_state->error) {
            std::rethrow_exception(m_state->error);
        }
    }
    // The whole body, once every piece and the rest are unpacked.
    QCoro::Task<QByteArray> finish() {
        if (m_launched) {
            co_await m_running;
        }
        throwIfFailed();
        co_await runInWorker([state = m_state, rest = std::exchange(m_pending, {})] {
            state->decoder.feed(rest);
            state->decoder.finish();
        });
        co_return std::move(m_state->body);
    }

private:
    static constexpr qsizetype kPieceBytes = 64 * 1024;
    // Touched by one pool thread at a time, never by the caller while busy.
    struct State {
        State(ContentDecoder::Coding coding, qint64 cap)
            : decoder(coding,
                      [this](QByteArrayView chunk) {
                          if (abandoned) {
                              throw HttpCancelledError();
                          }
                          decoded += chunk.size();
                          if (limit >= 0 && decoded > limit) {
                              throw HttpBodyTooLargeError(limit);
                          }
                          keepBodyBytes(body, chunk, limit);
                      }),
              limit(cap) {}
        ContentDecoder decoder;
        QByteArray body;
        qint64 decoded = 0;
        qint64 limit;
        std::exception_ptr error;
        std::atomic<bool> busy{false};
        std::atomic<bool> abandoned{false};
    };

    void launch() {
        if (m_state->error) {
            m_pending.clear();
            return;
        }
        m_state->busy.store(true, std::memory_order_release);
        m_launched = true;
        m_running = QtConcurrent::run(&workerPool(), [state = m_state, bytes = std::exchange(m_pending, {})] {
            try {
                state->decoder.feed(bytes);
            } catch (...) {
                state->error = std::current_exception();
            }
            state->busy.store(false, std::memory_order_release);
        });
    }

    std::shared_ptr<State> m_state;
    QByteArray m_pending;
    QFuture<void> m_running;
    bool m_launched = false;
};

std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace

struct HttpClient::State : std::enable_shared_from_this<HttpClient::State> {
    struct Idle {
        quint64 id = 0;
        SocketPtr socket;
        std::unique_ptr<ClockTimer> timer;
        std::unique_ptr<QObject> watch;
    };
    struct Origin {
        int open = 0; // in use and idle
        std::list<Idle> idle;
        std::list<AsyncStatePtr<void>> waiters;
    };

    HttpClientOptions options;
    std::map<QString, Origin> origins;
    quint64 nextIdleId = 1;
    QThread* thread = QThread::currentThread();
    // The requests running now, to end at a shut-down.
    std::list<std::weak_ptr<Abort>> running;
    bool shutDown = false;
    // Kept connections dropped from one of their own signals or timers, to
    // destroy on a later turn. They stay here, not in the posted event: an
    // event the loop never ran is destroyed with the application under Qt's
    // post-event lock, where deleting a socket deadlocks.
    std::list<Idle> doomed;
    bool sweepPosted = false;

    ~State() {
        for (auto& [key, origin] : origins) {
            for (auto& idle : origin.idle) {
                idle.watch.reset();
                idle.socket->abort();
            }
        }
    }

    std::optional<HttpProxy> proxyFor(const QUrl& url) const {
        return options.findProxy ? options.findProxy(url) : options.proxy;
    }

    QString poolKey(const QUrl& url) const {
        QString key = originOf(url);
        if (auto proxy = proxyFor(url)) {
            key += QStringLiteral(" via %1:%2").arg(bracketed(proxy->host)).arg(proxy->port);
        }
        return key;
    }

    void wakeOne(Origin& origin) {
        while (!origin.waiters.empty()) {
            auto waiter = origin.waiters.front();
            origin.waiters.pop_front();
            if (waiter->setValue()) {
                return;
            }
        }
    }

    // One connection of the origin is gone for good.
    void closed(const QString& key) {
        auto& origin = origins[key];
        origin.open = std::max(0, origin.open - 1);
        wakeOne(origin);
    }

    // From a signal or timer of the connection itself the drop is finished
    // on a later turn; otherwise at once, so nothing of it stays queued.
    void dropIdle(const QString& key, quint64 id, bool now = false) {
        auto& origin = origins[key];
        for (auto it = origin.idle.begin(); it != origin.idle.end(); ++it) {
            if (it->id == id) {
                Idle doomed = std::move(*it);
                origin.idle.erase(it);
                doomed.watch.reset();
                doomed.socket->abort();
                if (!now) {
                    bury(std::move(doomed));
                }
                closed(key);
                return;
            }
        }
    }

    void bury(Idle idle) {
        this->doomed.push_back(std::move(idle));
        if (!sweepPosted) {
            sweepPosted = true;
            postToOwnLoop([weak = weak_from_this()] {
                if (auto self = weak.lock()) {
                    self->sweepPosted = false;
                    self->doomed.clear();
                }
            });
        }
    }

    // Ends every request and closes every connection now. The sockets whose
    // deletion that leaves to the loop are added to released, when given.
    void endAll(std::vector<QPointer<QTcpSocket>>* released) {
        shutDown = true;
        auto note = [released](const SocketPtr& socket) {
            if (released && socket) {
                released->emplace_back(socket.get());
            }
        };
        for (auto& [key, origin] : origins) {
            while (!origin.idle.empty()) {
                note(origin.idle.front().socket);
                dropIdle(key, origin.idle.front().id, true);
            }
        }
        for (const auto& idle : doomed) {
            note(idle.socket);
        }
        doomed.clear();
        const auto now = running;
        for (const auto& weak : now) {
            if (auto abort = weak.lock()) {
                abort->trigger();
            }
        }
    }

    void putIdle(const QString& key, SocketPtr socket) {
        if (shutDown) {
            socket->abort();
            closed(key);
            return;
        }
        auto& origin = origins[key];
        Idle idle;
        idle.id = nextIdleId++;
        idle.socket = socket;
        std::weak_ptr<State> weak = weak_from_this();
        const quint64 id = idle.id;
        auto drop = [weak, key, id] {
            if (auto self = weak.lock()) {
                self->dropIdle(key, id);
            }
        };
        idle.timer = appClock().after(options.idleTimeout, drop);
        idle.watch = std::make_unique<QObject>();
        // The server closing, or sending anything unasked, ends its use.
        QObject::connect(socket.get(), &QAbstractSocket::disconnected, idle.watch.get(), drop);
        QObject::connect(socket.get(), &QIODevice::readyRead, idle.watch.get(), drop);
        origin.idle.push_back(std::move(idle));
        wakeOne(origin);
    }

    // A kept connection that still looks usable, already counted as in use.
    SocketPtr takeIdle(const QString& key) {
        auto& origin = origins[key];
        while (!origin.idle.empty()) {
            Idle idle = std::move(origin.idle.front());
            origin.idle.pop_front();
            idle.watch.reset();
            idle.timer.reset();
            if (idle.socket->state() == QAbstractSocket::ConnectedState && idle.socket->bytesAvailable() == 0) {
                return idle.socket;
            }
            idle.socket->abort();
            origin.open = std::max(0, origin.open - 1);
        }
        return nullptr;
    }
};

namespace {

using StatePtr = std::shared_ptr<HttpClient::State>;

// A connection in use by one request. Unless handed back as reusable, it is
// closed when the lease ends (also when the request fails).
class Lease {
public:
    Lease(StatePtr state, QString key, SocketPtr socket, bool reused)
        : m_state(std::move(state)), m_key(std::move(key)), m_socket(std::move(socket)), m_reused(reused) {}
    Lease(Lease&& other) noexcept
        : m_state(std::move(other.m_state)), m_key(std::move(other.m_key)), m_socket(std::move(other.m_socket)),
          m_reused(other.m_reused) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease() { end(false); }

    QTcpSocket* socket() const { return m_socket.get(); }
    const SocketPtr& socketPtr() const { return m_socket; }
    bool reused() const { return m_reused; }

    void end(bool reusable) {
        if (!m_state || !m_socket) {
            return;
        }
        if (reusable && m_state->options.idleTimeout.count() > 0) {
            m_state->putIdle(m_key, m_socket);
        } else {
            m_socket->abort();
            m_state->closed(m_key);
        }
        m_socket.reset();
        m_state.reset();
    }

private:
    StatePtr m_state;
    QString m_key;
    SocketPtr m_socket;
    bool m_reused;
};

QByteArray hostHeader(const QUrl& url) {
    QByteArray host = bracketed(url.host(QUrl::FullyEncoded)).toUtf8();
    if (url.port() != -1 && url.port() != (isHttps(url) ? 443 : 80)) {
        host += ':' + QByteArray::number(url.port());
    }
    return host;
}

QByteArray requestTarget(const QUrl& url, bool absolute) {
    if (absolute) {
        return url.toEncoded(QUrl::RemoveUserInfo | QUrl::RemoveFragment);
    }
    QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty()) {
        target = "/";
    }
    if (url.hasQuery()) {
        target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    }
    return target;
}

QByteArray buildRequest(const HttpRequest& request, const HttpClientOptions& options, bool viaPlainProxy) {
    HttpHeaders headers = request.headers;
    headers.remove("Host");
    headers.remove("Content-Length");
    headers.remove("Transfer-Encoding");
    if (request.range) {
        QByteArray value = "bytes=" + QByteArray::number(request.range->start) + '-';
        if (request.range->end) {
            value += QByteArray::number(*request.range->end);
        }
        headers.set("Range", value);
    }
    // A range of an encoded body is a range of the encoded bytes: ask for
    // the plain ones.
    if (headers.contains("Range")) {
        headers.remove("Accept-Encoding");
    } else if (!headers.contains("Accept-Encoding")) {
        headers.add("Accept-Encoding", "gzip, deflate");
    }
    if (!headers.contains("User-Agent") && !options.userAgent.isEmpty()) {
        headers.add("User-Agent", options.userAgent);
    }
    const bool sendsBody =
        !request.body.isEmpty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
    if (sendsBody) {
        headers.add("Content-Length", QByteArray::number(request.body.size()));
    }

    QByteArray out;
    out.reserve(256 + request.body.size());
    out += request.method + ' ' + requestTarget(request.url, viaPlainProxy) + " HTTP/1.1\r\n";
    out += "Host: " + hostHeader(request.url) + "\r\n";
    for (const auto& [name, value] : headers.fields()) {
        checkToken(name, "header name");
        checkToken(value, "header value");
        out += name + ": " + value + "\r\n";
    }
    out += "\r\n";
    out += request.body;
    return out;
}

// Reads a proxy's answer to CONNECT and leaves the socket at the tunnel.
QCoro::Task<> openTunnel(SocketPtr socket, QUrl url, qint64 deadline, AbortPtr abort) {
    const QByteArray authority =
        bracketed(url.host(QUrl::FullyEncoded)).toUtf8() + ':' + QByteArray::number(portOf(url));
    socket->write("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
    HttpResponseParser parser([](QByteArrayView) {}, true);
    while (!parser.isComplete()) {
        const Readiness ready = co_await waitReadable(socket.get(), remainingUntil(deadline), abort);
        if (ready == Readiness::timedOut) {
            throw HttpTimeoutError(QStringLiteral("Connection timed out"));
        }
        if (socket->bytesAvailable() == 0) {
            parser.feedEof();
            break;
        }
        const QByteArray chunk = socket->read(16 * 1024);
        if (parser.feed(chunk) < chunk.size()) {
            throw HttpProtocolError(QStringLiteral("Proxy sent data before the tunnel was used"));
        }
    }
    const int status = parser.head().status;
    if (status < 200 || status > 299) {
        throw HttpProtocolError(
            QStringLiteral("Proxy refused the tunnel to %1 (HTTP %2)").arg(QString::fromUtf8(authority)).arg(status));
    }
}

QCoro::Task<SocketPtr> openConnection(StatePtr state, QUrl url, qint64 deadline, AbortPtr abort) {
    const HttpClientOptions& options = state->options;
    const auto proxy = state->proxyFor(url);
    const bool secure = isHttps(url);
    ConnectionTask task;
    if (options.connectionFactory) {
        task = options.connectionFactory(url, proxy ? std::optional<QString>(proxy->host) : std::nullopt,
                                         proxy ? std::optional<int>(proxy->port) : std::nullopt);
    } else if (proxy) {
        task = connectByName(proxy->host, proxy->port, false, options.tls);
    } else {
        task = connectByName(url.host(), static_cast<quint16>(portOf(url)), secure, options.tls);
    }
    SocketPtr socket = co_await awaitConnection(task, deadline, abort);
    if (proxy && secure) {
        try {
            co_await openTunnel(socket, url, deadline, abort);
        } catch (...) {
            socket->abort();
            throw;
        }
        socket = co_await awaitConnection(startTls(socket, url.host(), options.tls), deadline, abort);
    }
    if (secure) {
        auto* ssl = qobject_cast<QSslSocket*>(socket.get());
        if (!ssl || !ssl->isEncrypted()) {
            socket->abort();
            throw SocketError(QStringLiteral("The connection for an https request is not encrypted"));
        }
    }
    co_return socket;
}

QCoro::Task<Lease> acquire(StatePtr state, QUrl url, Millis connectTimeout, AbortPtr abort) {
    const QString key = state->poolKey(url);
    // Waiting for a free connection counts against the connect limit.
    const qint64 deadline = appClock().elapsedMs() + connectTimeout.count();
    for (;;) {
        abort->throwIfEnded();
        if (SocketPtr socket = state->takeIdle(key)) {
            co_return Lease(state, key, socket, true);
        }
        auto& origin = state->origins[key];
        if (origin.open < std::max(1, state->options.maxConnectionsPerHost)) {
            ++origin.open;
            break;
        }
        if (remainingUntil(deadline).count() <= 0) {
            throw HttpTimeoutError(QStringLiteral("Connection timed out"));
        }
        auto waiter = makeAsyncState<void>();
        origin.waiters.push_back(waiter);
        auto timer = appClock().after(remainingUntil(deadline), [waiter] {
            waiter->setError(std::make_exception_ptr(HttpTimeoutError(QStringLiteral("Connection timed out"))));
        });
        WakeScope scope(abort, [waiter](std::exception_ptr why) { waiter->setError(why); });
        co_await awaitState(waiter);
    }
    try {
        SocketPtr socket = co_await openConnection(state, url, deadline, abort);
        co_return Lease(state, key, socket, false);
    } catch (...) {
        state->closed(key);
        throw;
    }
}

struct ExchangeOutcome {
    HttpResponse response;
    bool redirect = false;
};

// One request and its response on one connection.
QCoro::Task<ExchangeOutcome> exchange(StatePtr state, Lease* lease, const HttpRequest* request, bool mayRedirect,
                                      bool* gotBytes, AbortPtr abort) {
    const HttpClientOptions& options = state->options;
    const bool viaPlainProxy = state->proxyFor(request->url).has_value() && !isHttps(request->url);
    QTcpSocket* socket = lease->socket();
    if (socket->readBufferSize() == 0) {
        socket->setReadBufferSize(kSocketBufferBytes);
    }

    ExchangeOutcome out;
    HttpResponse& response = out.response;
    std::unique_ptr<ContentDecoder> decoder;
    // A kept body that is encoded: a small one is gathered and unpacked at
    // its end, a larger one unpacked by pool threads as it comes.
    std::optional<ContentDecoder::Coding> keptCoding;
    QByteArray encoded;
    qint64 encodedBytes = 0;
    std::unique_ptr<BackgroundUnpack> unpack;
    qint64 decodedBytes = 0;
    qint64 discarded = 0;
    bool discardOverflow = false;
    qint64 announcedLength = -1;

    // A body handed to onBody is not kept: only its own cap applies to it.
    const qint64 maxBody = request->maxBodyBytes.value_or(request->onBody ? -1 : options.maxBodyBytes);
    auto deliver = [&](QByteArrayView chunk) {
        decodedBytes += chunk.size();
        if (maxBody >= 0 && decodedBytes > maxBody) {
            throw HttpBodyTooLargeError(maxBody);
        }
        if (request->onBody) {
            request->onBody(chunk);
        } else {
            keepBodyBytes(response.body, chunk, maxBody);
        }
    };
    HttpResponseParser parser(
        [&](QByteArrayView raw) {
            if (out.redirect) {
                discarded += raw.size();
                if (discarded > kMaxDiscardedBody) {
                    discardOverflow = true;
                }
                return;
            }
            if (keptCoding) {
                // Encoded bytes never outnumber their decoded form by more than
                // the coding's framing, so the cap bounds them too.
                encodedBytes += raw.size();
                if (maxBody >= 0 && encodedBytes > maxBody + maxBody / 64 + 1024) {
                    throw HttpBodyTooLargeError(maxBody);
                }
                if (unpack) {
                    unpack->add(raw);
                    return;
                }
                keepBodyBytes(encoded, raw, -1);
                if (encoded.size() > kUnpackInPlaceBytes) {
                    unpack = std::make_unique<BackgroundUnpack>(*keptCoding, maxBody);
                    unpack->add(std::exchange(encoded, {}));
                }
                return;
            }
            decoder->feed(raw);
        },
        request->method == "HEAD");
    parser.setHeadSink([&](const HttpResponseParser::Head& head) {
        response.status = head.status;
        response.reason = head.reason;
        response.headers = head.headers;
        response.url = request->url;
        out.redirect = mayRedirect && isRedirectStatus(head.status) && head.headers.contains("Location");
        if (out.redirect) {
            return;
        }
        const QByteArray encoding = head.headers.valueOr("Content-Encoding");
        const auto coding = ContentDecoder::codingOf(encoding).value_or(ContentDecoder::Coding::identity);
        if (!request->onBody && coding != ContentDecoder::Coding::identity) {
            keptCoding = coding;
        } else {
            decoder = std::make_unique<ContentDecoder>(coding, deliver);
        }
        if (!request->onBody) {
            bool ok = false;
            const qint64 length = head.headers.valueOr("Content-Length").toLongLong(&ok);
            announcedLength = ok ? length : -1;
            const qint64 cap = maxBody >= 0 ? maxBody : qint64(1) << 30;
            // An encoded body is gathered here only while it is small.
            if (ok && length > 0 && keptCoding) {
                encoded.reserve(std::min<qint64>(length, kUnpackInPlaceBytes + 1));
            } else if (ok && length > 0 && length <= std::min<qint64>(cap, qint64(1) << 30)) {
                response.body.reserve(length);
            }
        }
        if (request->onHead) {
            request->onHead(response);
        }
    });

    socket->write(buildRequest(*request, options, viaPlainProxy));
    const qint64 headDeadline = appClock().elapsedMs() + request->headTimeout.value_or(options.headTimeout).count();
    const Millis bodyTimeout = request->bodyTimeout.value_or(options.bodyTimeout);
    bool extra = false;
    QElapsedTimer working;
    working.start();
    while (!parser.isComplete() && !discardOverflow) {
        if (working.nsecsElapsed() > kBodyWorkSliceNs) {
            co_await LaterTurn{};
            abort->throwIfEnded();
            working.restart();
        }
        if (socket->bytesAvailable() == 0) {
            const bool inHead = !parser.headComplete();
            const Readiness ready =
                co_await waitReadable(socket, inHead ? remainingUntil(headDeadline) : bodyTimeout, abort);
            working.restart();
            if (ready == Readiness::timedOut) {
                throw HttpTimeoutError(inHead ? QStringLiteral("Response head timed out")
                                              : QStringLiteral("Response body timed out"));
            }
            if (socket->bytesAvailable() == 0) {
                parser.feedEof();
                break;
            }
        }
        abort->throwIfEnded();
        const QByteArray chunk = socket->read(kBodyReadChunk);
        *gotBytes = true;
        if (parser.feed(chunk) < chunk.size()) {
            extra = true;
        }
        if (unpack) {
            unpack->throwIfFailed();
        }
        const qint64 kept = keptCoding ? encoded.size() : response.body.size();
        if (!request->onBody && !out.redirect && parser.headComplete() && !parser.isComplete() &&
            std::max(kept, announcedLength) >= kOffLoopBodyBytes && OffLoopBodyRead::canLend(socket)) {
            // Until the read ends, the parser and the body are the reading thread's.
            auto read = OffLoopBodyRead::start(
                socket,
                {.feed =
                     [&parser, &unpack](QByteArrayView bytes) {
                         const qsizetype used = parser.feed(bytes);
                         // An encoded body past the cap fails as it is unpacked.
                         if (unpack) {
                             unpack->throwIfFailed();
                         }
                         return used;
                     },
                 .feedEof = [&parser] { parser.feedEof(); },
                 .complete = [&parser] { return parser.isComplete(); }},
                bodyTimeout);
            OffLoopBodyRead::Outcome ended;
            {
                WakeScope scope(abort, [read](std::exception_ptr) { read->cancel(); });
                ended = co_await awaitState(read->done());
            }
            abort->throwIfEnded();
            if (ended.error) {
                std::rethrow_exception(ended.error);
            }
            if (ended.timedOut) {
                throw HttpTimeoutError(QStringLiteral("Response body timed out"));
            }
            extra = extra || ended.extra;
            break;
        }
    }
    if (decoder) {
        decoder->finish();
    }
    const bool reusable = parser.isComplete() && parser.keepAlive() && !extra && !discardOverflow &&
                          socket->bytesAvailable() == 0 && socket->state() == QAbstractSocket::ConnectedState;
    lease->end(reusable);
    if (keptCoding && !out.redirect) {
        if (!unpack) {
            response.body = unpackBody(*keptCoding, encoded, maxBody);
        } else {
            response.body = co_await unpack->finish();
            abort->throwIfEnded();
        }
    }
    co_return out;
}

QCoro::Task<ExchangeOutcome> exchangeWithRetry(StatePtr state, const HttpRequest* request, bool mayRedirect,
                                               AbortPtr abort) {
    const Millis connectTimeout = request->connectTimeout.value_or(state->options.connectTimeout);
    for (int attempt = 0;; ++attempt) {
        Lease lease = co_await acquire(state, request->url, connectTimeout, abort);
        bool gotBytes = false;
        bool retry = false;
        try {
            co_return co_await exchange(state, &lease, request, mayRedirect, &gotBytes, abort);
        } catch (const HttpTimeoutError&) {
            throw; // waiting again on a fresh connection would double the wait
        } catch (const SocketError&) {
            // A kept connection the server had already closed (right after a
            // redirect, say: its close may come after the next request went
            // out, and a TLS socket can still look connected when its close
            // arrives): try once more on a fresh one when nothing came back
            // and repeating is harmless.
            retry = attempt == 0 && lease.reused() && !gotBytes && isIdempotent(request->method);
            if (!retry) {
                throw;
            }
        }
    }
}

QCoro::Task<HttpResponse> sendOn(StatePtr state, HttpRequest request) {
    checkToken(request.method, "method");
    const QString scheme = request.url.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || request.url.host().isEmpty()) {
        throw std::invalid_argument("HTTP request needs an http or https URL with a host");
    }
    request.method = request.method.toUpper();
    auto abort = std::make_shared<Abort>();
    if (state->shutDown) {
        throw HttpCancelledError();
    }
    state->running.push_back(abort);
    struct Running {
        StatePtr state;
        std::list<std::weak_ptr<Abort>>::iterator entry;
        ~Running() { state->running.erase(entry); }
    } running{state, std::prev(state->running.end())};
    std::optional<CancelRegistration> registration;
    if (request.cancel) {
        registration.emplace(*request.cancel, [abort] { abort->trigger(); });
    }
    std::unique_ptr<ClockTimer> overall;
    if (const Millis limit = request.overallTimeout.value_or(state->options.overallTimeout); limit.count() > 0) {
        overall = appClock().after(limit, [abort] {
            abort->trigger(std::make_exception_ptr(HttpTimeoutError(QStringLiteral("Request timed out"))));
        });
    }
    int redirects = 0;
    for (;;) {
        const bool mayRedirect = request.followRedirects;
        ExchangeOutcome outcome = co_await exchangeWithRetry(state, &request, mayRedirect, abort);
        outcome.response.redirects = redirects;
        if (!outcome.redirect) {
            co_return std::move(outcome.response);
        }
        if (redirects >= request.maxRedirects) {
            throw HttpProtocolError(QStringLiteral("Too many redirects (limit %1)").arg(request.maxRedirects));
        }
        const QUrl next =
            request.url.resolved(QUrl::fromEncoded(outcome.response.headers.valueOr("Location").trimmed()));
        const QString nextScheme = next.scheme().toLower();
        if ((nextScheme != QLatin1String("http") && nextScheme != QLatin1String("https")) || next.host().isEmpty()) {
            throw SocketError(QStringLiteral("Redirect to an unsupported location"));
        }
        if (isHttps(request.url) && !isHttps(next)) {
            throw SocketError(QStringLiteral("Redirect from https to http refused"));
        }
        if (originOf(next) != originOf(request.url)) {
            // Credentials of one origin are not handed to another.
            request.headers.remove("Authorization");
            request.headers.remove("Proxy-Authorization");
            request.headers.remove("Cookie");
        }
        const int status = outcome.response.status;
        if (status == 303 || ((status == 301 || status == 302) && request.method == "POST")) {
            if (request.method != "HEAD") {
                request.method = "GET";
            }
            request.body.clear();
            request.headers.remove("Content-Type");
        }
        request.url = next;
        ++redirects;
    }
}

} // namespace

namespace {

std::vector<std::weak_ptr<HttpClient::State>>& registry() {
    static std::vector<std::weak_ptr<HttpClient::State>> states;
    return states;
}
bool g_endRoutineAdded = false;

std::vector<std::shared_ptr<HttpClient::State>> statesOfThisThread() {
    std::vector<std::shared_ptr<HttpClient::State>> mine;
    std::lock_guard lock(registryMutex());
    for (const auto& weak : registry()) {
        if (auto state = weak.lock(); state && state->thread == QThread::currentThread()) {
            mine.push_back(std::move(state));
        }
    }
    return mine;
}

// Called as the application object goes, also when the program never shut
// its clients down: their connections are closed and deleted now, as no loop
// turn is left to delete them on.
void endClientsWithTheApplication() {
    {
        std::lock_guard lock(registryMutex());
        g_endRoutineAdded = false;
    }
    std::vector<QPointer<QTcpSocket>> released;
    for (const auto& state : statesOfThisThread()) {
        state->endAll(&released);
    }
    for (const auto& socket : released) {
        if (socket) {
            QCoreApplication::sendPostedEvents(socket, QEvent::DeferredDelete);
        }
    }
}

} // namespace

HttpClient::HttpClient(HttpClientOptions options) : m_state(std::make_shared<State>()) {
    m_state->options = std::move(options);
    std::lock_guard lock(registryMutex());
    auto& states = registry();
    std::erase_if(states, [](const std::weak_ptr<State>& s) { return s.expired(); });
    states.push_back(m_state);
    if (!g_endRoutineAdded && QCoreApplication::instance()) {
        qAddPostRoutine(endClientsWithTheApplication);
        g_endRoutineAdded = true;
    }
}

void shutDownHttpClients() {
    for (const auto& state : statesOfThisThread()) {
        state->endAll(nullptr);
    }
    // The ended requests resume, give their connections back and drop them.
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request) {
    return sendOn(m_state, std::move(request));
}

QCoro::Task<HttpResponse> HttpClient::get(QUrl url, HttpHeaders headers) {
    HttpRequest request;
    request.url = std::move(url);
    request.headers = std::move(headers);
    return send(std::move(request));
}

const HttpClientOptions& HttpClient::options() const {
    return m_state->options;
}

bool HttpClient::hasConnectionFactory() const {
    return static_cast<bool>(m_state->options.connectionFactory);
}

void HttpClient::setConnectionFactory(ConnectionFactory factory) {
    m_state->options.connectionFactory = std::move(factory);
}

void HttpClient::setProxy(std::optional<HttpProxy> proxy) {
    m_state->options.proxy = std::move(proxy);
}

void HttpClient::setFindProxy(std::function<std::optional<HttpProxy>(const QUrl&)> findProxy) {
    m_state->options.findProxy = std::move(findProxy);
}

void HttpClient::setUserAgent(QByteArray userAgent) {
    m_state->options.userAgent = std::move(userAgent);
}

void HttpClient::setIdleTimeout(Millis timeout) {
    m_state->options.idleTimeout = timeout;
}

void HttpClient::setMaxConnectionsPerHost(int count) {
    m_state->options.maxConnectionsPerHost = count;
}

int HttpClient::idleConnectionCount() const {
    int count = 0;
    for (const auto& [key, origin] : m_state->origins) {
        count += int(origin.idle.size());
    }
    return count;
}

int HttpClient::openConnectionCount() const {
    int count = 0;
    for (const auto& [key, origin] : m_state->origins) {
        count += origin.open;
    }
    return count;
}

void HttpClient::closeIdleConnections() {
    for (auto& [key, origin] : m_state->origins) {
        while (!origin.idle.empty()) {
            m_state->dropIdle(key, origin.idle.front().id, true);
        }
    }
}

} // namespace kvio
