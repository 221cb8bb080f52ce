/*
 * Serves the batch and delta routes of one playlist's favorites from a model in which each change
 * gets a new revision. Both routes go through answer, which prefers a queued reply, then the
 * failure set for all requests, and only then the model. A batch first applies its ops through
 * putRemote and deleteRemote, the same calls a test can use to play another device; state then
 * collects what changed after the client's since.
 */
#include "support/fake_favorites_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

namespace kvio::test {

FakeFavoritesService::FakeFavoritesService(FakeService& service, QString playlistId)
    : m_service(service), m_playlistId(std::move(playlistId)) {
    m_service.route("POST", batchPath(),
                    [this](const ReceivedRequest& request) { return answer(request, m_batchQueue, true); });
    m_service.route("GET", deltaPath(),
                    [this](const ReceivedRequest& request) { return answer(request, m_deltaQueue, false); });
}

QByteArray FakeFavoritesService::batchPath() const {
    return "/api/v1/playlists/" + m_playlistId.toUtf8() + "/favorites/batch";
}

QByteArray FakeFavoritesService::deltaPath() const {
    return "/api/v1/playlists/" + m_playlistId.toUtf8() + "/favorites";
}

void FakeFavoritesService::queueBatch(int status, const QByteArray& body) {
    m_batchQueue.emplace_back(status, body);
}

void FakeFavoritesService::queueDelta(int status, const QByteArray& body) {
    m_deltaQueue.emplace_back(status, body);
}

// Gives the number in the since parameter, 12 for "?since=12", or -1 when the query, the parameter
// or a valid number is missing.
qint64 FakeFavoritesService::sinceOf(const ReceivedRequest& request) {
    const qsizetype query = request.target.indexOf('?');
    if (query < 0) {
        return -1;
    }
    const QUrlQuery q(QString::fromUtf8(request.target.mid(query + 1)));
    bool ok = false;
    const qint64 since = q.queryItemValue(QStringLiteral("since")).toLongLong(&ok);
    return ok ? since : -1;
}

// Cuts the array out of the raw body without parsing it, so the text keeps the order and spacing
// the client sent. Without an opening bracket and a later closing one it is empty.
QByteArray FakeFavoritesService::opsTextOf(const ReceivedRequest& request) {
    // The body is {"ops":[...]}: the array is everything between the first "[" and the last "]".
    const qsizetype start = request.body.indexOf('[');
    const qsizetype end = request.body.lastIndexOf(']');
    return start < 0 || end < start ? QByteArray() : request.body.mid(start, end - start + 1);
}

void FakeFavoritesService::putRemote(const QJsonObject& item) {
    const QString key = item.value("content_type").toString() + ':' + item.value("content_id").toString();
    model[key] = Entry{item, ++revision, false};
}

// The entry stays as a deletion mark with a new revision, so state can report it to clients that
// saw the item earlier. A later putRemote for the same key replaces the mark.
void FakeFavoritesService::deleteRemote(const QString& type, const QString& id) {
    const QString key = type + ':' + id;
    model[key] = Entry{QJsonObject{{"content_type", type}, {"content_id", id}}, ++revision, true};
}

QJsonObject FakeFavoritesService::state(qint64 since) const {
    QJsonArray items;
    QJsonArray deleted;
    for (const Entry& entry : model) {
        // An entry at the since revision itself is left out: a client at 4 gets the change made at
        // 5, not the one at 4.
        if (entry.revision <= since) {
            continue;
        }
        if (entry.deleted) {
            deleted.append(QJsonObject{{"content_type", entry.item.value("content_type")},
                                       {"content_id", entry.item.value("content_id")}});
        } else {
            items.append(entry.item);
        }
    }
    return QJsonObject{{"items", items}, {"deleted", deleted}, {"revision", revision}, {"scope", scope}};
}

ScriptedReply FakeFavoritesService::answer(const ReceivedRequest& request,
                                           std::deque<std::pair<int, QByteArray>>& queue, bool batch) {
    auto reply = [](int status, const QByteArray& body) {
        if (status == 0) {
            return ScriptedReply{QByteArray(), true};
        }
        return ScriptedReply{jsonReply(status, body)};
    };
    // A scripted answer leaves the model and resultStatus untouched, so the ops of a batch
    // answered this way are not applied.
    if (!queue.empty()) {
        const auto [status, body] = queue.front();
        queue.pop_front();
        return reply(status, body);
    }
    if (m_failAll != 0) {
        return reply(m_failAll, "{\"error\":\"scripted\"}");
    }
    const qint64 since = std::max<qint64>(sinceOf(request), 0);
    QJsonArray results;
    if (batch) {
        const QJsonArray ops = QJsonDocument::fromJson(request.body).object().value("ops").toArray();
        for (int i = 0; i < ops.size(); ++i) {
            const QJsonObject op = ops[i].toObject();
            // Looked up by the op's position; an op with no scripted status is applied. With
            // another status the op changes neither model nor revision.
            const QString status = resultStatus.value(i, QStringLiteral("applied"));
            results.append(QJsonObject{{"status", status}});
            if (status != QLatin1String("applied")) {
                continue;
            }
            QJsonObject item = op;
            item.remove("op");
            if (op.value("op").toString() == QLatin1String("delete")) {
                deleteRemote(op.value("content_type").toString(), op.value("content_id").toString());
            } else {
                putRemote(item);
            }
        }
        // The scripted statuses count for one batch only.
        resultStatus.clear();
    }
    // Built after the ops, so the answer to a batch carries the revision they led to.
    QJsonObject body = state(since);
    if (batch) {
        body.insert("results", results);
    }
    return ScriptedReply{jsonReply(200, QJsonDocument(body).toJson(QJsonDocument::Compact))};
}

} // namespace kvio::test
