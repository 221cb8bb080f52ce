#pragma once

#include "core/clock.h"
#include "core/printable.h"
#include "core/secure_store.h"
#include "identity/device_identity_manager.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <functional>
#include <optional>

namespace kvio {

class DeviceCredentials;

enum class ActivationState {
    activated,
    loginSuccess,
    usedByOtherDevice,
    invalidCode,
    expired,
    cancelled,
    revoked,
    validationFailed,
    temporarilyUnavailable,
    conflict,
    pending,
    tooManyAttempts,
    networkUnavailable,
    notAvailable,
    restoring
};

struct ActivationResult {
    ActivationState state = ActivationState::temporarilyUnavailable;
    std::optional<OrderedJson> playlist;
    std::optional<QString> requestId;
};

// The request being redeemed, kept across restarts; never holds the code.
struct PendingActivation {
    QString requestId;
    QString key;
    QString codeHash;
};

namespace activation_keys {
inline const QString kPending = QStringLiteral("kvio_activation_pending_v1");
}

// Redeems activation codes with the service, idempotently across retries and
// restarts: one pending request per code, asked about again or sent again with
// the same request id and Idempotency-Key.
class ActivationCodeService {
public:
    using RestoreAttempt = std::function<QCoro::Task<std::optional<RecoveryStatus>>(RestorePayload)>;
    using Delay = std::function<QCoro::Task<>(Millis)>;

    ActivationCodeService(DeviceCredentials* credentials, SecureStore store, RestoreAttempt restoreAttempt,
                          Delay delay = {});

    // Failures other than the registration's and the restore's go to the caller.
    QCoro::Task<ActivationResult> activate(QString code, std::function<void()> onRestoreWaiting = {});

    QCoro::Task<std::optional<PendingActivation>> readPendingActivation() const;

    static inline constexpr Millis kConsentWaitLimit{30 * 60 * 1000};
    static inline constexpr int kStatusPolls = 4;

private:
    QCoro::Task<ApiResponse> postActivation(const PendingActivation& pending, const QString& code);
    QCoro::Task<ApiResponse> pollActivationRequest(PendingActivation pending, QString code);
    QCoro::Task<std::optional<RecoveryStatus>> tryRestore(QString code, QString codeHash);

    QPointer<DeviceCredentials> m_credentials;
    SecureStore m_store;
    RestoreAttempt m_restoreAttempt;
    Delay m_delay;
};

// Removes every run of white space anywhere in the code.
QString stripWhitespace(const QString& code);
bool isActivationCodeShape(const QString& code);
// First 24 lower-case hex digits of SHA-256 over "code:" + the code.
QString activationCodeHash(const QString& code);
ActivationState parseActivationState(const std::optional<QString>& text);
ActivationResult activationResultOf(const ApiResponse& answer, const QString& requestId);
// The outcome's text in the system locale's language (French for "fr", else English).
QString activationMessage(ActivationState state);

} // namespace kvio

KVIO_ENUM_NAMES(kvio::ActivationState, activated, loginSuccess, usedByOtherDevice, invalidCode, expired, cancelled,
                revoked, validationFailed, temporarilyUnavailable, conflict, pending, tooManyAttempts,
                networkUnavailable, notAvailable, restoring)
