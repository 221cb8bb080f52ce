#pragma once

#include "core/cancel_token.h"
#include "core/clock.h"
#include "signin/signin_screen_backend.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

namespace kvio {

enum class LoginMethod { userPassword, activationCode };

// The sign-in screen's state and decisions, drivable without a window: the
// start check, the submissions, the status line, the QR session, the
// identity and inbox watches, and the one road to the main screen.
class SignInScreenState : public QObject {
    Q_OBJECT

public:
    static constexpr Millis kStartCheckLimit{3000};
    static constexpr Millis kStatusLifetime{8000};
    static constexpr Millis kRestoreWaitRefresh{15000};
    static constexpr Millis kInboxPollEvery{60000};
    static constexpr Millis kPostRecoveryLimit{30000};

    // screen: the widget whose route this is (toasts, dialogs, navigation).
    SignInScreenState(std::shared_ptr<SignInScreenBackend> backend, QWidget* screen);
    ~SignInScreenState() override;

    SignInScreenBackend* backend() const { return m_backend.get(); }

    // Set-up when the screen is first shown; close when it goes away.
    void setUp();
    void afterFirstFrame();
    void close();
    // Open, and its route not popped.
    bool isShown() const;

    // Forms.
    QString usernameText, passwordText, codeText;
    LoginMethod method() const { return m_method; }
    void selectLoginMethod(LoginMethod method);
    QCoro::Task<> submitUserPassword();
    QCoro::Task<> submitActivationCode();
    void setSignInStatus(const QString& text);
    bool busy() const { return m_busy; }
    std::optional<signin_api::SignInStage> stage() const { return m_stage; }
    bool passwordHidden() const { return m_passwordHidden; }
    void togglePasswordHidden();
    QString status() const { return m_status; }
    bool restoreWaiting() const { return m_restoreWaiting; }
    // "restore.signin_waiting" with the time left until the identity manager's deadline.
    QString restoreWaitText() const;

    // QR panel.
    signin_api::QrPairingSession* qr() const { return m_qr.get(); }
    bool checkDone() const { return m_checkDone; }
    void refreshQrFromButton();
    // True when the panel drawn for a settled state should take the focus back.
    bool takeRefocusRefresh();
    QCoro::Task<bool> openQrDeliveredPlaylist(std::optional<QString> playlistId);

    // Without the service (no device registration) there is no QR code, no
    // code and no MAC: a line comes from the playlists kept on this device, or
    // from the build's own login servers.
    bool deviceOnly() const;

    // Identity and the MAC.
    std::optional<QString> mac() const { return m_mac; }
    bool identityIssue() const;
    bool restoreShown() const;
    bool macShown() const;
    bool pairingServiceUnavailable() const;
    // The text in the MAC's place, and whether it is one of the small notes.
    QString macValueText() const;
    bool macValueIsNote() const;
    QString restoreLabel() const;
    int playlistCount() const { return m_playlistCount; }
    QCoro::Task<> copyMac();

    // The action row and the pages over this one.
    QCoro::Task<> openHelp();
    QCoro::Task<> openPlaylists();
    QCoro::Task<> openRestore();
    std::optional<QString> lastFocusedAction() const { return m_lastFocusedAction; }
    void noteActionFocused(const QString& key);

    // Back: the exit question, once at a time, only while no dialog shows.
    void confirmSignInExit();

    bool hasLeft() const { return m_left; }
    void leaveSignInForHome();

signals:
    // The page re-reads the state.
    void changed();
    // The QR session has a new value or its countdown ticked.
    void qrChanged();

private:
    QCoro::Task<> startSignInCheck();
    QCoro::Task<> refreshPlaylistCount();
    QCoro::Task<> waitHubThenRestoreLine();
    QCoro::Task<> restoreAndLeave();
    QCoro::Task<> presentSignInInbox();
    QCoro::Task<> openOver(QString route);
    void startQrSession();
    void announceRecoveryStatus();
    void updateShownMac();
    bool isCurrentRoute() const;
    void rebuild();

    std::shared_ptr<SignInScreenBackend> m_backend;
    QPointer<QWidget> m_screen;
    bool m_setUp = false;
    bool m_closed = false;
    LoginMethod m_method = LoginMethod::userPassword;
    bool m_busy = false;
    std::optional<signin_api::SignInStage> m_stage;
    bool m_checkDone = false;
    bool m_passwordHidden = true;
    bool m_left = false;
    QString m_status;
    std::unique_ptr<ClockTimer> m_statusTimer;
    CancelToken m_cancel;
    std::optional<QString> m_mac;
    int m_playlistCount = 0;
    std::unique_ptr<signin_api::QrPairingSession> m_qr;
    bool m_refocusRefresh = false;
    bool m_restoreWaiting = false;
    std::unique_ptr<ClockTimer> m_restoreWaitTimer;
    std::optional<RecoveryState> m_lastRecoveryState;
    std::unique_ptr<ClockTimer> m_inboxTimer;
    std::optional<QString> m_lastFocusedAction;
    QList<QMetaObject::Connection> m_watches;
};

} // namespace kvio
