#pragma once

#include "core/async_state.h"
#include "core/clock.h"
#include "core/event_logger.h"
#include "core/shared_task.h"
#include "identity/device_credentials.h"
#include "identity/identity_reclaim.h"
#include "identity/identity_records.h"
#include "identity/identity_status_publisher.h"
#include "identity/identity_vault.h"
#include "identity/recovery_status.h"
#include "identity/restore_flows.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>
#include <memory>

class QWidget;

namespace kvio {

// What the identity diagnostics page shows.
struct IdentitySnapshot {
    QString platform = QStringLiteral("linux");
    QString phase = QStringLiteral("unknown");
    std::optional<QString> macPrefix;
    bool secretOnDevice = false;
    bool secretEnrolled = false;
    bool savedInVault = false;
    std::optional<QString> probeState;
    std::optional<QString> probeReason;
    std::optional<qint64> probeAt;
    bool probePending = false;
    bool reclaimPending = false;
    std::optional<QDateTime> waitingUntil;
    std::optional<QString> lastAttemptKind;
    std::optional<QString> lastAttemptResult;
    std::optional<qint64> lastAttemptAt;
    std::optional<QString> pictureSavedAt;
    std::optional<QString> pictureFailure;
    bool pictureMatches = false;
};

// Whether an earlier identity comes back after a reinstall, as one line of text.
QString describeRecoveryReadiness(const IdentitySnapshot& snapshot);

// What the this-device screen shows after it opened or after one of its actions.
struct DeviceScreenStatus {
    std::optional<DeviceIdentity> identity;
    std::optional<QString> rejectionReason;
    // A signed-out device whose sign-out has not reached the service yet.
    bool signOutPending = false;
    std::optional<IdentitySnapshot> snapshot;
};

// The device identity's recovery behind one face: the reclaim of an earlier
// identity, the restore flows on top of it and what they publish, each a part
// of its own; the manager wires them together and wipes their records at a sign-out.
class DeviceIdentityManager : public QObject {
    Q_OBJECT

public:
    using AttemptLog = IdentityStatusPublisher::AttemptLog;
    using PostRecovery = IdentityStatusPublisher::PostRecovery;
    using PhonePairingOpener = RestoreFlows::PhonePairingOpener;
    using IdentityPublisher = IdentityStatusPublisher::IdentityPublisher;
    using RandomSource = IdentityReclaim::RandomSource;

    struct Hooks {
        AttemptLog attemptLog;
        PostRecovery postRecovery;
        // The phone pairing screen in its recover mode; completes when it closes.
        PhonePairingOpener openPhonePairing;
        IdentityPublisher publishIdentity;
    };

    DeviceIdentityManager(DeviceCredentials* credentials, SecureStore store, IdentityVault vault, Hooks hooks,
                          std::shared_ptr<RecoveryPlatform> platform = std::make_shared<RecoveryPlatform>(),
                          Clock& clock = appClock(), RandomSource random = {}, QObject* parent = nullptr);
    ~DeviceIdentityManager() override;

    // The parts, for what only one of them answers.
    IdentityReclaim& reclaim() const { return *m_reclaim; }
    RestoreFlows& restoreFlows() const { return *m_restore; }
    IdentityStatusPublisher& statusPublisher() const { return *m_publisher; }

    const RecoveryStatus& recoveryStatus() const;
    bool restoreOfferPending() const;
    std::optional<QDateTime> waitDeadline() const;
    // Whether this platform restores an earlier identity from a sign-in at all.
    bool signInRestoreAvailable() const;
    // Whether this device's screens offer restore and recovery preparation.
    bool offersDeviceRestore() const;

    // One run at a time; later callers join the running one.
    QCoro::Task<> startIdentityReclaim();
    bool isReclaimCheckRunning() const;
    QCoro::Task<> wipeRecoveryData();
    QCoro::Task<IdentitySnapshot> snapshotIdentityStatus();

    // Restore flows.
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
    // The user declined to keep a recovery picture: it is not offered again.
    QCoro::Task<> markPictureWriteAsked();
    // Lets another device take this identity over for a while: the local time
    // until which it may, none when the service did not agree (never fails).
    QCoro::Task<std::optional<QDateTime>> allowRecovery();
    static inline constexpr Millis kDefaultAllowance{10 * 60 * 1000};

signals:
    void recoveryStatusChanged();
    void restoreOfferPendingChanged();
    void waitDeadlineChanged();

private:
    QPointer<DeviceCredentials> m_credentials;
    Clock* m_clock;
    IdentityRecords m_records;
    std::unique_ptr<IdentityStatusPublisher> m_publisher;
    std::unique_ptr<IdentityReclaim> m_reclaim;
    std::unique_ptr<RestoreFlows> m_restore;
};

// Reads the identity, why it was last dropped and the diagnostics snapshot (with
// a manager), and publishes the identity; a failing snapshot is left out.
QCoro::Task<DeviceScreenStatus> loadDeviceScreenStatus(DeviceCredentials& credentials, DeviceIdentityManager* manager,
                                                       DeviceIdentityManager::IdentityPublisher publish);

} // namespace kvio
