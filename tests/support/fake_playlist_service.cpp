/*
 * Plays the playlist side of the service by routing requests to handlers that read and change an
 * in-memory model. Each route is wrapped so that a queued reply for the exact method and path
 * wins, and the model is consulted only when none is left. Uploads and applied deliveries add to
 * the same playlist list that listing, activation and removal work on. A delivery stays in the
 * inbox through apply and leaves it on ack, and a link request leaves once it is decided.
 */
#include "support/fake_playlist_service.h"

#include <QJsonDocument>

namespace kvio::test {

namespace {
const QByteArray kPlaylists = "/api/v1/playlists";
const QByteArray kDeliveries = "/api/v1/deliveries/";
const QByteArray kLinks = "/api/v1/reseller-link-requests/";

// The id between prefix and the next "/" (or the end).
QString idAfter(const QByteArray& path, const QByteArray& prefix) {
    // For "/api/v1/playlists/srv-1/home" and the prefix "/api/v1/playlists/", rest is "srv-1/home"
    // and the result "srv-1". The slash is searched for before percent-decoding, so an encoded
    // "%2F" stays part of the id instead of ending it.
    const QByteArray rest = path.mid(prefix.size());
    const qsizetype slash = rest.indexOf('/');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(slash < 0 ? rest : rest.left(slash)));
}

// The inbox must match exactly, while the others match by prefix and so include the paths below
// them.
bool isOwnPath(const QByteArray& path) {
    return path.startsWith(kPlaylists) || path == "/api/v1/inbox" || path.startsWith(kDeliveries) ||
           path.startsWith(kLinks);
}
} // namespace

FakePlaylistService::FakePlaylistService(FakeService& service) : m_service(&service) {
    // Wraps a handler so that a queued reply replaces it entirely. The handler does not run in
    // that case, so a scripted failure or success leaves the model as it was: a queued 201 for an
    // upload adds no record.
    const auto guarded = [this](std::function<ScriptedReply(const ReceivedRequest&)> handler) {
        return [this, handler](const ReceivedRequest& request) {
            if (auto next = queued(request)) {
                return *next;
            }
            return handler(request);
        };
    };
    service.route("GET", kPlaylists, guarded([this](const ReceivedRequest&) { return list(); }));
    service.route("POST", kPlaylists, guarded([this](const ReceivedRequest& r) { return create(r); }));
    // The prefix carries a trailing slash, which keeps the plain list path on its own route. Under
    // it only paths ending in "/home" are served, and others get 404.
    service.routePrefix("GET", kPlaylists + '/', guarded([this](const ReceivedRequest& r) {
                            const QByteArray path = targetPath(r.target);
                            if (!path.endsWith("/home")) {
                                return jsonObjectReply(404, {{"error", "not_found"}});
                            }
                            return home(idAfter(path, kPlaylists + '/'), r);
                        }));
    service.routePrefix("DELETE", kPlaylists + '/', guarded([this](const ReceivedRequest& r) {
                            return remove(idAfter(targetPath(r.target), kPlaylists + '/'));
                        }));
    service.routePrefix("POST", kPlaylists + '/', guarded([this](const ReceivedRequest& r) {
                            const QByteArray path = targetPath(r.target);
                            if (!path.endsWith("/activate")) {
                                return jsonObjectReply(404, {{"error", "not_found"}});
                            }
                            return activate(idAfter(path, kPlaylists + '/'));
                        }));
    service.route("GET", "/api/v1/inbox", guarded([this](const ReceivedRequest&) { return inbox(); }));
    // Both delivery steps share one prefix route, so the ending of the path picks the handler
    // after the id has been cut out.
    service.routePrefix("POST", kDeliveries, guarded([this](const ReceivedRequest& r) {
                            const QByteArray path = targetPath(r.target);
                            const QString id = idAfter(path, kDeliveries);
                            if (path.endsWith("/apply")) {
                                return apply(id);
                            }
                            if (path.endsWith("/ack")) {
                                return ack(id, r);
                            }
                            return jsonObjectReply(404, {{"error", "not_found"}});
                        }));
    service.routePrefix("POST", kLinks, guarded([this](const ReceivedRequest& r) {
                            return decide(idAfter(targetPath(r.target), kLinks), r);
                        }));
}

// The path must be the full one requested, ids included, even for routes registered by prefix:
// "/api/v1/deliveries/d1/ack" scripts the ack of d1 alone. Repeated calls line up and are used in
// the order they were queued.
void FakePlaylistService::queue(const QByteArray& method, const QByteArray& path, int status, const QByteArray& body,
                                std::chrono::milliseconds delay) {
    m_queued[method + ' ' + path].push_back(ScriptedReply{jsonReply(status, body), false, delay});
}

// A default-constructed reply joins the same queue as the ordinary ones and so takes its turn
// among them.
void FakePlaylistService::queueHang(const QByteArray& method, const QByteArray& path) {
    m_queued[method + ' ' + path].push_back(ScriptedReply{});
}

std::optional<ScriptedReply> FakePlaylistService::queued(const ReceivedRequest& request) {
    auto& replies = m_queued[request.method + ' ' + targetPath(request.target)];
    if (replies.empty()) {
        return std::nullopt;
    }
    // The reply is copied out before the pop, which destroys the element that front refers to.
    ScriptedReply next = replies.front();
    replies.pop_front();
    return next;
}

QList<ReceivedRequest> FakePlaylistService::callsTo(const QByteArray& method, const QByteArray& path) const {
    return m_service->callsTo(method, path);
}

QList<QJsonObject> FakePlaylistService::bodiesTo(const QByteArray& method, const QByteArray& path) const {
    return m_service->bodiesTo(method, path);
}

// Other routes of the shared service are filtered out, and paths are logged through targetPath, so
// entries can be compared with the plain paths.
QStringList FakePlaylistService::log() const {
    QStringList out;
    for (const auto& request : m_service->calls()) {
        const QByteArray path = targetPath(request.target);
        if (isOwnPath(path)) {
            out.append(QString::fromUtf8(request.method + ' ' + path));
        }
    }
    return out;
}

QJsonObject FakePlaylistService::xtreamCredentials(const QString& server, const QString& user,
                                                   const QString& password) {
    return {{"server_urls", QJsonArray{server}}, {"username", user}, {"password", password}};
}

// The returned reference points into playlists, so adjust the record at once and do not keep it
// across a later append or removal. Ids are not checked for duplicates, and record finds the first
// match.
QJsonObject& FakePlaylistService::addRecord(const QString& id, const QJsonObject& credentials, const QString& name) {
    QJsonObject record{{"id", id},
                       {"credentials", credentials},
                       {"source", "user_app"},
                       {"subscription", QJsonObject{{"linked", false}}},
                       {"revision", 1}};
    // Without a name the field is left out of the record rather than sent as an empty string.
    if (!name.isEmpty()) {
        record.insert("name", name);
    }
    playlists.append(record);
    return playlists.last();
}

// The pointer lets the caller edit the stored record in place, and holds only until the list next
// changes. An unknown id gives null.
QJsonObject* FakePlaylistService::record(const QString& id) {
    for (QJsonObject& record : playlists) {
        if (record.value("id").toString() == id) {
            return &record;
        }
    }
    return nullptr;
}

ScriptedReply FakePlaylistService::list() {
    QJsonArray array;
    for (const QJsonObject& record : playlists) {
        array.append(record);
    }
    return jsonObjectReply(200, {{"playlists", array}});
}

ScriptedReply FakePlaylistService::create(const ReceivedRequest& request) {
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    QJsonObject credentials;
    // Only the credential fields present in the upload are copied, so a playlist given by "url"
    // gets no empty server or user fields.
    for (const char* key : {"server_urls", "username", "password", "url"}) {
        if (body.contains(key)) {
            credentials.insert(key, body.value(key));
        }
    }
    // The counter moves on with each upload and does not go back on removal: after srv-1 is
    // created and deleted, the next upload is srv-2. Records added directly do not advance it.
    QJsonObject& created =
        addRecord(QStringLiteral("srv-%1").arg(++m_created), credentials, body.value("name").toString());
    // Replaces the unlinked subscription that addRecord put in, before the record is sent back.
    created.insert("subscription", QJsonObject{{"linked", linkUploads}});
    return jsonObjectReply(201, {{"playlist", created}});
}

ScriptedReply FakePlaylistService::remove(const QString& id) {
    // The size before removal is kept to tell a deletion (204) from an unknown id (404).
    const qsizetype before = playlists.size();
    playlists.removeIf([&](const QJsonObject& r) { return r.value("id").toString() == id; });
    return playlists.size() < before ? ScriptedReply{jsonReply(204, {})}
                                     : jsonObjectReply(404, {{"error", "not_found"}});
}

// The id is checked first, so a request for an unknown playlist leaves the current active flags
// alone. Otherwise every record gets the flag, which clears it on the one that was active before.
ScriptedReply FakePlaylistService::activate(const QString& id) {
    if (!record(id)) {
        return jsonObjectReply(404, {{"error", "not_found"}});
    }
    for (QJsonObject& r : playlists) {
        r.insert("is_active", r.value("id").toString() == id);
    }
    return jsonObjectReply(200, {{"ok", true}});
}

// Curated lists are looked up in homes alone, so an id can have one without a matching record in
// playlists.
ScriptedReply FakePlaylistService::home(const QString& id, const ReceivedRequest& request) {
    const auto it = homes.constFind(id);
    if (it == homes.constEnd()) {
        return jsonObjectReply(404, {{"error", "not_found"}});
    }
    // An entry with an empty ETag is excluded before the comparison, so it is sent in full each
    // time and a missing request header cannot count as a match.
    if (!it->etag.isEmpty() && request.headers.value("if-none-match") == it->etag) {
        return ScriptedReply{httpResponse(304, {})};
    }
    HttpHeaders headers;
    if (!it->etag.isEmpty()) {
        headers.set("ETag", it->etag);
    }
    return ScriptedReply{jsonReply(200, compactJson({{"items", it->items}}), headers)};
}

// Both arrays are present even when empty, while "poll_after" appears only when a value is set.
// Entries carry just their ids; the details of a delivery come from apply.
ScriptedReply FakePlaylistService::inbox() {
    QJsonObject body;
    if (pollAfter) {
        body.insert("poll_after", *pollAfter);
    }
    QJsonArray approvalList;
    for (const QString& id : approvals) {
        approvalList.append(QJsonObject{{"id", id}});
    }
    QJsonArray deliveryList;
    for (const Delivery& d : deliveries) {
        deliveryList.append(QJsonObject{{"id", d.id}});
    }
    body.insert("approvals", approvalList);
    body.insert("deliveries", deliveryList);
    return jsonObjectReply(200, body);
}

ScriptedReply FakePlaylistService::apply(const QString& id) {
    for (const Delivery& d : deliveries) {
        if (d.id != id) {
            continue;
        }
        QJsonObject body{{"state", "ready"}};
        if (d.record) {
            // The delivery stays listed until it is acked, so apply can be called again. This
            // check keeps a repeat from adding the same record twice.
            if (!record(d.record->value("id").toString())) {
                playlists.append(*d.record);
            }
            body.insert("playlist_id", d.record->value("id"));
        } else {
            body.insert("playlist_id", QStringLiteral("srv-missing"));
        }
        if (!d.onArrival.isEmpty()) {
            body.insert("on_arrival", d.onArrival);
        }
        if (!d.result.isEmpty()) {
            body.insert("result", d.result);
        }
        return jsonObjectReply(200, body);
    }
    // An unknown or already acked delivery is reported in the body with status 200, not as an HTTP
    // error.
    return jsonObjectReply(200, {{"state", "gone"}, {"error_code", "not_found"}});
}

// The result is recorded even for an id that is not in the inbox, and the answer is 200 either
// way. A second ack for the same id overwrites the first.
ScriptedReply FakePlaylistService::ack(const QString& id, const ReceivedRequest& request) {
    acks.insert(id, QJsonDocument::fromJson(request.body).object().value("result").toString());
    deliveries.removeIf([&](const Delivery& d) { return d.id == id; });
    return jsonObjectReply(200, {{"ok", true}});
}

// A request can be decided once: it leaves approvals here, so deciding it again gets 404 and keeps
// the recorded decision.
ScriptedReply FakePlaylistService::decide(const QString& id, const ReceivedRequest& request) {
    if (!approvals.contains(id)) {
        return jsonObjectReply(404, {{"error", "not_found"}});
    }
    const QString decision = QJsonDocument::fromJson(request.body).object().value("decision").toString();
    decisions.insert(id, decision);
    approvals.removeAll(id);
    // Only the exact text "allow" links; a missing or unreadable decision is stored as an empty
    // string and answered "denied".
    return jsonObjectReply(200, {{"status", decision == QLatin1String("allow") ? "linked" : "denied"}});
}

} // namespace kvio::test
