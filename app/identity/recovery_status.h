#pragma once

#include "core/async_state.h"
#include "core/clock.h"
#include "core/printable.h"
#include "identity/device_credentials.h"
#include "identity/restore_payload.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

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
    // Whether the device's own screens offer restore and recovery preparation.
    virtual bool offersDeviceRestore() const { return false; }
    // The recovery picture's capability; the default record without a picture channel.
    virtual QCoro::Task<PictureVaultStatus> pictureStatus();
    virtual QCoro::Task<bool> askPictureAccess(bool write);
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
// The status of a state alone, with the wait the service asked for.
RecoveryStatus recoveryStatusOf(RecoveryState state, std::optional<Millis> retryAfter = {});
// The service's wait in whole seconds, kept between 5 s and 15 min; 30 s when it named none.
Millis clampedRetryDelay(std::optional<Millis> retryAfter);
// A stored record's JSON object; null when the text is none or no object.
OrderedJson parseRecordObject(const std::optional<QString>& text);

} // namespace kvio

KVIO_ENUM_NAMES(kvio::RecoveryState, idle, working, recovered, waitingConsent, notFound, tooManyAttempts, unavailable,
                unsupported)
