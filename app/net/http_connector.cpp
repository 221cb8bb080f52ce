/*
 * Opens a TCP or TLS connection by racing the addresses of a host, and picks how a URL is reached:
 * through a proxy, by its resolved addresses or by name. An address race lives in one shared state
 * that its timer, its running attempts and the returned task's cancel all work on, and the first
 * socket to arrive ends it. TLS starts only once a socket has won. URL connections pass the origin
 * guard, when there is one, before anything is dialled, and run as cancellable steps.
 */
#include "net/http_connector.h"

#include "core/detached.h"
#include "net/resolve_types.h"

namespace kvio {

namespace {

// State of one race. failed never exceeds started, and started never exceeds the number of ordered
// addresses. The race is over once it is cancelled or result is set, and from then on no further
// attempt may start.
struct Staggered {
    QList<QHostAddress> ordered;
    quint16 port = 0;
    Dialer dialer;
    int started = 0;
    int failed = 0;
    bool cancelled = false;
    std::unique_ptr<ClockTimer> timer;
    std::exception_ptr lastError;
    // Ended attempts stay listed too, so the winner and cancel may call cancel on a task that has
    // already failed.
    QList<ConnectionTask> attempts;
    AsyncStatePtr<SocketPtr> result = makeAsyncState<SocketPtr>();

    bool over() const { return cancelled || result->isDone(); }
};
using StaggeredPtr = std::shared_ptr<Staggered>;

void startNextAttempt(const StaggeredPtr& st);

// Moves the race on after a failure. With three addresses, two started and one failed, nothing
// happens, as the timer is still running; a second failure makes failed equal started and the
// third address is tried at once; the third failure ends the race with the last error.
void countFailure(const StaggeredPtr& st, std::exception_ptr error) {
    st->lastError = std::move(error);
    ++st->failed;
    if (st->over()) {
        return;
    }
    if (st->failed == st->ordered.size()) {
        st->timer->stop();
        st->result->setError(st->lastError);
    } else if (st->failed == st->started) {
        // Nothing in flight: no reason to wait for the timer.
        startNextAttempt(st);
    }
}

QCoro::Task<> runAttempt(StaggeredPtr st, QHostAddress address) {
    ConnectionTask task;
    try {
        task = st->dialer(address, st->port);
    } catch (...) {
        // A dialer that throws at once counts as a failed address, so the others still get their
        // turn.
        countFailure(st, std::current_exception());
        co_return;
    }
    if (st->over()) {
        task.cancel();
        co_return;
    }
    st->attempts.append(task);
    auto timedOut = std::make_shared<bool>(false);
    // Gives each address its own limit, so one that never answers still ends up counted as failed.
    // The flag tells this ending from a cancellation, since both put the same error into the
    // result.
    auto limit = appClock().after(kAttemptTimeout, [task, timedOut] {
        *timedOut = true;
        task.cancel();
        task.result->setError(cancelledConnectionError());
    });
    SocketPtr socket;
    std::exception_ptr error;
    try {
        socket = co_await awaitState(task.result);
    } catch (...) {
        error = std::current_exception();
    }
    limit.reset();
    if (error) {
        task.cancel();
        if (*timedOut) {
            error = std::make_exception_ptr(
                SocketError(QStringLiteral("Connection timed out (%1 port %2)").arg(address.toString()).arg(st->port)));
        }
        countFailure(st, error);
        co_return;
    }
    if (st->over()) {
        // A late winner: nobody wants it.
        socket->abort();
        co_return;
    }
    st->timer->stop();
    // Set before the losers are cancelled: their failures then find the race over and start no new
    // attempts. The list is emptied first, so the loop runs on a list that nobody else changes.
    st->result->setValue(socket);
    const auto others = std::exchange(st->attempts, {});
    for (const auto& other : others) {
        if (other.result != task.result) {
            other.cancel();
            // Ends the attempt even when the dialer's cancel leaves it open.
            other.result->setError(cancelledConnectionError());
        }
    }
}

// Called for the first address, by the timer, and when nothing is left in flight. Stopping the
// timer first makes the next interval count from this start.
void startNextAttempt(const StaggeredPtr& st) {
    st->timer->stop();
    if (st->over() || st->started >= st->ordered.size()) {
        return;
    }
    const QHostAddress address = st->ordered.at(st->started);
    ++st->started;
    startDetached(runAttempt(st, address));
    // The attempt may fail before startDetached returns, and countFailure then starts the next
    // address from inside this call. An active timer here was set by that inner call and is left
    // alone.
    if (st->started < st->ordered.size() && !st->over() && !st->timer->isActive()) {
        st->timer->start(kStaggerInterval);
    }
}

bool isAddressLiteral(const QString& host) {
    return !QHostAddress(host).isNull();
}

[[noreturn]] void refuseOrigin() {
    throw SocketError(kOriginRefusedText);
}

QCoro::Task<SocketPtr> dialResolved(std::shared_ptr<ConnectionSteps> steps, QList<QHostAddress> addresses, quint16 port,
                                    bool secure, QString serverName, std::optional<TlsContext> context) {
    if (secure) {
        co_return co_await steps->step(connectStaggeredSecure(addresses, port, serverName, std::move(context)));
    }
    co_return co_await steps->step(connectStaggered(addresses, port));
}

// Only the plain connections race. A failed TLS handshake fails the whole connection and is not
// retried on another address.
QCoro::Task<SocketPtr> secureSteps(std::shared_ptr<ConnectionSteps> steps, QList<QHostAddress> addresses, quint16 port,
                                   QString serverName, std::optional<TlsContext> context, Dialer dialer) {
    SocketPtr plain = co_await steps->step(connectStaggered(addresses, port, std::move(dialer)));
    co_return co_await steps->step(startTls(plain, serverName, context.value_or(TlsContext{})));
}

QCoro::Task<SocketPtr> viaNetworkCore(std::shared_ptr<ConnectionSteps> steps, NetworkCoreApi* core,
                                      OriginGuardApi* guard, std::optional<TlsContext> context, QUrl url,
                                      std::optional<QString> proxyHost, std::optional<int> proxyPort) {
    const bool https = isHttps(url);
    const QString urlHost = url.host(QUrl::FullyEncoded);
    const int urlPort = url.port(https ? 443 : 80);
    const bool proxied = proxyHost.has_value();
    const QString dialHost = proxied ? *proxyHost : urlHost;
    // A proxy given without a port is dialled on the URL's port, such as 443 for an https URL.
    const auto dialPort = static_cast<quint16>(proxied ? proxyPort.value_or(urlPort) : urlPort);
    // Through a proxy the client sets up the tunnel and its TLS itself.
    const bool secure = https && !proxied;
    const QString origin = QStringLiteral("%1://%2:%3")
                               .arg(url.scheme().toLower(),
                                    urlHost.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(urlHost) : urlHost)
                               .arg(urlPort);
    const bool guarded = guard && guard->isGuardedUrl(url);

    // The proxy is what gets dialled here, so there are no addresses of the origin to judge and
    // the guard is asked about the origin alone. When allowed, control goes on to dialling the
    // proxy below.
    if (guarded && proxied) {
        const OriginVerdict verdict = co_await guard->checkOrigin(origin, QStringLiteral("connect"));
        // The wait above is not run through steps->step, so a cancellation during it is picked up
        // here.
        steps->throwIfCancelled();
        if (verdict != OriginVerdict::allowed) {
            refuseOrigin();
        }
    } else if (guarded) {
        if (guard->isOriginRefused(origin)) {
            refuseOrigin();
        }
        QList<QHostAddress> addresses;
        if (isAddressLiteral(urlHost)) {
            addresses = {QHostAddress(urlHost)};
        } else {
            // Whatever the DNS mode: the guard judges the addresses we dial.
            const ResolveResult resolved = co_await core->resolveHost(urlHost, false);
            steps->throwIfCancelled();
            addresses = resolved.addresses;
        }
        if (guard->verdictForConnect(origin, addresses) != OriginVerdict::allowed) {
            refuseOrigin();
        }
        // Dials the very addresses that were judged; a second lookup could return others.
        co_return co_await dialResolved(steps, addresses, dialPort, secure, urlHost, std::move(context));
    }

    // A literal address needs no lookup, so it goes to connectByName in every mode.
    if (core->currentMode() != DnsMode::system && !isAddressLiteral(dialHost)) {
        const ResolveResult resolved = co_await core->resolveHost(dialHost, false);
        steps->throwIfCancelled();
        co_return co_await dialResolved(steps, resolved.addresses, dialPort, secure, dialHost, std::move(context));
    }
    co_return co_await steps->step(connectByName(dialHost, dialPort, secure, context.value_or(TlsContext{})));
}

} // namespace

// Alternates the families, IPv4 first, keeping the order within each: v6a, v6b, v4a becomes v4a,
// v6a, v6b. Addresses of any other protocol are dropped, so the outcome can be empty even when the
// input is not.
QList<QHostAddress> interleaveAddresses(const QList<QHostAddress>& addresses) {
    QList<QHostAddress> v4;
    QList<QHostAddress> v6;
    for (const auto& address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            v4.append(address);
        } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
            v6.append(address);
        }
    }
    QList<QHostAddress> out;
    for (qsizetype i = 0; i < std::max(v4.size(), v6.size()); ++i) {
        if (i < v4.size()) {
            out.append(v4.at(i));
        }
        if (i < v6.size()) {
            out.append(v6.at(i));
        }
    }
    return out;
}

ConnectionTask connectStaggered(const QList<QHostAddress>& addresses, quint16 port, Dialer dialer) {
    auto st = std::make_shared<Staggered>();
    st->ordered = interleaveAddresses(addresses);
    // With no address there would be no attempt to fail, and the result would stay open for ever.
    if (st->ordered.isEmpty()) {
        return ConnectionTask::failed(std::make_exception_ptr(SocketError(kNoAddressText)));
    }
    st->port = port;
    st->dialer = dialer ? std::move(dialer) : Dialer(connectTcp);
    st->timer = appClock().createTimer();
    st->timer->setSingleShot(true);
    // The state owns the timer, so a strong pointer in its callback would keep both alive for
    // ever.
    std::weak_ptr<Staggered> weak = st;
    st->timer->setCallback([weak] {
        if (auto locked = weak.lock()) {
            startNextAttempt(locked);
        }
    });
    startNextAttempt(st);
    return ConnectionTask{st->result, [st] {
                              if (st->over()) {
                                  return;
                              }
                              // Set before the attempts are ended, so that their failures do not
                              // start the next address.
                              st->cancelled = true;
                              st->timer->stop();
                              // Late sockets are dropped with the attempts.
                              const auto attempts = std::exchange(st->attempts, {});
                              for (const auto& attempt : attempts) {
                                  attempt.cancel();
                                  attempt.result->setError(cancelledConnectionError());
                              }
                              st->result->setError(cancelledConnectionError());
                          }};
}

ConnectionTask connectStaggeredSecure(const QList<QHostAddress>& addresses, quint16 port, const QString& serverName,
                                      std::optional<TlsContext> context, Dialer dialer) {
    return runConnectionSteps([=](std::shared_ptr<ConnectionSteps> steps) {
        return secureSteps(std::move(steps), addresses, port, serverName, context, dialer);
    });
}

// core and guard are kept as plain pointers and must outlive the connection. guard may be null,
// which skips the origin checks; core may not.
ConnectionTask connectViaNetworkCore(NetworkCoreApi* core, OriginGuardApi* guard, std::optional<TlsContext> context,
                                     const QUrl& url, std::optional<QString> proxyHost, std::optional<int> proxyPort) {
    return runConnectionSteps([=](std::shared_ptr<ConnectionSteps> steps) {
        return viaNetworkCore(std::move(steps), core, guard, context, url, proxyHost, proxyPort);
    });
}

bool isHttps(const QUrl& url) {
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

} // namespace kvio
