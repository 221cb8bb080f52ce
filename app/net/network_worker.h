#pragma once

#include "net/doh_resolver.h"
#include "net/media_proxy.h"

#include <QObject>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace kvio {

// Makes the resolver that the network core uses (in the worker, or on the UI
// loop in fallback mode). Tests point it at their own DNS-over-HTTPS server.
using ResolverFactory = std::function<std::unique_ptr<DohResolver>()>;
ResolverFactory defaultResolverFactory();

// The receiving end of the background worker: the UI side posts maps to it,
// it answers with message(). Lives on the worker thread.
class NetworkWorkerPort : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

public slots:
    // Called once on the worker thread: set up, then send "ready".
    virtual void start() = 0;
    virtual void post(const QVariantMap& message) = 0;
    // On the worker thread: ends the worker's work, closes the connections
    // made on this thread and runs what that leaves queued, then ends the
    // thread's loop. Everything made here is destroyed here.
    void shutDown();

protected:
    virtual void stopWork() {}

signals:
    void message(const QVariantMap& message);
};

// The worker's resolver (and its log forwarding) with the worker protocol.
class NetworkWorker final : public NetworkWorkerPort {
    Q_OBJECT

public:
    explicit NetworkWorker(ResolverFactory makeResolver);
    ~NetworkWorker() override;

    void start() override;
    void post(const QVariantMap& message) override;

protected:
    void stopWork() override;

private:
    void handle(const QVariantMap& message);
    QCoro::Task<> resolveAndReply(QVariant id, QVariant host, bool fresh);

    ResolverFactory m_makeResolver;
    std::unique_ptr<DohResolver> m_resolver;
    std::unique_ptr<MediaProxy> m_proxy;
};

} // namespace kvio
