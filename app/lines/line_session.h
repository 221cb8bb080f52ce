#pragma once

#include "core/async_state.h"
#include "core/cancel_token.h"
#include "core/clock.h"
#include "core/secure_store.h"
#include "lines/line_check.h"
#include "lines/line_services.h"
#include "lines/origin_health_registry.h"
#include "lines/playlist_records.h"
#include "net/origin_guard.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kvio {

class PlaylistStore;

struct LineCheckOptions {
    std::optional<QString> preferredOrigin;
    bool store = true;
    // "kestrivio" for a sign-in through the maker's own login servers.
    std::optional<QString> ownerTag;
    LineCheckLimits limits;
    std::optional<CancelToken> cancel;
};

// An IPTV line in memory: its servers, user name, password, the provider's
// account record and when a check last confirmed it. Each screen that needs a
// line holds its own; every live one is reachable through liveLineSessions(),
// so a change of stored credentials reaches them all.
class LineSession : public QObject {
    Q_OBJECT

public:
    // The services of the session the line belongs to: its guard, store and synchronisation.
    explicit LineSession(LineServices services, QObject* parent = nullptr);
    ~LineSession() override;

    const LineServices& services() const { return m_services; }

    std::optional<QString> serverUrl;
    QStringList serverUrls;
    std::optional<QString> preferredOrigin;
    std::optional<QString> username;
    std::optional<QString> password;
    bool signedIn = false;
    std::optional<QJsonObject> userInfo;
    std::optional<QJsonObject> serverInfo;
    std::optional<QDateTime> lastValidated;
    Millis revalidationInterval{7LL * 24 * 3600 * 1000};
    std::function<void()> onCredentialsChanged;
    // The running background check, its answer already applied to this session.
    AsyncStatePtr<LineCheckResult> pendingBackgroundCheck;
    std::function<void()> onStatusChanged;
    // How the provider took the last account refresh: ok for any answer of
    // the player API, the transport failure when it could not be reached, the
    // intercepted outcome for a page that is not the player API; none while
    // nothing was asked (no line, no usable origin).
    std::optional<OriginOutcome> accountRefreshOutcome;
    // Called when the stored line this session holds was deleted; the session
    // has already let go of it and stores nothing more for it.
    std::function<void()> onLineRemoved;

    // True when a usable line is in the session afterwards.
    QCoro::Task<bool> restoreLineSession();
    QCoro::Task<LineCheckResult> validateLineCredentials(QStringList servers, QString username, QString password,
                                                         LineCheckOptions options = {});
    QCoro::Task<bool> storeLineLogin(QStringList servers, QString username, QString password,
                                     std::optional<QString> answeringOrigin, std::optional<LoginReply> reply,
                                     std::optional<QString> preferredOrigin, std::optional<QString> ownerTag);
    // Starts or joins the check of this line in the background; returns at once.
    void checkLineInBackground();
    LineCheckResult applyBackgroundCheck(const LineCheckResult& result, const QString& checkedUser,
                                         const QString& checkedPassword);
    QCoro::Task<bool> refreshAccountInfo();
    QCoro::Task<> signOutLine();
    // Lets go of the line in memory only: nothing more is stored for it.
    void forgetLine();
    QString lineScopeKey() const;

    struct StoredServers {
        QString password;
        std::optional<QString> preferredOrigin;
        QStringList servers;
    };
    QCoro::Task<StoredServers> loadStoredServers(QString server, QString username, QString password);
    void fillLineSession(const QString& server, const QStringList& servers, const QString& username,
                         const QString& password, std::optional<QDateTime> validated, std::optional<QString> preferred);
    QCoro::Task<> storeAccountInfo();
    QCoro::Task<> loadStoredAccountInfo();

private:
    QCoro::Task<> storeAccountInfoNow(std::optional<QJsonObject> user, std::optional<QJsonObject> server);

    LineServices m_services;
    SecureStore m_secure;
    // The last storeLineLogin failed on a full disk.
    bool m_storeFailedFull = false;
};

// 16 hex digits over the host of the line's address and its user name: the
// folder and scope key of the line's catalogue.
QString lineScopeKeyFor(const std::optional<QString>& serverUrl, const QString& username);

// Every session still alive, oldest first.
QList<QPointer<LineSession>> liveLineSessions();

// The check of a line over its servers, without storing anything.
QCoro::Task<LineCheckResult> checkLineCredentials(LineServices services, QStringList servers, QString username,
                                                  QString password, std::optional<QString> preferredOrigin,
                                                  LineCheckLimits limits, std::optional<CancelToken> cancel);
// Each address trimmed, "/player_api.php" and trailing "/" removed; empty ones dropped.
QStringList cleanServerAddresses(const QStringList& servers);

std::optional<LineOriginKey> lineOriginKeyOf(const LineSession& session);
// The preferred origin, or none when the guard refused it for these credentials.
std::optional<QString> guardCheckedPreferred(OriginGuard* guard, const std::optional<QString>& preferred,
                                             const QStringList& servers, const std::optional<QString>& username,
                                             const std::optional<QString>& password);
QStringList lineOriginCandidates(const LineSession& session);
// The server to use now, or the session's stored address.
std::optional<QString> currentLineOrigin(const LineSession& session);

// A stream address carrying this line's credentials on a foreign host, moved
// onto the line's first candidate; any other address unchanged.
QString adoptForeignStreamUrl(const QString& address, const LineSession& session);

// The credentials hook of the playlist store: the changed credentials of a
// playlist reach the live sessions of that line; the guard of the store's
// session forgets its verdicts on the old and new preferred servers.
QCoro::Task<> applyCredentialsToLiveSessions(OriginGuard* guard, std::optional<PlaylistCredentials> old,
                                             PlaylistCredentials fresh);
// The line-removed hook of the playlist store: live sessions of that line let go of it.
void forgetRemovedLineInLiveSessions(const QString& username, const QStringList& hosts);
// Installs applyCredentialsToLiveSessions and forgetRemovedLineInLiveSessions
// on the store unless it has those hooks already; guard is its session's.
void installLineSessionHooks(PlaylistStore& store, OriginGuard* guard);

// What the origin guard asks of a line, answered from a live session.
class SessionOriginSource final : public LineOriginSource {
public:
    explicit SessionOriginSource(const LineSession& session) : m_session(&session) {}
    QStringList lineOriginCandidates() override;
    int originIndexOfUrl(const QString& address, const QStringList& origins) const override;

private:
    QPointer<const LineSession> m_session;
};

// Forgets the shared background checks (a test starting a new run).
void resetLineSessionsForTests();

} // namespace kvio
