#pragma once

#include "core/cancel_token.h"
#include "core/clock.h"
#include "signin/activation_code_service.h"
#include "identity/device_credentials.h"
#include "identity/device_identity_manager.h"
#include "signin/qr_pairing_session.h"
#include "signin/sign_in_flow.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kvio {

class DeliveryInbox;

// What the sign-in screen sees of the pairing, activation and sign-in
// services: their own values.
namespace signin_api {

using kvio::ActivationResult;
using kvio::ActivationState;
using kvio::LoginQrPhase;
using kvio::PairingTicket;
using kvio::QrPanelState;
using kvio::SignInMessage;
using kvio::SignInStage;

// The controller behind the QR panel. changed() fires on every new value
// and on every countdown tick.
class QrPairingSession : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    virtual QrPanelState value() const = 0;
    virtual void startQrPairing() = 0;
    virtual void pauseQrSession() = 0;
    virtual void resumeQrSession() = 0;
    virtual void disposeQrSession() = 0;
    // Time left on the current ticket, never negative; zero without one.
    virtual Millis qrTicketRemaining() const = 0;

signals:
    void changed();
};

// Opens a delivered playlist (by its service id); true when it became the active line.
using QrDeliveryHandler = std::function<QCoro::Task<bool>(std::optional<QString> playlistId)>;

} // namespace signin_api

// Everything the sign-in screen drives. Members whose service is absent
// answer "absent" (has... false, nullptr) and the screen leaves that part out.
class SignInScreenBackend : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The start check and the returns from other screens: true when the
    // stored line is usable (restoreLineSession on the screen's line).
    virtual QCoro::Task<bool> restoreLineSession() = 0;
    // Stored playlists, pending deletions left out.
    virtual QCoro::Task<int> countPlaylists() = 0;

    // Sign-in flow.
    virtual QCoro::Task<signin_api::SignInMessage> signIn(QString username, QString password, CancelToken cancel,
                                                          std::function<void(signin_api::SignInStage)> onStage) = 0;
    virtual QCoro::Task<bool> openPairedPlaylist(std::optional<QString> playlistId, CancelToken cancel) = 0;
    virtual QCoro::Task<bool> openActivatedPlaylist(std::optional<OrderedJson> playlist, CancelToken cancel) = 0;
    // Of the last openPairedPlaylist.
    virtual std::optional<RecoveryState> lastRestoreState() const = 0;

    // Activation codes.
    virtual bool hasActivationCodeService() const = 0;
    virtual QCoro::Task<signin_api::ActivationResult> activate(QString code,
                                                               std::function<void()> onRestoreWaiting) = 0;
    virtual QString activationMessage(signin_api::ActivationState state) const = 0;

    // QR pairing: none without a pairing service.
    virtual bool hasPairingApi() const = 0;
    virtual std::unique_ptr<signin_api::QrPairingSession>
    createQrPairingSession(signin_api::QrDeliveryHandler onDelivered) = 0;
    virtual bool isAcceptedQrUrl(const QString& url) const = 0;

    // Device identity.
    virtual bool hasDeviceCredentials() const = 0;
    virtual IdentityPhase identityPhase() const = 0;
    virtual std::optional<DeviceIdentity> currentIdentity() const = 0;
    // Registers the device when needed and publishes its identity.
    virtual QCoro::Task<> refreshIdentity() = 0;
    // The identity manager's values; hasIdentityManager false leaves them unread.
    virtual bool hasIdentityManager() const = 0;
    virtual RecoveryStatus recoveryStatus() const = 0;
    virtual bool restoreOfferPending() const = 0;
    virtual std::optional<QDateTime> waitDeadline() const = 0;
    // The running post-recovery task, joined; completes at once when none runs.
    virtual bool hasPostRecoveryTask() const = 0;
    virtual QCoro::Task<> awaitPostRecoveryTask() = 0;

    // None without an inbox.
    virtual DeliveryInbox* deliveryInbox() const = 0;
    virtual void pollInboxNow() = 0;

signals:
    void identityChanged();
    void identityPhaseChanged();
    void recoveryStatusChanged();
    void restoreOfferPendingChanged();
    // The active playlist changed outside the screen.
    void activeLineChanged();
};

} // namespace kvio
