/*
 * Stands in for the services of the sign-in screen, with public fields as the script and the
 * record. A test sets answers, failures and holds before the screen calls, then reads the counters
 * and argument lists afterwards. Pairing runs through a session which the screen owns and the test
 * reaches by the qr pointer, moving it with showCode and deliver. Plain fields are read at the
 * moment of the call and announce nothing when changed; setRecovery and the session's setValue
 * also emit a signal.
 */
#pragma once

#include "signin/signin_screen_backend.h"

#include <QStringList>

#include <memory>

namespace kvio::test {

// What happened to the QR sessions, kept past their end.
struct QrCounts {
    int starts = 0;
    int pauses = 0;
    int resumes = 0;
    // Set by disposeQrSession and read by deliver. Nothing here sets it back, so it stays true for
    // later sessions sharing these counts.
    bool disposed = false;
};

// A QR pairing session the test moves by hand.
class FakeQrSession : public signin_api::QrPairingSession {
    Q_OBJECT

public:
    // counts must not be null, since starting, pausing, resuming, disposing and delivering all go
    // through it.
    FakeQrSession(signin_api::QrDeliveryHandler onDelivered, std::shared_ptr<QrCounts> counts)
        : m_onDelivered(std::move(onDelivered)), m_counts(std::move(counts)) {}

    signin_api::QrPanelState value() const override { return m_value; }
    void startQrPairing() override;
    // Pausing and resuming are just counted; the panel state and the ticket's expiry stay as they
    // are.
    void pauseQrSession() override { ++m_counts->pauses; }
    void resumeQrSession() override { ++m_counts->resumes; }
    // Marks the end without destroying anything; the session lives until its owner lets it go.
    void disposeQrSession() override { m_counts->disposed = true; }
    Millis qrTicketRemaining() const override;

    void setValue(signin_api::QrPanelState value);
    // A waiting ticket for url, expiring after left.
    void showCode(const QString& url, Millis left, const QString& shortCode = QStringLiteral("K7Q-42P"));
    // What the session does with a completed poll.
    QCoro::Task<bool> deliver(std::optional<QString> playlistId);

private:
    signin_api::QrDeliveryHandler m_onDelivered;
    std::shared_ptr<QrCounts> m_counts;
    signin_api::QrPanelState m_value;
};

// The services behind the sign-in screen, scripted by the test.
class FakeSignInBackend : public SignInScreenBackend {
    Q_OBJECT

public:
    // isAcceptedQrUrl checks against this origin, whereas showCode puts up whatever URL it is
    // given.
    static QString pairingOrigin() { return QStringLiteral("https://pair.kestrivio.test"); }

    // restoreLineSession answers usableLine after restoreDelay (on the app clock).
    bool usableLine = false;
    Millis restoreDelay{0};
    int restoreCalls = 0;
    int playlists = 0;

    // signIn: the answer, or a failure; holdSignIn keeps it waiting until released.
    signin_api::SignInMessage signInAnswer{.ok = false, .key = QStringLiteral("login.err_invalid"), .args = {}};
    // Makes signIn throw, which takes precedence over signInAnswer and over a cancelled token.
    bool signInFails = false;
    // Null means no waiting.
    AsyncStatePtr<void> holdSignIn;
    // User name and password of each call in order, including calls that go on to fail.
    QList<QPair<QString, QString>> signIns;
    QList<signin_api::SignInStage> stagesToReport;

    // Activation is refused by default, so a test of the success path must set this.
    signin_api::ActivationResult activationAnswer{.state = signin_api::ActivationState::invalidCode};
    bool activationFails = false;
    // Throws instead of answering; for a plain refusal set openActivatedAnswer to false.
    bool openActivatedFails = false;
    bool openActivatedAnswer = true;
    bool callRestoreWaiting = false;
    AsyncStatePtr<void> holdActivation;
    QStringList codes;
    // Changes just what hasActivationCodeService reports; activate answers either way.
    bool activationService = true;

    bool openPairedAnswer = true;
    std::optional<RecoveryState> restoreState;
    QList<std::optional<QString>> pairedOpens;

    bool pairingApi = true;
    // Not owned. It points to the newest session and turns null when that one is destroyed, so
    // check it after the screen has closed its panel.
    FakeQrSession* qr = nullptr;
    int qrSessionsMade = 0;
    // One object for all sessions of this backend, so the counts add up across them.
    std::shared_ptr<QrCounts> qrCounts = std::make_shared<QrCounts>();

    bool deviceCredentials = true;
    // Independent of identity and deviceCredentials: a test has to set a matching combination
    // itself.
    IdentityPhase phase = IdentityPhase::unknown;
    std::optional<DeviceIdentity> identity;
    int identityRefreshes = 0;
    bool identityManager = true;
    // Assigning this directly emits no signal; use setRecovery when the screen should react.
    RecoveryStatus recovery;
    bool offerPending = false;
    std::optional<QDateTime> deadline;
    // Not owned, so it must outlive its use by the screen.
    DeliveryInbox* inbox = nullptr;
    int inboxPolls = 0;

    QCoro::Task<bool> restoreLineSession() override;
    QCoro::Task<int> countPlaylists() override;
    QCoro::Task<signin_api::SignInMessage> signIn(QString username, QString password, CancelToken cancel,
                                                  std::function<void(signin_api::SignInStage)> onStage) override;
    QCoro::Task<bool> openPairedPlaylist(std::optional<QString> playlistId, CancelToken cancel) override;
    QCoro::Task<bool> openActivatedPlaylist(std::optional<OrderedJson> playlist, CancelToken cancel) override;
    std::optional<RecoveryState> lastRestoreState() const override { return restoreState; }
    bool hasActivationCodeService() const override { return activationService; }
    QCoro::Task<signin_api::ActivationResult> activate(QString code, std::function<void()> onRestoreWaiting) override;
    QString activationMessage(signin_api::ActivationState state) const override;
    bool hasPairingApi() const override { return pairingApi; }
    std::unique_ptr<signin_api::QrPairingSession>
    createQrPairingSession(signin_api::QrDeliveryHandler onDelivered) override;
    bool isAcceptedQrUrl(const QString& url) const override;
    bool hasDeviceCredentials() const override { return deviceCredentials; }
    IdentityPhase identityPhase() const override { return phase; }
    std::optional<DeviceIdentity> currentIdentity() const override { return identity; }
    QCoro::Task<> refreshIdentity() override;
    bool hasIdentityManager() const override { return identityManager; }
    RecoveryStatus recoveryStatus() const override { return recovery; }
    bool restoreOfferPending() const override { return offerPending; }
    std::optional<QDateTime> waitDeadline() const override { return deadline; }
    bool hasPostRecoveryTask() const override { return false; }
    QCoro::Task<> awaitPostRecoveryTask() override { co_return; }
    DeliveryInbox* deliveryInbox() const override { return inbox; }
    // Leaves the inbox alone, so new deliveries have to be put there by the test.
    void pollInboxNow() override { ++inboxPolls; }

    void setRecovery(RecoveryState state, std::optional<QString> mac = std::nullopt);
    // Lets every held call go on (and end a test cleanly).
    void releaseAll();
};

} // namespace kvio::test
