#pragma once

#include "lines/line_services.h"

#include "support/memory_secure_storage.h"
#include "support/scripted_http_server.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <optional>

namespace kvio::test {

// One request as a provider server saw it.
struct ProviderRequest {
    int server = 0;
    QString path;
    QUrlQuery query;
    QString username;
    QString password;
    std::optional<QString> action;
    ReceivedRequest raw;
};

using ProviderHandler = std::function<ScriptedReply(const ProviderRequest&)>;

// A provider with several servers of one line, each a plain HTTP server on
// 127.0.0.1. player_api.php answers a check without action from the accounts
// it holds; actions are answered by a handler per action. A server can be
// given a queue of replies to send first, or a handler of its own.
class FakeProvider {
public:
    explicit FakeProvider(int servers = 1);
    ~FakeProvider();

    int serverCount() const { return int(m_servers.size()); }
    // "http://127.0.0.1:port" of a server.
    QString origin(int server) const;
    QStringList origins() const;
    // An address on loopback where nothing listens.
    static QString deadOrigin();

    // The user_info of an active account expiring a year after now.
    static QJsonObject activeUserInfo(const QString& username, const QString& password);
    static QJsonObject serverInfo(int port);
    void addAccount(const QString& username, const QString& password, std::optional<QJsonObject> userInfo = {});
    // The exact body of every answer to a check without action, whoever asks.
    void setLoginBody(std::optional<QByteArray> body) { m_loginBody = std::move(body); }

    void setActionHandler(const QString& action, ProviderHandler handler);
    // "/timeshift/<user>/<password>/<minutes>/<start>/<id>.ts" serves this
    // MPEG-TS clip to an account it holds (the short test clip unless set),
    // and 404 otherwise or for the stream id "404".
    void setTimeshiftClip(QByteArray clip) { m_timeshiftClip = std::move(clip); }
    int timeshiftRequests() const { return m_timeshiftRequests; }
    void queueReplies(int server, const QList<ScriptedReply>& replies);
    // Every answer of that server goes out this long after its request.
    void setServerDelay(int server, std::chrono::milliseconds delay);
    // Replaces every answer of that server (none: back to the provider's own).
    void setServerHandler(int server, ProviderHandler handler);

    QList<ProviderRequest> requests(int server) const;
    int requestCount(int server) const { return int(requests(server).size()); }
    int totalRequests() const;
    int openConnections(int server) const;
    // Late replies of the server not sent yet.
    int pendingReplies(int server) const;

    // Canned answers.
    static ScriptedReply json(int status, const QByteArray& body, const HttpHeaders& headers = {});
    static ScriptedReply html(int status = 200);
    static ScriptedReply plain(int status, const QByteArray& body = {});
    static ScriptedReply rateLimited(const std::optional<QByteArray>& retryAfter = std::nullopt);
    // Says nothing and keeps the connection open: a server too slow to answer.
    static ScriptedReply silent();
    // The reply, sent that long after the request (by the app clock).
    static ScriptedReply later(ScriptedReply reply, std::chrono::milliseconds delay);

    // The single-line keys an earlier version of the app left in the secure store.
    static void seedLegacyLine(MemorySecureStorage& storage, const QString& server, const QString& username,
                               const QString& password, std::optional<QDateTime> lastValidated = std::nullopt);

private:
    struct Server;
    ScriptedReply answer(int server, const ReceivedRequest& raw);
    ScriptedReply defaultAnswer(const ProviderRequest& request) const;

    std::vector<std::unique_ptr<Server>> m_servers;
    QHash<QString, std::pair<QString, QJsonObject>> m_accounts; // user -> password, user_info
    std::optional<QByteArray> m_loginBody;
    QHash<QString, ProviderHandler> m_actions;
    QByteArray m_timeshiftClip;
    mutable int m_timeshiftRequests = 0;
};

// A fresh run for the lines: no stored origin health, no health or shared
// checks in memory, retry delays at their shortest, no hook.
void startFreshLineRun();
// The lines' services a test runs with: a guard that lets loopback servers
// through (the program's lines never run without one), and optionally a store
// and a synchronisation.
LineServices testLineServices(PlaylistStore* store = nullptr, std::function<void()> startPlaylistSync = {});

} // namespace kvio::test
