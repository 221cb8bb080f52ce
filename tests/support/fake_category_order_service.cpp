/*
 * Answers playlist category and category-order requests from an in-memory model that several
 * domains share. The constructor binds one handler to each domain; it records the call, gives a
 * queued reply if one waits, and otherwise reads or changes the model. A sent order passes through
 * putOrder to apply, which checks the revision and leaves the outcome in orders, where the status
 * route finds it. With holdOrders set, that last step waits in m_held until confirmOrder.
 */
#include "support/fake_category_order_service.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace kvio::test {

namespace {
const QByteArray kPlaylists = "/api/v1/playlists/";
const QByteArray kOrders = "/api/v1/category-orders/";
const QStringList kTypes{QStringLiteral("live"), QStringLiteral("vod"), QStringLiteral("series")};

QJsonArray idArray(const QList<qint64>& ids) {
    QJsonArray array;
    for (const qint64 id : ids) {
        array.append(id);
    }
    return array;
}

QJsonObject orderObject(const QMap<QString, QList<qint64>>& order) {
    QJsonObject object;
    for (auto it = order.cbegin(); it != order.cend(); ++it) {
        object.insert(it.key(), idArray(it.value()));
    }
    return object;
}

ScriptedReply notFound(const char* error) {
    return jsonObjectReply(404, {{"error", error}});
}
} // namespace

QJsonObject FakeCategoryOrderService::Call::body() const {
    return QJsonDocument::fromJson(request.body).object();
}

FakeCategoryOrderService::FakeCategoryOrderService(QList<FakeService*> domains) {
    for (int i = 0; i < domains.size(); ++i) {
        // The index is captured by value, so each domain's routes report their own number. They
        // also keep this, which must outlive the requests.
        const auto route = [this, i](const ReceivedRequest& request) { return handle(i, request); };
        domains[i]->routePrefix("GET", kPlaylists, route);
        domains[i]->routePrefix("PUT", kPlaylists, route);
        domains[i]->routePrefix("GET", kOrders, route);
    }
}

void FakeCategoryOrderService::queue(int domain, const QByteArray& method, const QByteArray& path, int status,
                                     const QByteArray& body) {
    // The key must be built exactly as in handle, for example "1 PUT
    // /api/v1/playlists/p1/categories"; an answer queued for domain 0 is not given to domain 1.
    m_queued[QByteArray::number(domain) + ' ' + method + ' ' + path].push_back(ScriptedReply{jsonReply(status, body)});
}

QStringList FakeCategoryOrderService::log() const {
    QStringList out;
    for (const Call& call : calls) {
        out.append(QStringLiteral("%1 %2 %3").arg(call.domain).arg(QString::fromUtf8(call.method),
                                                                   QString::fromUtf8(call.path)));
    }
    return out;
}

QList<FakeCategoryOrderService::Call> FakeCategoryOrderService::callsTo(const QByteArray& method,
                                                                        const QByteArray& pathEnd) const {
    QList<Call> out;
    for (const Call& call : calls) {
        if (call.method == method && call.path.endsWith(pathEnd)) {
            out.append(call);
        }
    }
    return out;
}

ScriptedReply FakeCategoryOrderService::handle(int domain, const ReceivedRequest& request) {
    const QByteArray path = targetPath(request.target);
    // Recorded before the reply is chosen, so calls that get a queued answer or a 404 are in the
    // log too.
    calls.append(Call{domain, request.method, path, request});
    auto& queued = m_queued[QByteArray::number(domain) + ' ' + request.method + ' ' + path];
    if (!queued.empty()) {
        ScriptedReply next = queued.front();
        queued.pop_front();
        return next;
    }
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    if (path.startsWith(kOrders)) {
        const QString id = QString::fromUtf8(QByteArray::fromPercentEncoding(path.mid(kOrders.size())));
        return orders.contains(id) ? jsonObjectReply(200, orders.value(id)) : notFound("category_order_not_found");
    }
    const QByteArray rest = path.mid(kPlaylists.size());
    const qsizetype slash = rest.indexOf('/');
    const QString playlistId = QString::fromUtf8(QByteArray::fromPercentEncoding(rest.left(slash)));
    // The tail keeps its slash: "p1/category-order" splits into "p1" and "/category-order".
    // Without a slash the tail is empty and matches no route below, so the answer is a 404.
    const QByteArray tail = slash < 0 ? QByteArray() : rest.mid(slash);
    // Checked before operator[] below, which would add an empty playlist for an unknown id.
    if (!playlists.contains(playlistId)) {
        return notFound("playlist_not_found");
    }
    Playlist& playlist = playlists[playlistId];
    if (request.method == "GET" && tail == "/category-order") {
        return jsonObjectReply(200, {{"revision", playlist.revision}, {"categories", orderObject(playlist.order)}});
    }
    if (request.method == "GET" && tail == "/categories") {
        QJsonObject categories;
        for (const QString& type : kTypes) {
            QJsonArray entries;
            for (const Category& c : playlist.categories.value(type)) {
                entries.append(QJsonObject{{"category_id", c.id}, {"name", c.name}, {"status", c.status}});
            }
            categories.insert(type, entries);
        }
        return jsonObjectReply(200, {{"categories", categories}});
    }
    if (request.method == "PUT" && tail == "/categories") {
        return upload(playlist, body);
    }
    if (request.method == "PUT" && tail == "/category-order") {
        return putOrder(playlistId, body);
    }
    return notFound("not_found");
}

// Merges the sent categories one type at a time; a type left out of the body stays as it is. A
// known id keeps its stored name, and a new id sent twice is added once.
ScriptedReply FakeCategoryOrderService::upload(Playlist& playlist, const QJsonObject& body) {
    QJsonObject types;
    for (const QString& type : kTypes) {
        if (!body.contains(type)) {
            continue;
        }
        const QJsonObject list = body.value(type).toObject();
        QList<Category>& known = playlist.categories[type];
        QList<qint64> sent;
        QJsonArray added;
        for (const QJsonValue& item : list.value("items").toArray()) {
            const qint64 id = item.toObject().value("category_id").toInteger();
            sent.append(id);
            const bool isKnown = std::any_of(known.cbegin(), known.cend(), [id](const Category& c) { return c.id == id; });
            if (!isKnown) {
                known.append(Category{id, item.toObject().value("name").toString()});
                added.append(id);
            }
        }
        // Only a complete list says something about the ids it lacks. With 1, 2 and 3 known, a
        // complete list of 2, 3 and 4 adds 4, marks 1 removed and the others available; a partial
        // list leaves the status of known ids alone.
        if (list.value("complete").toBool()) {
            for (Category& c : known) {
                c.status = sent.contains(c.id) ? QStringLiteral("available") : QStringLiteral("removed");
            }
        }
        types.insert(type, QJsonObject{{"added", added}});
    }
    return jsonObjectReply(200, {{"types", types}});
}

// Looks at the request id before the revision. A repeat gets 200 with the stored object, even if
// the first answer was a 409 or a pending 202, and does not raise the revision again.
ScriptedReply FakeCategoryOrderService::putOrder(const QString& playlistId, const QJsonObject& body) {
    const QString requestId = body.value("request_id").toString();
    if (orders.contains(requestId)) {
        // The same request again: its outcome as it stands.
        return jsonObjectReply(200, orders.value(requestId));
    }
    if (holdOrders) {
        // The body is kept unchecked: expected_revision is compared only when confirmOrder applies
        // it.
        m_held.insert(requestId, {playlistId, body});
        orders.insert(requestId, {{"status", "pending"}, {"request_id", requestId}});
        return jsonObjectReply(202, orders.value(requestId));
    }
    return apply(playlistId, body);
}

ScriptedReply FakeCategoryOrderService::apply(const QString& playlistId, const QJsonObject& body) {
    Playlist& playlist = playlists[playlistId];
    const QString requestId = body.value("request_id").toString();
    const QJsonValue expected = body.value("expected_revision");
    // An explicit null skips the check. A missing key is not null and reads as 0, so it conflicts
    // with a playlist at its starting revision 1.
    if (!expected.isNull() && expected.toInteger() != playlist.revision) {
        orders.insert(requestId, {{"status", "conflict"},
                                  {"request_id", requestId},
                                  {"error", "revision_conflict"},
                                  {"error_detail", QJsonObject{{"current_revision", playlist.revision},
                                                               {"current_categories", orderObject(playlist.order)}}}});
        return jsonObjectReply(409, orders.value(requestId));
    }
    const QJsonObject categories = body.value("categories").toObject();
    // Types absent from the request keep their saved order; a type that is present has its whole
    // list replaced.
    for (auto it = categories.constBegin(); it != categories.constEnd(); ++it) {
        QList<qint64> ids;
        for (const QJsonValue& id : it.value().toArray()) {
            ids.append(id.toInteger());
        }
        playlist.order.insert(it.key(), ids);
    }
    // Raised once per applied request, before the outcome is built: an order expecting revision 1
    // is confirmed as 2.
    ++playlist.revision;
    orders.insert(requestId, {{"status", "confirmed"},
                              {"request_id", requestId},
                              {"confirmed_revision", playlist.revision},
                              {"confirmed_categories", orderObject(playlist.order)}});
    return jsonObjectReply(200, orders.value(requestId));
}

// Expects the id of an order still held. The result replaces the pending entry in orders and can
// be a conflict: of two held orders for one playlist that both expect revision 1, the second
// confirmed finds revision 2.
void FakeCategoryOrderService::confirmOrder(const QString& requestId) {
    const auto held = m_held.take(requestId);
    orders.remove(requestId);
    apply(held.first, held.second);
}

} // namespace kvio::test
