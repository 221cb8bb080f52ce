/*
 * Gives a FakeService the pairing, activation and login endpoints that sign-in needs. A route is
 * one text, the method, a space and the path, and that text also names its queue of one-off
 * replies. Every registered handler takes from its queue first and falls back to the default
 * answer, which is built from the sessions, codes and accounts held here. The handlers keep a
 * pointer to this object, so it must live as long as the service may still receive requests for
 * them.
 */
#include "support/fake_signin_routes.h"

#include <QDateTime>
#include <QJsonDocument>

namespace kvio::test {

namespace {

// Decodes after splitting, so an escaped slash stays part of the id: "/x/a%2Fb?c=1" gives "a/b".
QString lastSegment(const QByteArray& target) {
    const QByteArray path = targetPath(target);
    return QString::fromUtf8(QByteArray::fromPercentEncoding(path.mid(path.lastIndexOf('/') + 1)));
}

QByteArray methodOf(const QByteArray& route) {
    return route.left(route.indexOf(' '));
}
QByteArray pathOfRoute(const QByteArray& route) {
    return route.mid(route.indexOf(' ') + 1);
}

} // namespace

FakeSignInRoutes::FakeSignInRoutes(FakeService& service) : m_service(&service) {
    // Route and handler are captured by value because the returned closure is kept by the service
    // after this constructor ends.
    const auto guarded = [this](const QByteArray& route, std::function<ScriptedReply(const ReceivedRequest&)> handler) {
        return [this, route, handler](const ReceivedRequest& request) {
            // A queued reply skips the handler and its effects: a queued error for kCreate uses up
            // no session number.
            if (auto next = queued(route)) {
                return *next;
            }
            return handler(request);
        };
    };
    service.route("POST", pathOfRoute(kCreate), guarded(kCreate, [this](const ReceivedRequest&) { return create(); }));
    // A prefix route, since the pairing id is the last part of the path.
    service.routePrefix("GET", pathOfRoute(kPoll),
                        guarded(kPoll, [this](const ReceivedRequest& r) { return poll(lastSegment(r.target)); }));
    service.routePrefix("DELETE", pathOfRoute(kCancel),
                        guarded(kCancel, [](const ReceivedRequest&) { return jsonObjectReply(204, {}); }));
    service.route("POST", pathOfRoute(kActivate),
                  guarded(kActivate, [this](const ReceivedRequest& r) { return activate(r); }));
    // No request is known by default, so a test that wants another status has to queue it.
    service.routePrefix("GET", pathOfRoute(kRequestStatus), guarded(kRequestStatus, [](const ReceivedRequest&) {
                            return jsonObjectReply(404, {{"state", "unknown_request"}});
                        }));
    service.route("POST", pathOfRoute(kLogin), guarded(kLogin, [this](const ReceivedRequest& r) { return login(r); }));
}

void FakeSignInRoutes::queue(const QByteArray& route, int status, const QByteArray& body, const HttpHeaders& headers,
                             std::chrono::milliseconds delay) {
    // Replies go out in the order they were queued, one per request. The route text must equal the
    // registered one, or the reply is not picked up.
    m_queued[route].push_back(ScriptedReply{jsonReply(status, body, headers), false, delay});
}

void FakeSignInRoutes::queueHang(const QByteArray& route) {
    // Holds back one answer; the request after it is served normally, unlike with
    // FakeService::hang.
    m_queued[route].push_back(ScriptedReply{});
}

void FakeSignInRoutes::queueDrop(const QByteArray& route) {
    m_queued[route].push_back(ScriptedReply{{}, true});
}

std::optional<ScriptedReply> FakeSignInRoutes::queued(const QByteArray& route) {
    auto it = m_queued.find(route);
    if (it == m_queued.end() || it->empty()) {
        return std::nullopt;
    }
    // Copied before pop_front, which destroys the element.
    ScriptedReply next = it->front();
    it->pop_front();
    return next;
}

QList<ReceivedRequest> FakeSignInRoutes::callsTo(const QByteArray& route) const {
    QList<ReceivedRequest> out;
    const QByteArray method = methodOf(route);
    const QByteArray path = pathOfRoute(route);
    for (const ReceivedRequest& request : m_service->calls()) {
        const QByteArray target = targetPath(request.target);
        // A route ending in a slash matches every path below it, others just the exact path.
        // Requests answered from the queue are included, as the list comes from the service's log.
        if (request.method == method && (path.endsWith('/') ? target.startsWith(path) : target == path)) {
            out.push_back(request);
        }
    }
    return out;
}

QList<QJsonObject> FakeSignInRoutes::bodiesTo(const QByteArray& route) const {
    QList<QJsonObject> out;
    for (const ReceivedRequest& request : callsTo(route)) {
        out.push_back(QJsonDocument::fromJson(request.body).object());
    }
    return out;
}

QStringList FakeSignInRoutes::idsOf(const QByteArray& route) const {
    QStringList out;
    for (const ReceivedRequest& request : callsTo(route)) {
        // One entry per request, so a session polled three times appears three times.
        out.push_back(lastSegment(request.target));
    }
    return out;
}

void FakeSignInRoutes::completeSession(const QString& pairingId, const std::optional<QString>& playlistId) {
    // An empty playlistId still marks the session completed; the poll answer then leaves out
    // playlist_id. The session need not have been created yet.
    m_completed.insert(pairingId, playlistId);
}

ScriptedReply FakeSignInRoutes::create() {
    const QString id = QStringLiteral("pair-%1").arg(++m_created);
    // The 24 equal letters make each URL differ from its neighbours: the first session gets "b",
    // the 25th "z", the 26th "a", and the 27th "b" again. The expiry uses the system clock, so
    // moving the app clock does not shift it.
    QJsonObject body{{"pairing_id", id},
                     {"qr_url", qrOrigin + QStringLiteral("/pair/") + QString(24, QLatin1Char('a' + m_created % 26))},
                     {"short_code", QStringLiteral("K7Q%1").arg(m_created)},
                     {"expires_at", QDateTime::currentDateTimeUtc().addSecs(600).toString(Qt::ISODate)},
                     {"device", QJsonObject{{"virtual_mac", "02:00:00:00:00:01"}, {"device_key", "KEY-0001"}}}};
    if (pollInterval) {
        body.insert("poll_interval", *pollInterval);
    }
    return jsonObjectReply(201, body);
}

ScriptedReply FakeSignInRoutes::poll(const QString& id) {
    // Any id with this beginning counts as a session and is pending until completed, even if
    // create never issued it.
    if (!id.startsWith(QLatin1String("pair-"))) {
        return jsonObjectReply(404, {{"error", "not_found"}});
    }
    auto it = m_completed.constFind(id);
    if (it == m_completed.constEnd()) {
        return jsonObjectReply(200, {{"status", "pending"}});
    }
    QJsonObject body{{"status", "completed"}};
    // The first star reads the map entry, the second the optional inside it.
    if (*it) {
        body.insert("playlist_id", **it);
    }
    return jsonObjectReply(200, body);
}

ScriptedReply FakeSignInRoutes::activate(const ReceivedRequest& request) {
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    // The code is not used up, so sending it again activates again.
    auto it = codes.constFind(body.value("code").toString());
    if (it == codes.constEnd()) {
        return jsonObjectReply(404, {{"state", "invalid_code"}});
    }
    return jsonObjectReply(200, {{"state", "activated"}, {"playlist", *it}});
}

ScriptedReply FakeSignInRoutes::login(const ReceivedRequest& request) {
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    auto it = accounts.constFind(body.value("username").toString());
    // An unknown name and a wrong password get the same answer, with status 200: the refusal is in
    // the body. The end check must come first, as the iterator is read right after it.
    if (it == accounts.constEnd() || it->password != body.value("password").toString()) {
        return jsonObjectReply(200, {{"account", "invalid"}});
    }
    return jsonObjectReply(200, {{"account", "valid"}, {"playlist", it->playlist}});
}

} // namespace kvio::test
