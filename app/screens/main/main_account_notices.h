#pragma once

#include "session/service_hub.h"
#include "ui_kit/focus_button.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

class QWidget;

namespace kvio {

class AppNavigator;
class LineSession;
class ServiceSession;

// The provider's account record says the line is refused: "auth" is "0", or
// the status is banned or disabled. No record: never.
bool isLineRefused(const LineSession& session);
// The local expiry date as yyyy-MM-dd; "Unknown" without a record, or when
// "exp_date" is missing, not a whole number or beyond what a date holds.
QString lineExpiryDateText(const LineSession& session);

// What a notice dialog says, in the language of the system locale ("fr" or
// else "en"), never the UI language.
struct NoticeDialogTexts {
    QString id;
    QString title;
    QString message;
    QString confirmLabel;
};
QString noticeLanguage();
NoticeDialogTexts noticeDialogTexts(const ServiceNotice& notice, const QString& language);

// What the account warnings and the notices need of the main screen that
// runs them. It outlives the MainAccountNotices it serves.
class MainAccountHost {
public:
    virtual ~MainAccountHost() = default;
    // The screen is mounted and not closed; false from the moment its route
    // is removed (the widget itself goes later).
    virtual bool isScreenShown() const = 0;
    // The screen's route is the top route (a screen without a route counts as current).
    virtual bool isRouteCurrent() const = 0;
    virtual LineSession* lineSession() const = 0;
    // The line the program plays on, a copy of lineSession's once restored
    // (and what the sign-in screen restores first); none when there is none.
    virtual LineSession* playedLine() const { return nullptr; }
    // None when the program runs without the service.
    virtual ServiceSession* serviceSession() const = 0;
    // A widget of the screen, for the kit's queued dialogs.
    virtual QWidget* dialogRequester() const = 0;
    virtual AppNavigator* navigator() const = 0;
};

// The main screen's two kinds of interruptions: the provider's refused or
// expired line (open the playlists or sign out) and the service's notices,
// one dialog at a time with their receipts. Overlapping requests are
// dropped, not queued.
class MainAccountNotices : public QObject {
    Q_OBJECT

public:
    static inline const QString kPlaylistsButtonKey = QStringLiteral("btn_top_playlists");
    // The route that shows the sign-in screen.
    static inline const QString kSignInRoute = QStringLiteral("/login");

    explicit MainAccountNotices(MainAccountHost& host, QObject* parent = nullptr);

    bool accountDialogBusy() const { return m_accountDialogGuard; }
    bool noticeShowing() const { return m_noticeShowing; }

    // After the line check, when the account record changes and after an
    // account refresh that changed it.
    QCoro::Task<> checkAccountStatus();
    // Runs action unless guard is busy; the guard is clear again on every way out.
    QCoro::Task<> runWhileNotBusy(bool& guard, AsyncAction action);
    QCoro::Task<> showLineRefusedOrExpiredDialog(bool refused);
    // Also the top bar's playlists button.
    QCoro::Task<> openPlaylistsFromTopBar();
    // Also the profile menu's sign-out.
    QCoro::Task<> signOutToLogin();
    // When the pending notices change and at the end of every initial load.
    QCoro::Task<> showPendingNotices();

private:
    bool shown() const { return m_host.isScreenShown(); }

    MainAccountHost& m_host;
    bool m_accountDialogGuard = false;
    bool m_noticeShowing = false;
};

} // namespace kvio
