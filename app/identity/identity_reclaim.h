#pragma once

#include "core/async_state.h"
#include "core/clock.h"
#include "core/secure_store.h"
#include "core/shared_task.h"
#include "identity/device_credentials.h"
#include "identity/identity_records.h"
#include "identity/identity_vault.h"
#include "identity/recovery_status.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace kvio {

class IdentityStatusPublisher;

// Gets an earlier identity back: enrols a reclaim secret while registered,
// keeps a copy in the vault, and after a fresh registration asks the service to
// move the previous identity onto this installation.
class IdentityReclaim : public QObject {
    Q_OBJECT

public:
    using RandomSource = std::function<QByteArray(int)>;
    // Ends a sign-in restore's wait once the identity came back.
    using RestoreWaitSettler = std::function<void(RecoveryStatus)>;

    IdentityReclaim(DeviceCredentials* credentials, SecureStore store, IdentityVault vault,
                    IdentityStatusPublisher& publisher, RestoreWaitSettler settleRestoreWait, Clock& clock,
                    RandomSource random = {}, QObject* parent = nullptr);
    ~IdentityReclaim() override;

    // One run at a time; later callers join the running one.
    QCoro::Task<> startIdentityReclaim();
    bool isReclaimCheckRunning() const { return m_reclaimRun.isRunning(); }
    // The slot a reclaim run holds; a recovery picture search holds it too.
    SharedTask<void>& reclaimRun() { return m_reclaimRun; }
    QCoro::Task<> enrolAndBackUp(bool vault);
    void scheduleEnrolRetry();
    // A new secret, enrolled and vaulted, after the identity came back another way.
    QCoro::Task<> rotateReclaimSecret();
    QCoro::Task<bool> vaultWriteSecret(QString text);
    bool isEnrolled() const { return m_enrolled; }

    // The device id the identity was last recovered onto.
    const std::optional<QString>& recoveredDeviceId() const { return m_recoveredDeviceId; }
    void setRecoveredDeviceId(std::optional<QString> deviceId) { m_recoveredDeviceId = std::move(deviceId); }
    void stopReclaimRetry() { m_reclaimRetryTimer.reset(); }
    // After a sign-out: no retry, no consent wait, no recovered device.
    void forgetReclaim();

    static inline constexpr Millis kVaultLimit{4000};
    static inline constexpr Millis kConsentRunLimit{30 * 60 * 1000};
    static inline constexpr qint64 kConsentTotalLimitMs = 2LL * 60 * 60 * 1000;
    static inline constexpr int kEnrolRetries = 5;

private:
    struct Enrolment {
        std::optional<QString> deviceId;
        bool vault = false;
        AsyncStatePtr<bool> enrolled;
    };

    QCoro::Task<> runIdentityReclaim();
    QCoro::Task<RecoveryStatus> sendReclaimAttempt(ReclaimAttempt attempt);
    QCoro::Task<RecoveryStatus> interpretReclaimReply(ApiResponse answer, QString next);
    void scheduleReclaimRetry(std::optional<Millis> retryAfter);
    QCoro::Task<> retryReclaim();
    QCoro::Task<> enrolIfNeeded(bool vault);
    QCoro::Task<> runEnrolment(std::optional<QString> deviceId, bool vault);
    QCoro::Task<> enrolReclaimSecret(bool vault);
    QCoro::Task<> vaultSecretIfNeeded(QString secret, bool vault);
    QCoro::Task<std::optional<QString>> readVaultedSecret();
    QCoro::Task<std::optional<ReclaimAttempt>> readAttempt() const;
    QCoro::Task<> lateRestoreResult();
    qint64 nowMs() const;

    QPointer<DeviceCredentials> m_credentials;
    SecureStore m_store;
    IdentityRecords m_records;
    IdentityVault m_vault;
    IdentityStatusPublisher* m_publisher;
    RestoreWaitSettler m_settleRestoreWait;
    Clock* m_clock;
    RandomSource m_random;

    SharedTask<void> m_reclaimRun;
    bool m_enrolled = false;
    QString m_enrolledFingerprint;
    std::optional<Enrolment> m_enrolment;
    std::unique_ptr<ClockTimer> m_reclaimRetryTimer;
    std::optional<qint64> m_consentWaitStart;
    std::optional<QString> m_recoveredDeviceId;
    std::unique_ptr<ClockTimer> m_enrolRetryTimer;
    int m_enrolRetryCount = 0;
};

} // namespace kvio
