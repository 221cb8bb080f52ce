#pragma once

#include "net/network_worker.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QVariantMap>

namespace kvio::test {

// A worker that records what it is sent and says only what the test tells it.
// The base's slots dispatch to these overrides, so no meta-object of its own.
class ScriptedWorker final : public NetworkWorkerPort {
public:
    bool sendReady = true;
    QVariant proxy;

    void start() override {
        if (sendReady) {
            emit message({{"op", "ready"}, {"tx", QVariant::fromValue<QObject*>(this)}, {"proxy", proxy}});
        }
    }
    void post(const QVariantMap& message) override {
        QMutexLocker lock(&m_mutex);
        m_received.append(message);
    }
    QList<QVariantMap> received() const {
        QMutexLocker lock(&m_mutex);
        return m_received;
    }
    QStringList ops() const {
        QStringList out;
        for (const QVariantMap& m : received()) {
            out.append(m.value("op").toString());
        }
        return out;
    }
    // Sends from the worker's own thread.
    void say(const QVariantMap& message) {
        QMetaObject::invokeMethod(
            this, [this, message] { emit this->message(message); }, Qt::QueuedConnection);
    }

private:
    mutable QMutex m_mutex;
    QList<QVariantMap> m_received;
};

} // namespace kvio::test
