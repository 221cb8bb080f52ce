/*
 * Runs one or more loopback HTTP servers that act as the mirrors of a single IPTV provider. Each
 * request is parsed, recorded under its server and answered from that server's queue, then its
 * handler, then the shared default behaviour. Accounts, action handlers and the login body belong
 * to the provider as a whole, so the servers differ only in what is scripted for them and in their
 * delay. The functions at the end prepare the line code under test: stored credentials, services
 * and a clean process state.
 */
#include "support/fake_provider.h"

#include "support/media_fixtures.h"

#include "core/key_value_store.h"
#include "lines/failover_runner.h"
#include "lines/line_services.h"
#include "lines/line_session.h"
#include "net/origin_guard.h"
#include "support/fake_network_core.h"
#include "support/test_env.h"

#include <QFile>

#include <QJsonDocument>
#include <QTcpServer>
#include <QUrl>

namespace kvio::test {

// State of one server, addressed by its index throughout. The delay is a minimum for each of its
// replies, and seen keeps requests in order of arrival.
struct FakeProvider::Server {
    std::unique_ptr<ScriptedHttpServer> http;
    QList<ScriptedReply> queued;
    ProviderHandler handler;
    std::chrono::milliseconds delay{0};
    QList<ProviderRequest> seen;
};

FakeProvider::FakeProvider(int servers) {
    for (int i = 0; i < servers; ++i) {
        auto server = std::make_unique<Server>();
        // The callback holds this and the index, so the provider has to stay at the same address
        // while its servers run.
        server->http =
            std::make_unique<ScriptedHttpServer>([this, i](const ReceivedRequest& raw) { return answer(i, raw); });
        if (!server->http->listen()) {
            qFatal("fake provider cannot listen on loopback");
        }
        m_servers.push_back(std::move(server));
    }
}

// Defined here because destroying the owned servers needs the complete Server type.
FakeProvider::~FakeProvider() = default;

QString FakeProvider::origin(int server) const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_servers.at(size_t(server))->http->port());
}

QStringList FakeProvider::origins() const {
    QStringList out;
    for (int i = 0; i < serverCount(); ++i) {
        out << origin(i);
    }
    return out;
}

// Listening on port 0 lets the system choose a free port. It is read before closing, since a
// closed server reports 0, and the close leaves the origin with no listener of ours, so that
// connecting to it fails.
QString FakeProvider::deadOrigin() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

// The expiry is one year from now, so the account stays valid whenever the test runs. It is sent
// as a string of Unix seconds, and "max_connections" is a string too, while "auth" is a number.
QJsonObject FakeProvider::activeUserInfo(const QString& username, const QString& password) {
    const qint64 expiry = QDateTime::currentDateTimeUtc().addYears(1).toSecsSinceEpoch();
    return QJsonObject{{"username", username},
                       {"password", password},
                       {"auth", 1},
                       {"status", "Active"},
                       {"exp_date", QString::number(expiry)},
                       {"max_connections", "1"}};
}

QJsonObject FakeProvider::serverInfo(int port) {
    return QJsonObject{{"url", "127.0.0.1"},
                       {"port", QString::number(port)},
                       {"timezone", "UTC"},
                       {"timestamp_now", QDateTime::currentSecsSinceEpoch()},
                       {"time_now", QDateTime::currentDateTimeUtc().toString("yyyy-MM-dd HH:mm:ss")}};
}

// The password argument is what logins are checked against; a custom userInfo changes only the
// body returned after a match. Adding the same username again replaces the account.
void FakeProvider::addAccount(const QString& username, const QString& password, std::optional<QJsonObject> userInfo) {
    m_accounts.insert(username, {password, userInfo.value_or(activeUserInfo(username, password))});
}

void FakeProvider::setActionHandler(const QString& action, ProviderHandler handler) {
    m_actions.insert(action, std::move(handler));
}

// Replies are appended to those still waiting, and each serves one request whatever its path.
void FakeProvider::queueReplies(int server, const QList<ScriptedReply>& replies) {
    m_servers.at(size_t(server))->queued += replies;
}

void FakeProvider::setServerDelay(int server, std::chrono::milliseconds delay) {
    m_servers.at(size_t(server))->delay = delay;
}

void FakeProvider::setServerHandler(int server, ProviderHandler handler) {
    m_servers.at(size_t(server))->handler = std::move(handler);
}

QList<ProviderRequest> FakeProvider::requests(int server) const {
    return m_servers.at(size_t(server))->seen;
}

int FakeProvider::totalRequests() const {
    int total = 0;
    for (const auto& server : m_servers) {
        total += int(server->seen.size());
    }
    return total;
}

int FakeProvider::openConnections(int server) const {
    return m_servers.at(size_t(server))->http->openConnectionCount();
}

int FakeProvider::pendingReplies(int server) const {
    return m_servers.at(size_t(server))->http->pendingReplies();
}

ScriptedReply FakeProvider::answer(int index, const ReceivedRequest& raw) {
    Server& server = *m_servers.at(size_t(index));
    // The request target has only a path and query, so a dummy scheme and host are put in front to
    // let QUrl parse it.
    const QUrl url(QStringLiteral("http://fake") + QString::fromLatin1(raw.target));
    ProviderRequest request;
    request.server = index;
    request.path = url.path();
    request.query = QUrlQuery(url);
    request.username = request.query.queryItemValue(QStringLiteral("username"), QUrl::FullyDecoded);
    request.password = request.query.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded);
    // The action stays unset when the parameter is absent, which is how a login differs from an
    // action call; "action=" gives a set but empty action.
    if (request.query.hasQueryItem(QStringLiteral("action"))) {
        request.action = request.query.queryItemValue(QStringLiteral("action"), QUrl::FullyDecoded);
    }
    request.raw = raw;
    // Recorded before the reply is chosen, so a handler that looks at the request list finds its
    // own request in it.
    server.seen.append(request);
    // Only the chosen branch is evaluated: while queued replies remain the handler is not called,
    // and with a handler in place the accounts and actions are not consulted.
    ScriptedReply reply = !server.queued.isEmpty() ? server.queued.takeFirst()
                          : server.handler         ? server.handler(request)
                                                   : defaultAnswer(request);
    // The longer delay wins and they are not added: with a server delay of 200 ms, a 50 ms reply
    // waits 200 ms and a 300 ms reply still waits 300 ms.
    reply.delay = std::max(reply.delay, server.delay);
    return reply;
}

ScriptedReply FakeProvider::defaultAnswer(const ProviderRequest& request) const {
    if (request.path.startsWith(QLatin1String("/timeshift/"))) {
        // Counted before any check, so timeshift requests that end in 404 are included.
        ++m_timeshiftRequests;
        const QStringList parts = request.path.split(QLatin1Char('/'));
        // "", "timeshift", user, password, minutes, start, id.ts
        const auto account = parts.size() == 7 ? m_accounts.constFind(QUrl::fromPercentEncoding(parts[2].toUtf8()))
                                               : m_accounts.constEnd();
        // A clip set on the provider comes before the shared media fixture. With neither, the clip
        // is empty and the request gets 404.
        const QByteArray clip = !m_timeshiftClip.isEmpty() ? m_timeshiftClip
                                : mediaClips()           ? mediaClips()->ts
                                                         : QByteArray();
        // A path without exactly seven parts leaves account at the end, and that test comes first
        // so that parts[3] and parts[6] are not read from a shorter list. The id "404.ts" gives a
        // missing programme even for a valid account.
        if (account == m_accounts.constEnd() || account->first != QUrl::fromPercentEncoding(parts[3].toUtf8()) ||
            parts[6] == QLatin1String("404.ts") || clip.isEmpty()) {
            return plain(404, "not found");
        }
        return {httpResponse(200, clip, {{"Content-Type", "video/mp2t"}}), false};
    }
    if (request.path != QLatin1String("/player_api.php")) {
        return plain(404, "not found");
    }
    // Actions are answered before the account lookup, so credentials are not checked here; a
    // handler that cares must do it itself. An action without a handler gets an empty list.
    if (request.action) {
        if (const auto handler = m_actions.value(*request.action)) {
            return handler(request);
        }
        return json(200, "[]");
    }
    // A fixed login body takes precedence over the accounts and is returned for any username and
    // password.
    if (m_loginBody) {
        return json(200, *m_loginBody);
    }
    const auto account = m_accounts.constFind(request.username);
    if (account == m_accounts.constEnd() || account->first != request.password) {
        // A rejected login is a 200 whose body says "auth":0, so the client has to read the body
        // to notice it.
        return json(200, R"({"user_info":{"auth":0}})");
    }
    const QJsonObject body{{"user_info", account->second},
                           {"server_info", serverInfo(m_servers.at(size_t(request.server))->http->port())}};
    return json(200, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

ScriptedReply FakeProvider::json(int status, const QByteArray& body, const HttpHeaders& headers) {
    HttpHeaders all = headers;
    // The default type is added only when the caller gave none, which lets a test send JSON under
    // a different content type.
    if (!all.contains("Content-Type")) {
        all.set("Content-Type", "application/json");
    }
    return {httpResponse(status, body, all)};
}

ScriptedReply FakeProvider::html(int status) {
    return {httpResponse(status, "<!DOCTYPE html><html><body><form>Sign in to the network</form></body></html>",
                         {{"Content-Type", "text/html; charset=utf-8"}}),
            false};
}

ScriptedReply FakeProvider::plain(int status, const QByteArray& body) {
    return {httpResponse(status, body, {{"Content-Type", "text/plain"}}), false};
}

// Without a value the Retry-After header is left out altogether, which is a different case from
// sending it empty.
ScriptedReply FakeProvider::rateLimited(const std::optional<QByteArray>& retryAfter) {
    HttpHeaders headers{{"Content-Type", "text/plain"}};
    if (retryAfter) {
        headers.set("Retry-After", *retryAfter);
    }
    return {httpResponse(429, "slow down", headers), false};
}

ScriptedReply FakeProvider::silent() {
    return {{}, false};
}

// Replaces the delay of the reply; the delay of the server can still lengthen it when the reply is
// sent.
ScriptedReply FakeProvider::later(ScriptedReply reply, std::chrono::milliseconds delay) {
    reply.delay = delay;
    return reply;
}

void FakeProvider::seedLegacyLine(MemorySecureStorage& storage, const QString& server, const QString& username,
                                  const QString& password, std::optional<QDateTime> lastValidated) {
    storage.values.insert(QStringLiteral("iptv_server_url"), server);
    storage.values.insert(QStringLiteral("iptv_username"), username);
    storage.values.insert(QStringLiteral("iptv_password"), password);
    // Without a date the key is not written, which stands for a line that has no recorded
    // validation. A value already in the storage is left there.
    if (lastValidated) {
        storage.values.insert(QStringLiteral("iptv_last_validated"), lastValidated->toString(Qt::ISODateWithMs));
    }
}

LineServices testLineServices(PlaylistStore* store, std::function<void()> startPlaylistSync) {
    // Names resolve to nothing: only the loopback addresses of the fakes pass.
    static FakeNetworkCore core;
    // Both objects are static and shared by all callers. The guard keeps a pointer to core, so
    // core is declared first and thereby destroyed last.
    static OriginGuard guard(&core);
    return LineServices{&guard, store, std::move(startPlaylistSync)};
}

void startFreshLineRun() {
    // The store is closed and the close awaited before its file is deleted, so that the next use
    // starts from no saved data.
    await(KeyValueStore::closeProcessStore());
    QFile::remove(KeyValueStore::filePath());
    OriginHealthRegistry::instance().resetForTests();
    // Returning the lower bound makes random picks repeatable from run to run.
    OriginHealthRegistry::instance().setRandomSource([](int low, int) { return low; });
    resetLineSessionsForTests();
}

} // namespace kvio::test
