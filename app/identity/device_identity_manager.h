#pragma once

#include "core/async_state.h"
#include "core/clock.h"
#include "core/event_logger.h"
#include "core/shared_task.h"
#include "identity/device_credentials.h"
#include "identity/identity_vault.h"
#include "identity/restore_payload.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>
#include <memory>

class QWidget;

namespace kvio {

enum class RecoveryState {
    idle,
    working,
    recovered,
    waitingConsent,
    notFound,
    tooManyAttempts,
    unavailable,
    unsupported
};
// "waiting_consent", "too_many_attempts", ...
QString recoveryStateCode(RecoveryState state);

struct RecoveryStatus;
using RecoveryWait = AsyncStatePtr<RecoveryStatus>;

struct RecoveryStatus {
    RecoveryState state = RecoveryState::idle;
    std::optional<Millis> retryAfter;
    // The recovered virtual MAC; set only when recovered.
    std::optional<QString> mac;
    // The pending result of a consent wait that the caller may join.
    RecoveryWait wait;
};

struct PictureFindResult {
    PictureFind find = PictureFind::unavailable;
    std::optional<RecoveryStatus> status;
};

// The reclaim in progress, kept across runs.
struct ReclaimAttempt {
    QString requestId;
    QString earlier;
    QString next;
    int tries = 0;
    std::optional<qint64> notBefore;
    std::optional<qint64> waitingSince;
    bool viaRegister = false;
};
// None for a text that is not an object with text "request_id", "earlier" and "next".
std::optional<ReclaimAttempt> parseReclaimAttempt(const std::optional<QString>& text);
QString reclaimAttemptText(const ReclaimAttempt& attempt);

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

// What the this-device screen shows after it opened or after one of its actions.
struct DeviceScreenStatus {
    std::optional<DeviceIdentity> identity;
    std::optional<QString> rejectionReason;
    // A signed-out device whose sign-out has not reached the service yet.
    bool signOutPending = false;
    std::optional<IdentitySnapshot> snapshot;
};

// The platform-dependent steps of the restore flows. The defaults are this
// platform's fixed answers (no recovery picture, no restore by code or line);
// a platform that has them overrides the steps.
class RecoveryPlatform {
public:
    virtual ~RecoveryPlatform() = default;
    virtual QCoro::Task<FirstLaunchDecision> firstLaunchDecision();
    // Whether the first-run protection test may answer true at all.
    virtual bool offersProtection() const { return false; }
    virtual bool signInRestoreAvailable() const { return false; }
    virtual QCoro::Task<RecoveryStatus> attemptRestore(RestorePayload payload);
    virtual QCoro::Task<PictureFindResult> searchPicture();
    virtual QCoro::Task<QString> savePicture();
};

namespace reclaim_keys {
inline const QString kAttempt = QStringLiteral("kvio_reclaim_attempt_v1");
inline const QString kSignedOut = QStringLiteral("kvio_reclaim_signed_out_v1");
inline const QString kLastAttempt = QStringLiteral("kvio_identity_last_attempt_v1");
inline const QString kPictureSettled = QStringLiteral("kvio_reclaim_picture_settled_v1");
inline const QString kSignInRestoreDone = QStringLiteral("kvio_signin_restore_done_v1");
inline const QString kProbePending = QStringLiteral("kvio_reclaim_probe_pending_v1");
inline const QString kProbeLast = QStringLiteral("kvio_identity_probe_last_v1");
inline const QString kPictured = QStringLiteral("kvio_reclaim_pictured_v1");
inline const QString kPicturedAt = QStringLiteral("kvio_reclaim_pictured_at_v1");
inline const QString kPictureFail = QStringLiteral("kvio_reclaim_picture_fail_v1");
inline const QString kRestoreAttempt = QStringLiteral("kvio_restore_attempt_v1");
inline const QString kRestoreNext = QStringLiteral("kvio_restore_next_v1");
inline const QString kRestoreOffer = QStringLiteral("kvio_restore_offer_v1");
inline const QString kRestoreMisses = QStringLiteral("kvio_restore_misses_v1");
inline const QString kFirstLaunchChoice = QStringLiteral("kvio_first_launch_choice_v1");
inline const QString kPictureWriteAsked = QStringLiteral("kvio_picture_write_asked_v1");
} // namespace reclaim_keys

// 43 base64url characters from 32 random bytes.
QString newReclaimSecret(const std::function<QByteArray(int)>& random);
QString reclaimFingerprint(const QString& secret);
bool isReclaimSecretText(const QString& text);

// Gets an earlier identity back: enrols a reclaim secret while registered,
// keeps a copy in the vault, and after a fresh registration asks the service to
// move the previous identity onto this installation. Also the restore flows
// that sit on top of it.
class DeviceIdentityManager : public QObject {
    Q_OBJECT

public:
    using AttemptLog = std::function<void(const QString& code, const EventData& data)>;
    using PostRecovery = std::function<QCoro::Task<>()>;
    using PhonePairingOpener = std::function<QCoro::Task<>(QWidget* context)>;
    using IdentityPublisher = std::function<void(const std::optional<DeviceIdentity>&)>;
    using RandomSource = std::function<QByteArray(int)>;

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

    const RecoveryStatus& recoveryStatus() const { return m_status; }
    bool restoreOfferPending() const { return m_restoreOfferPending; }
    std::optional<QDateTime> waitDeadline() const { return m_waitDeadline; }
    bool isEnrolled() const { return m_enrolled; }
    // Whether this platform restores an earlier identity from a sign-in at all.
    bool signInRestoreAvailable() const { return m_platform->signInRestoreAvailable(); }

    // One run at a time; later callers join the running one.
    QCoro::Task<> startIdentityReclaim();
    bool isReclaimCheckRunning() const { return m_reclaimRun.isRunning(); }
    QCoro::Task<> enrolAndBackUp(bool vault);
    void scheduleEnrolRetry();
    void settleRestoreWait(RecoveryStatus status);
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

    void logIdentityAttempt(const QString& kind, const QString& result, const std::optional<QString>& reason = {});
    QCoro::Task<std::optional<QString>> readQuietly(QString key) const;
    QCoro::Task<> writeQuietly(QString key, QString value) const;
    QCoro::Task<> deleteQuietly(QString key) const;

    static inline constexpr Millis kVaultLimit{4000};
    static inline constexpr Millis kConsentRunLimit{30 * 60 * 1000};
    static inline constexpr qint64 kConsentTotalLimitMs = 2LL * 60 * 60 * 1000;
    static inline constexpr Millis kSignInWaitLimit{30 * 60 * 1000};
    static inline constexpr Millis kProtectionLimit{6000};
    static inline constexpr int kEnrolRetries = 5;

signals:
    void recoveryStatusChanged();
    void restoreOfferPendingChanged();
    void waitDeadlineChanged();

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
    QCoro::Task<bool> vaultWriteSecret(QString text);
    QCoro::Task<std::optional<QString>> readVaultedSecret();
    QCoro::Task<std::optional<ReclaimAttempt>> readAttempt() const;
    QCoro::Task<> lateRestoreResult();
    QCoro::Task<RecoveryStatus> handleSignInRestoreStatus(RestorePayload payload, RecoveryStatus status);
    QCoro::Task<> retrySignInRestore();
    QCoro::Task<> rotateReclaimSecret();
    void startPostRecovery();
    void publish(RecoveryStatus status);
    void setRestoreOfferPending(bool pending);
    void setWaitDeadline(std::optional<QDateTime> deadline);
    qint64 nowMs() const;

    QPointer<DeviceCredentials> m_credentials;
    SecureStore m_store;
    IdentityVault m_vault;
    Hooks m_hooks;
    std::shared_ptr<RecoveryPlatform> m_platform;
    Clock* m_clock;
    RandomSource m_random;

    RecoveryStatus m_status;
    bool m_restoreOfferPending = false;
    std::optional<QDateTime> m_waitDeadline;

    SharedTask<void> m_reclaimRun;
    bool m_enrolled = false;
    QString m_enrolledFingerprint;
    std::optional<Enrolment> m_enrolment;
    std::unique_ptr<ClockTimer> m_reclaimRetryTimer;
    std::optional<qint64> m_consentWaitStart;
    std::optional<QString> m_recoveredDeviceId;
    std::unique_ptr<ClockTimer> m_enrolRetryTimer;
    int m_enrolRetryCount = 0;

    std::optional<RestorePayload> m_pendingPayload;
    QString m_pendingDigest;
    std::optional<qint64> m_signInWaitStart;
    RecoveryWait m_consentWaiter;
    std::unique_ptr<ClockTimer> m_signInRetryTimer;
    std::unique_ptr<ClockTimer> m_waitEndTimer;
    QSet<QString> m_triedDigests;
};

// Reads the identity, why it was last dropped and the diagnostics snapshot (with
// a manager), and publishes the identity; a failing snapshot is left out.
QCoro::Task<DeviceScreenStatus> loadDeviceScreenStatus(DeviceCredentials& credentials, DeviceIdentityManager* manager,
                                                       DeviceIdentityManager::IdentityPublisher publish);

} // namespace kvio

KVIO_ENUM_NAMES(kvio::RecoveryState, idle, working, recovered, waitingConsent, notFound, tooManyAttempts, unavailable,
                unsupported)
