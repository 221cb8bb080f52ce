/*
 * Resolves host names and supplies the media proxy's address, either through a worker thread or,
 * when that worker does not become ready, with a resolver and proxy owned by this object.
 * startNetworkCore waits for the worker's ready message, which carries the port that send posts
 * to; answers return through onWorkerMessage, which finds the waiting coroutine in m_pending by
 * its id. m_resolver is set in fallback mode alone, so its presence decides which way a lookup
 * goes. Policy and guard hosts are also kept here, for a worker or proxy that starts after they
 * were set. Call shutDown while the application object still exists.
 */
#include "net/network_core.h"

#include "core/redactor.h"
#include "net/origin_guard.h"

#include <QDeadlineTimer>
#include <QUrl>

#include <utility>

namespace kvio {

namespace {

// Has the shape of the worker's own error reply, so resolveHost turns a timeout or a shutdown into
// HostLookupError by the same path. The invalid resolver value becomes an absent resolver there.
QVariantMap unavailableReply(const QString& host) {
    return {{QStringLiteral("err"), QVariantMap{{QStringLiteral("kind"), QStringLiteral("resolver_unavailable")},
                                                {QStringLiteral("host"), host},
                                                {QStringLiteral("resolver"), QVariant()}}}};
}

} // namespace

NetworkCore::NetworkCore(NetworkCoreOptions options, QObject* parent) : QObject(parent), m_options(std::move(options)) {
    // Runs after the options were moved into the member, so the factory is read from m_options.
    // The lambda holds its own copy and does not point back into this object.
    if (!m_options.makeWorker) {
        m_options.makeWorker = [factory = m_options.makeResolver] { return new NetworkWorker(factory); };
    }
}

NetworkCore::~NetworkCore() {
    shutDown();
    // Qt aborts the program when a running QThread is destroyed, so the threads are deleted after
    // shutDown has waited for them.
    for (QThread* thread : std::as_const(m_threads)) {
        delete thread;
    }
}

// Blocks the calling thread until the worker threads have ended, then releases every coroutine
// that still waits on this object. The flag is set first, so a workerRequest made from then on is
// answered at once and does not enter m_pending.
void NetworkCore::shutDown() {
    if (m_shutDown) {
        return;
    }
    m_shutDown = true;
    stopWorker();
    for (QThread* thread : std::as_const(m_threads)) {
        // A worker that does not end its loop in time is made to.
        if (!thread->wait(QDeadlineTimer(5000))) {
            thread->quit();
            thread->wait();
        }
    }
    // The proxy was built on a raw pointer to the resolver, so it has to go first.
    m_proxy.reset();
    m_resolver.reset();
    // The table is emptied before the waiters are answered: a resumed coroutine may use m_pending
    // without disturbing this loop. The empty host does not matter, because resolveHost puts its
    // own host argument into the error.
    const auto pending = std::exchange(m_pending, {});
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        it.value()->setValue(unavailableReply(QString()));
    }
    if (m_readyWaiter) {
        m_readyWaiter->setValue(false);
    }
}

// The first call does the start. A later call waits for it to end and its policy argument is not
// used; updatePolicy is the way to change the policy.
QCoro::Task<> NetworkCore::startNetworkCore(ResolverPolicy policy) {
    if (m_startSignal) {
        co_await awaitState(m_startSignal);
        co_return;
    }
    // This object can be destroyed while the coroutine waits, so self is tested before any member
    // is touched again.
    QPointer self(this);
    m_policy = policy;
    m_startSignal = makeAsyncState<bool>();
    auto ready = makeAsyncState<bool>();
    m_readyWaiter = ready;
    // Declared outside the try block so that the timer object lasts through the wait below.
    std::unique_ptr<ClockTimer> limit;
    try {
        startWorker();
        limit = appClock().after(kReadyLimit, [ready] { ready->setValue(false); });
    } catch (...) {
        // A worker that cannot be made leads to the fallback at once, without waiting out the 5 s
        // limit.
        ready->setValue(false);
    }
    const bool workerReady = co_await awaitState(ready);
    if (!self) {
        co_return;
    }
    m_readyWaiter.reset();
    // Shut down during the wait: no fallback is started, but calls waiting for the start are
    // released, and workerRequest then answers them as unavailable.
    if (m_shutDown) {
        m_startSignal->setValue(true);
        co_return;
    }
    if (workerReady && m_workerPort) {
        send({{QStringLiteral("op"), QStringLiteral("policy")}, {QStringLiteral("p"), policyToMap(policy)}});
    } else {
        stopWorker();
        runFallback();
    }
    // Set last, so that a resolveHost waiting for the start finds either the worker port or the
    // fallback resolver in place.
    m_startSignal->setValue(true);
}

void NetworkCore::startWorker() {
    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("kvio-net"));
    // Listed before makeWorker is called: if that throws, the thread is still owned and gets
    // deleted. m_threads keeps stopped threads too, while m_thread is just the current one.
    m_threads.append(thread);
    m_thread = thread;
    NetworkWorkerPort* worker = m_options.makeWorker();
    worker->moveToThread(thread);
    m_worker = worker;
    // The worker emits on its own thread; the queued connection brings the message over to this
    // object's thread, so the members need no lock.
    connect(worker, &NetworkWorkerPort::message, this, &NetworkCore::onWorkerMessage, Qt::QueuedConnection);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    thread->start();
    QMetaObject::invokeMethod(worker, &NetworkWorkerPort::start, Qt::QueuedConnection);
}

// Cutting the connection comes first, so that a ready emitted after the fallback began cannot
// install a port. The thread stays in m_threads for shutDown to join.
void NetworkCore::stopWorker() {
    if (m_worker) {
        disconnect(m_worker, nullptr, this, nullptr);
    }
    if (m_worker) {
        // The worker ends its work on its own thread and then its loop; not
        // waited for here, the destructor joins it.
        QMetaObject::invokeMethod(m_worker, &NetworkWorkerPort::shutDown, Qt::QueuedConnection);
    } else if (m_thread) {
        // There is no worker to end the loop, as after a throwing makeWorker, so the thread is
        // told directly.
        m_thread->quit();
    }
    m_thread = nullptr;
    m_worker = nullptr;
    m_workerPort = nullptr;
}

// Policy and guard hosts are handed over from the stored copies by direct calls, and the log
// signals lead to the same two functions that worker events reach, so readers of the logs see no
// difference between the modes.
void NetworkCore::runFallback() {
    m_resolver = m_options.makeResolver();
    m_resolver->setPolicy(m_policy);
    connect(m_resolver.get(), &DohResolver::logEntryAdded, this, &NetworkCore::addResolveLog);
    m_proxy = std::make_unique<MediaProxy>(m_resolver.get());
    m_proxy->setGuardHosts(m_guardHosts);
    connect(m_proxy.get(), &MediaProxy::connectionLogged, this, &NetworkCore::addConnectionLog);
    try {
        m_proxy->startListening();
        m_proxyUrl = m_proxy->proxyUrl();
    } catch (...) {
        // As in worker mode: the start completes, with no proxy.
        m_proxyUrl.reset();
    }
}

// Without a port the message is dropped, not queued. The slot is called by name because the port
// is known merely as a QObject.
void NetworkCore::send(const QVariantMap& message) {
    if (m_workerPort) {
        QMetaObject::invokeMethod(m_workerPort, "post", Qt::QueuedConnection, Q_ARG(QVariantMap, message));
    }
}

void NetworkCore::onWorkerMessage(const QVariantMap& message) {
    const QString op = message.value(QStringLiteral("op")).toString();
    if (op == QLatin1String("ready")) {
        m_workerPort = message.value(QStringLiteral("tx")).value<QObject*>();
        const QVariant proxy = message.value(QStringLiteral("proxy"));
        // The worker sends an invalid value when its proxy could not listen; anything but a text
        // means no address.
        m_proxyUrl = proxy.typeId() == QMetaType::QString ? std::optional(proxy.toString()) : std::nullopt;
        // Hosts set before the worker was ready could not be sent then. They are posted before the
        // waiter is released, and so ahead of the policy.
        if (!m_guardHosts.isEmpty()) {
            send({{QStringLiteral("op"), QStringLiteral("guard")},
                  {QStringLiteral("hosts"), QStringList(m_guardHosts.begin(), m_guardHosts.end())}});
        }
        if (m_readyWaiter) {
            m_readyWaiter->setValue(true);
        }
    } else if (op == QLatin1String("reply")) {
        // take yields null for an id that is no longer listed, so a reply arriving after the time
        // limit is ignored. Ids start at 1, so a reply without an id, read as 0, matches nothing.
        if (auto pending = m_pending.take(message.value(QStringLiteral("id")).toInt())) {
            pending->setValue(message);
        }
    } else if (op == QLatin1String("resolve_event")) {
        if (const auto entry = resolveLogEntryFromMap(message.value(QStringLiteral("e")).toMap())) {
            addResolveLog(*entry);
        }
    } else if (op == QLatin1String("proxy_event")) {
        if (const auto entry = connectionLogEntryFromMap(message.value(QStringLiteral("e")).toMap())) {
            addConnectionLog(*entry);
        }
    }
}

// Before any start the system lookup answers, in fallback mode the local resolver, and otherwise
// the worker. A start in progress is waited for first, and m_resolver is then tested again because
// that start may have ended in fallback.
QCoro::Task<ResolveResult> NetworkCore::resolveHost(QString host, bool fresh) {
    QPointer self(this);
    if (!m_resolver && !m_startSignal) {
        const QList<QHostAddress> addresses = co_await m_options.systemLookup(host);
        co_return ResolveResult{host, addresses, QStringLiteral("system")};
    }
    if (!m_resolver) {
        co_await awaitState(m_startSignal);
        if (!self) {
            throw HostLookupError(host, QStringLiteral("resolver_unavailable"));
        }
    }
    if (m_resolver) {
        co_return co_await m_resolver->resolve(host, fresh);
    }
    // Nothing after this wait reads a member, so self needs no further test.
    const QVariantMap reply = co_await workerRequest({{QStringLiteral("op"), QStringLiteral("resolve")},
                                                      {QStringLiteral("host"), host},
                                                      {QStringLiteral("fresh"), fresh}});
    if (reply.contains(QStringLiteral("err"))) {
        const QVariantMap err = reply.value(QStringLiteral("err")).toMap();
        const QVariant resolver = err.value(QStringLiteral("resolver"));
        QMap<QString, QString> reasons;
        const QVariantMap reasonMap = err.value(QStringLiteral("reasons")).toMap();
        for (auto it = reasonMap.constBegin(); it != reasonMap.constEnd(); ++it) {
            reasons.insert(it.key(), it.value().toString());
        }
        throw HostLookupError(
            host, err.value(QStringLiteral("kind")).toString(),
            resolver.typeId() == QMetaType::QString ? std::optional(resolver.toString()) : std::nullopt, reasons);
    }
    const QVariantMap ok = reply.value(QStringLiteral("ok")).toMap();
    ResolveResult result;
    result.host = ok.value(QStringLiteral("host")).toString();
    for (const QVariant& text : ok.value(QStringLiteral("addresses")).toList()) {
        const QHostAddress address(text.toString());
        // One text that does not parse fails the whole lookup; a shortened address list is not
        // returned.
        if (address.isNull()) {
            throw SocketError(QStringLiteral("not an IP address: '%1'").arg(text.toString()));
        }
        result.addresses.append(address);
    }
    result.via = ok.value(QStringLiteral("via")).toString();
    result.elapsed = std::chrono::microseconds(ok.value(QStringLiteral("us")).toLongLong());
    result.cached = isExactlyTrue(ok.value(QStringLiteral("cached")));
    result.fallback = isExactlyTrue(ok.value(QStringLiteral("fallback")));
    co_return result;
}

// The entry in m_pending is taken by whichever comes first: the reply, the 30 s limit or shutDown.
// Each of them removes it before setting the value, so the state is answered once. If request 7
// times out and its reply comes at 31 s, take(7) finds nothing.
QCoro::Task<QVariantMap> NetworkCore::workerRequest(QVariantMap request) {
    if (m_shutDown) {
        co_return unavailableReply(request.value(QStringLiteral("host")).toString());
    }
    const int id = ++m_lastId;
    auto state = makeAsyncState<QVariantMap>();
    m_pending.insert(id, state);
    request.insert(QStringLiteral("id"), id);
    send(request);
    QPointer self(this);
    const QString host = request.value(QStringLiteral("host")).toString();
    auto limit = appClock().after(kRequestLimit, [self, id, host] {
        if (!self) {
            return;
        }
        if (auto pending = self->m_pending.take(id)) {
            pending->setValue(unavailableReply(host));
        }
    });
    co_return co_await awaitState(state);
}

QCoro::Task<QList<QHostAddress>> NetworkCore::lookupAddresses(QString host) {
    co_return (co_await resolveHost(std::move(host))).addresses;
}

// An equal policy is not passed on. Of the two deliveries below at most one has an effect, since
// in fallback mode there is no worker port.
void NetworkCore::updatePolicy(const ResolverPolicy& policy) {
    if (policy == m_policy) {
        return;
    }
    m_policy = policy;
    if (m_resolver) {
        m_resolver->setPolicy(policy);
    }
    send({{QStringLiteral("op"), QStringLiteral("policy")}, {QStringLiteral("p"), policyToMap(policy)}});
}

void NetworkCore::setGuardHosts(const QSet<QString>& hosts) {
    m_guardHosts = hosts;
    if (m_proxy) {
        m_proxy->setGuardHosts(hosts);
    }
    send({{QStringLiteral("op"), QStringLiteral("guard")},
          {QStringLiteral("hosts"), QStringList(hosts.begin(), hosts.end())}});
}

void NetworkCore::pushGuardHosts(const OriginGuard& guard) {
    try {
        setGuardHosts(guard.guardHostList());
    } catch (...) {
        // The proxy keeps the set it has.
    }
}

void NetworkCore::notifyNetworkChanged() {
    if (m_resolver) {
        m_resolver->onNetworkChanged();
    }
    send({{QStringLiteral("op"), QStringLiteral("net_changed")}});
}

// In system mode with no guarded hosts the player needs no proxy and gets no address. With even
// one guarded host it gets the proxy in system mode too, so that the guard applies to its
// connections.
std::optional<QString> NetworkCore::playerProxyUrl() const {
    if (m_policy.mode == DnsMode::system && m_guardHosts.isEmpty()) {
        return std::nullopt;
    }
    if (m_proxyUrl && !m_secretRegistered) {
        // The password rides in the address; keep it out of every log.
        m_secretRegistered = true;
        registerKnownSecret(QUrl(*m_proxyUrl).password());
    }
    return m_proxyUrl;
}

// The entry is stored before the signal, so a listener that reads resolutionLog already finds it
// there.
void NetworkCore::addResolveLog(const ResolveLogEntry& entry) {
    appendToLog(m_resolutionLog, entry);
    emit resolutionLogged(entry);
}

void NetworkCore::addConnectionLog(const ConnectionLogEntry& entry) {
    appendToLog(m_connectionLog, entry);
    emit connectionLogged(entry);
}

} // namespace kvio

#include "moc_network_core.cpp"
