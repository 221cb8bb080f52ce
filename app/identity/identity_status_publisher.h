#pragma once

#include "core/clock.h"
#include "core/event_logger.h"
#include "core/secure_store.h"
#include "identity/recovery_status.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>

#include <functional>
#include <optional>

namespace kvio {

// What the identity's recovery tells the rest of the program: the recovery
// status, the pending restore offer and the consent wait's deadline (each with
// its signal), the log of identity attempts, the steps after a recovery and the
// identity it published.
class IdentityStatusPublisher : public QObject {
    Q_OBJECT

public:
    using AttemptLog = std::function<void(const QString& code, const EventData& data)>;
    using PostRecovery = std::function<QCoro::Task<>()>;
    using IdentityPublisher = std::function<void(const std::optional<DeviceIdentity>&)>;

    struct Hooks {
        AttemptLog attemptLog;
        PostRecovery postRecovery;
        IdentityPublisher publishIdentity;
    };

    IdentityStatusPublisher(SecureStore store, Hooks hooks, Clock& clock, QObject* parent = nullptr);
    ~IdentityStatusPublisher() override;

    const RecoveryStatus& recoveryStatus() const { return m_status; }
    bool restoreOfferPending() const { return m_restoreOfferPending; }
    std::optional<QDateTime> waitDeadline() const { return m_waitDeadline; }

    void publish(RecoveryStatus status);
    void setRestoreOfferPending(bool pending);
    void setWaitDeadline(std::optional<QDateTime> deadline);
    // An "identity_<kind>" event; the reclaim and restore kinds are also kept as the last attempt.
    void logIdentityAttempt(const QString& kind, const QString& result, const std::optional<QString>& reason = {});
    // Runs what follows a recovery, not awaited.
    void startPostRecovery();
    void publishIdentity(const std::optional<DeviceIdentity>& identity);

signals:
    void recoveryStatusChanged();
    void restoreOfferPendingChanged();
    void waitDeadlineChanged();

private:
    qint64 nowMs() const;

    SecureStore m_store;
    Hooks m_hooks;
    Clock* m_clock;

    RecoveryStatus m_status;
    bool m_restoreOfferPending = false;
    std::optional<QDateTime> m_waitDeadline;
};

} // namespace kvio
