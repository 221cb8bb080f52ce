#pragma once

#include "signin/signin_screen_backend.h"
#include "lines/line_session.h"

#include <QPointer>

#include <memory>
#include <optional>

namespace kvio {

class ServiceSession;
class SignInFlow;

// The sign-in screen's services, answered by the service session: its
// sign-in flow over the screen's own line, the pairing and activation
// clients, the identity and the inbox. A store-only session has none of
// them and the screen shows only what works without.
class SessionSignInBackend final : public SignInScreenBackend {
    Q_OBJECT

public:
    explicit SessionSignInBackend(ServiceSession& session, QObject* parent = nullptr);
    ~SessionSignInBackend() override;

    QCoro::Task<bool> restoreLineSession() override;
    QCoro::Task<int> countPlaylists() override;

    QCoro::Task<SignInMessage> signIn(QString username, QString password, CancelToken cancel,
                                      std::function<void(SignInStage)> onStage) override;
    QCoro::Task<bool> openPairedPlaylist(std::optional<QString> playlistId, CancelToken cancel) override;
    QCoro::Task<bool> openActivatedPlaylist(std::optional<OrderedJson> playlist, CancelToken cancel) override;
    std::optional<RecoveryState> lastRestoreState() const override;

    bool hasActivationCodeService() const override;
    QCoro::Task<ActivationResult> activate(QString code, std::function<void()> onRestoreWaiting) override;
    QString activationMessage(ActivationState state) const override;

    bool hasPairingApi() const override;
    std::unique_ptr<signin_api::QrPairingSession>
    createQrPairingSession(signin_api::QrDeliveryHandler onDelivered) override;
    bool isAcceptedQrUrl(const QString& url) const override;

    bool hasDeviceCredentials() const override;
    IdentityPhase identityPhase() const override;
    std::optional<DeviceIdentity> currentIdentity() const override;
    QCoro::Task<> refreshIdentity() override;
    bool hasIdentityManager() const override;
    RecoveryStatus recoveryStatus() const override;
    bool restoreOfferPending() const override;
    std::optional<QDateTime> waitDeadline() const override;
    bool hasPostRecoveryTask() const override;
    QCoro::Task<> awaitPostRecoveryTask() override;

    DeliveryInbox* deliveryInbox() const override;
    void pollInboxNow() override;

    // The line the screen checks and the flow signs in on.
    LineSession& line() { return *m_line; }

private:
    QCoro::Task<> noteActiveLine(bool announce);
    void onIdentityPublished();

    QPointer<ServiceSession> m_session;
    // The session's active line, else one of the backend's own.
    std::unique_ptr<LineSession> m_ownLine;
    LineSession* m_line;
    std::unique_ptr<SignInFlow> m_flow;
    // The active playlist's local id as last read; none before the first read.
    std::optional<std::optional<QString>> m_activeId;
    IdentityPhase m_phase = IdentityPhase::unknown;
};

} // namespace kvio
