#pragma once

#include "core/async_state.h"
#include "core/clock.h"
#include "identity/device_credentials.h"
#include "identity/identity_records.h"
#include "identity/recovery_status.h"
#include "identity/restore_payload.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace kvio {

class IdentityReclaim;
class IdentityStatusPublisher;

// The flows that restore an earlier identity on top of the reclaim: from a
// sign-in (waiting for the owner's consent), by the phone, from a recovery
// picture, and the first launch's choice between them.
class RestoreFlows : public QObject {
    Q_OBJECT

public:
    // The phone pairing screen in its recover mode; completes when it closes.
    using PhonePairingOpener = std::function<QCoro::Task<>(QWidget* context)>;

    RestoreFlows(DeviceCredentials* credentials, IdentityRecords records, IdentityStatusPublisher& publisher,
                 IdentityReclaim& reclaim, std::shared_ptr<RecoveryPlatform> platform,
                 PhonePairingOpener openPhonePairing, Clock& clock, QObject* parent = nullptr);
    ~RestoreFlows() override;

    // Whether this platform restores an earlier identity from a sign-in at all.
    bool signInRestoreAvailable() const { return m_platform->signInRestoreAvailable(); }
    bool offersDeviceRestore() const { return m_platform->offersDeviceRestore(); }

    void settleRestoreWait(RecoveryStatus status);
    QCoro::Task<std::optional<RecoveryStatus>> attemptSignInRestore(RestorePayload payload);
    QCoro::Task<RecoveryStatus> attemptRestore(RestorePayload payload);
    QCoro::Task<int> restoreMisses();
    QCoro::Task<std::optional<QString>> offerRestoreByPhone(QWidget* context);
    QCoro::Task<> completeRestoreByPhone(QString mac);
    QCoro::Task<PictureVaultStatus> pictureVaultStatus();
    QCoro::Task<bool> askPictureAccess(bool write);
    QCoro::Task<PictureFindResult> findRecoveryPicture(bool picker);
    QCoro::Task<QString> preparePictureBackup();
    QCoro::Task<FirstLaunchDecision> firstLaunchDecision();
    QCoro::Task<> saveFirstLaunchChoice(QString choice);
    QCoro::Task<std::optional<FirstLaunchMode>> decideFirstRunMode(FirstLaunchDecision decision);
    QCoro::Task<bool> shouldOfferProtection();

    static inline constexpr Millis kSignInWaitLimit{30 * 60 * 1000};
    static inline constexpr Millis kProtectionLimit{6000};

private:
    QCoro::Task<RecoveryStatus> handleSignInRestoreStatus(RestorePayload payload, RecoveryStatus status);
    QCoro::Task<> retrySignInRestore();
    qint64 nowMs() const;

    QPointer<DeviceCredentials> m_credentials;
    IdentityRecords m_records;
    IdentityStatusPublisher* m_publisher;
    IdentityReclaim* m_reclaim;
    std::shared_ptr<RecoveryPlatform> m_platform;
    PhonePairingOpener m_openPhonePairing;
    Clock* m_clock;

    std::optional<RestorePayload> m_pendingPayload;
    QString m_pendingDigest;
    std::optional<qint64> m_signInWaitStart;
    RecoveryWait m_consentWaiter;
    std::unique_ptr<ClockTimer> m_signInRetryTimer;
    std::unique_ptr<ClockTimer> m_waitEndTimer;
    QSet<QString> m_triedDigests;
};

} // namespace kvio
