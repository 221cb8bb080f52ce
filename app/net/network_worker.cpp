/*
 * Runs the resolver and the media proxy on the worker thread and speaks to the other side in maps.
 * start builds both and announces ready with this object as the receiving port; post then takes
 * requests, which handle sorts by their op, and replies and log events leave through the message
 * signal. shutDown takes everything down on the same thread and ends its loop, so what start made
 * is destroyed where it was made.
 */
#include "net/network_worker.h"

#include "core/detached.h"
#include "net/http_doh_transport.h"
#include "net/network_messages.h"

#include <QPointer>
#include <QThread>

namespace kvio {

// Returns a maker, not a resolver, so that the resolver and its transport are created on the
// thread that calls it. Each call gives a new resolver with its own transport.
ResolverFactory defaultResolverFactory() {
    return [] {
        DohResolverOptions options;
        options.transport = std::make_shared<HttpDohTransport>();
        return std::make_unique<DohResolver>(std::move(options));
    };
}

namespace {

// The host is a QVariant because it is echoed as received, and a malformed request may carry
// something other than a text.
QVariantMap unavailableError(const QVariant& host) {
    return {{QStringLiteral("kind"), QStringLiteral("resolver_unavailable")},
            {QStringLiteral("host"), host},
            {QStringLiteral("resolver"), QVariant()}};
}

} // namespace

NetworkWorker::NetworkWorker(ResolverFactory makeResolver) : m_makeResolver(std::move(makeResolver)) {}

NetworkWorker::~NetworkWorker() = default;

// A failure in stopWork is reported and the remaining steps still run: without the quit the
// thread's loop would go on and its owner would have to end it. The HTTP clients are closed after
// the work that uses them has stopped.
void NetworkWorkerPort::shutDown() {
    try {
        stopWork();
    } catch (...) {
        reportUncaught(std::current_exception());
    }
    shutDownHttpClients();
    QThread::currentThread()->quit();
}

void NetworkWorker::stopWork() {
    // The proxy's relays first: they resolve through the resolver.
    m_proxy.reset();
    m_resolver.reset();
}

void NetworkWorker::start() {
    try {
        m_resolver = m_makeResolver();
    } catch (...) {
        // Without a resolver the worker is no use: the core falls back after its ready limit.
        return;
    }
    // Both log connections are made before the proxy starts to listen, so its first connections
    // are reported too.
    connect(m_resolver.get(), &DohResolver::logEntryAdded, this, [this](const ResolveLogEntry& entry) {
        emit message({{QStringLiteral("op"), QStringLiteral("resolve_event")},
                      {QStringLiteral("e"), resolveLogEntryToMap(entry)}});
    });
    m_proxy = std::make_unique<MediaProxy>(m_resolver.get());
    connect(m_proxy.get(), &MediaProxy::connectionLogged, this, [this](const ConnectionLogEntry& entry) {
        emit message({{QStringLiteral("op"), QStringLiteral("proxy_event")},
                      {QStringLiteral("e"), connectionLogEntryToMap(entry)}});
    });
    // Stays invalid if listening fails, which the receiver reads as no proxy.
    QVariant proxyUrl;
    try {
        m_proxy->startListening();
        proxyUrl = m_proxy->proxyUrl().value_or(QString());
    } catch (...) {
        // Ready all the same, with no proxy: the player then connects on its own.
    }
    // Sent last: the other side posts nothing before it has this port, so the first request finds
    // both the resolver and the proxy.
    emit message({{QStringLiteral("op"), QStringLiteral("ready")},
                  {QStringLiteral("tx"), QVariant::fromValue<QObject*>(this)},
                  {QStringLiteral("proxy"), proxyUrl}});
}

void NetworkWorker::post(const QVariantMap& message) {
    // An exception leaving the worker's loop would end the process.
    try {
        handle(message);
    } catch (...) {
        reportUncaught(std::current_exception());
    }
}

void NetworkWorker::handle(const QVariantMap& message) {
    // The resolver is missing when making it failed, and also after stopWork, when messages still
    // queued on this thread may arrive. The proxy is absent in both cases as well, so this one
    // test covers it.
    if (!m_resolver) {
        return;
    }
    const QString op = message.value(QStringLiteral("op")).toString();
    if (op == QLatin1String("policy")) {
        m_resolver->setPolicy(policyFromMap(message.value(QStringLiteral("p")).toMap()));
    } else if (op == QLatin1String("net_changed")) {
        m_resolver->onNetworkChanged();
    } else if (op == QLatin1String("guard")) {
        // The set is built anew from the message and replaces the proxy's earlier one; an empty
        // list therefore clears the guard.
        QSet<QString> hosts;
        for (const QVariant& item : message.value(QStringLiteral("hosts")).toList()) {
            if (item.typeId() == QMetaType::QString) {
                hosts.insert(item.toString());
            }
        }
        m_proxy->setGuardHosts(hosts);
    } else if (op == QLatin1String("resolve")) {
        const QVariant fresh = message.value(QStringLiteral("fresh"));
        // Detached so that a slow lookup does not hold up later messages. Replies can thus leave
        // in another order than the requests came, and the id pairs them up.
        startDetached(resolveAndReply(message.value(QStringLiteral("id")), message.value(QStringLiteral("host")),
                                      fresh.typeId() == QMetaType::Bool && fresh.toBool()));
    }
}

// Sends one reply per request, with either ok or err, unless the worker is destroyed during the
// lookup. From the wait until self is tested just local values are used.
QCoro::Task<> NetworkWorker::resolveAndReply(QVariant id, QVariant host, bool fresh) {
    QPointer self(this);
    QVariantMap reply{{QStringLiteral("op"), QStringLiteral("reply")}, {QStringLiteral("id"), id}};
    try {
        if (host.typeId() != QMetaType::QString) {
            // Thrown inside the try so that a malformed request is also answered, by the last
            // handler, and its sender need not wait for the time limit.
            throw std::invalid_argument("host is not a text");
        }
        const ResolveResult result = co_await m_resolver->resolve(host.toString(), fresh);
        QStringList addresses;
        for (const QHostAddress& address : result.addresses) {
            addresses.append(address.toString());
        }
        reply.insert(QStringLiteral("ok"), QVariantMap{{QStringLiteral("host"), result.host},
                                                       {QStringLiteral("addresses"), addresses},
                                                       {QStringLiteral("via"), result.via},
                                                       {QStringLiteral("us"), qint64(result.elapsed.count())},
                                                       {QStringLiteral("cached"), result.cached},
                                                       {QStringLiteral("fallback"), result.fallback}});
    } catch (const HostLookupError& error) {
        // The failure is taken apart into plain values, from which the receiving side builds an
        // equal HostLookupError; an unknown resolver crosses as an invalid value.
        QVariantMap reasons;
        for (auto it = error.reasons().constBegin(); it != error.reasons().constEnd(); ++it) {
            reasons.insert(it.key(), it.value());
        }
        reply.insert(QStringLiteral("err"), QVariantMap{{QStringLiteral("kind"), error.kind()},
                                                        {QStringLiteral("host"), error.host()},
                                                        {QStringLiteral("resolver"),
                                                         error.resolver() ? QVariant(*error.resolver()) : QVariant()},
                                                        {QStringLiteral("reasons"), reasons}});
    } catch (...) {
        reply.insert(QStringLiteral("err"), unavailableError(host));
    }
    if (self) {
        emit message(reply);
    }
}

} // namespace kvio

#include "moc_network_worker.cpp"
