/*
 * Stores the recovery status, offer flag and wait deadline, and emits each one's signal only after
 * the new value is in place, so a directly connected slot reads the new state. Everything else
 * leaves through hooks, which may be empty and are then skipped. The last-attempt write and the
 * post-recovery step are started without being awaited, so their callers can't learn how they
 * ended.
 */
#include "identity/identity_status_publisher.h"

#include "core/detached.h"

namespace kvio {

namespace keys = reclaim_keys;

IdentityStatusPublisher::IdentityStatusPublisher(SecureStore store, Hooks hooks, Clock& clock, QObject* parent)
    : QObject(parent), m_store(store), m_hooks(std::move(hooks)), m_clock(&clock) {}

IdentityStatusPublisher::~IdentityStatusPublisher() = default;

qint64 IdentityStatusPublisher::nowMs() const {
    return m_clock->now().toMSecsSinceEpoch();
}

// Emits even when the status is unchanged, unlike the two setters below, which stay silent on a
// repeated value.
void IdentityStatusPublisher::publish(RecoveryStatus status) {
    m_status = std::move(status);
    emit recoveryStatusChanged();
}

void IdentityStatusPublisher::setRestoreOfferPending(bool pending) {
    if (m_restoreOfferPending != pending) {
        m_restoreOfferPending = pending;
        emit restoreOfferPendingChanged();
    }
}

void IdentityStatusPublisher::setWaitDeadline(std::optional<QDateTime> deadline) {
    if (m_waitDeadline != deadline) {
        m_waitDeadline = std::move(deadline);
        emit waitDeadlineChanged();
    }
}

void IdentityStatusPublisher::logIdentityAttempt(const QString& kind, const QString& result,
                                                 const std::optional<QString>& reason) {
    EventData data{{QStringLiteral("result"), result}};
    if (reason) {
        data.append({QStringLiteral("reason"), *reason});
    }
    if (m_hooks.attemptLog) {
        // A throwing hook must not stop the last-attempt record below from being written.
        try {
            m_hooks.attemptLog(QStringLiteral("identity_") + kind, data);
        } catch (...) {
            // The attempt log is a diagnostic only.
        }
    }
    static const QStringList remembered{QStringLiteral("reclaim"), QStringLiteral("restore"),
                                        QStringLiteral("register_reclaim"), QStringLiteral("signin_restore")};
    // Kind "reclaim" is logged as "identity_reclaim" and also overwrites the single last-attempt
    // record; a kind outside this list is only logged.
    if (remembered.contains(kind)) {
        const OrderedJson last = {{"kind", kind.toStdString()}, {"result", result.toStdString()}, {"at", nowMs()}};
        // Not awaited: runs on a copy of the store, so it may outlive the manager.
        // The last attempt is a diagnostic only.
        startQuietly(
            [](SecureStore store, QString text) -> QCoro::Task<> {
                // Store and text are parameters, not captures: the coroutine frame keeps
                // parameters, while captures would die with the temporary lambda.
                co_await store.secureWrite(keys::kLastAttempt, text);
            }(m_store, QString::fromStdString(last.dump())),
            QStringLiteral("Last identity attempt not written"));
    }
}

void IdentityStatusPublisher::startPostRecovery() {
    if (!m_hooks.postRecovery) {
        return;
    }
    // The identity is already recovered; what follows it is repeated at the next start.
    startQuietly([](PostRecovery callback) -> QCoro::Task<> { co_await callback(); }(m_hooks.postRecovery),
                 QStringLiteral("After-recovery step failed"));
}

void IdentityStatusPublisher::publishIdentity(const std::optional<DeviceIdentity>& identity) {
    // No try here, so an exception from this hook reaches the caller.
    if (m_hooks.publishIdentity) {
        m_hooks.publishIdentity(identity);
    }
}

} // namespace kvio

#include "moc_identity_status_publisher.cpp"
