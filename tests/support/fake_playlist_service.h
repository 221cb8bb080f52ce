#pragma once

#include "support/fake_service.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QStringList>

#include <chrono>
#include <deque>
#include <optional>

namespace kvio::test {

// The playlist, inbox and reseller-link routes of the fake service over a
// small model: the service's playlist records, the inbox's approvals and
// deliveries. Answers queued for a path are given first, one per request.
class FakePlaylistService {
public:
    explicit FakePlaylistService(FakeService& service);

    // path as the client sends it, "/api/v1/...".
    void queue(const QByteArray& method, const QByteArray& path, int status, const QByteArray& body,
               std::chrono::milliseconds delay = {});
    void queueHang(const QByteArray& method, const QByteArray& path);

    QList<ReceivedRequest> callsTo(const QByteArray& method, const QByteArray& path) const;
    QList<QJsonObject> bodiesTo(const QByteArray& method, const QByteArray& path) const;
    // "METHOD /api/v1/..." of each playlist, inbox and link request, in order.
    QStringList log() const;

    // A record as the service lists it; created records get ids "srv-1", "srv-2", ...
    QJsonObject& addRecord(const QString& id, const QJsonObject& credentials, const QString& name = {});
    QJsonObject* record(const QString& id);
    static QJsonObject xtreamCredentials(const QString& server, const QString& user,
                                         const QString& password = QStringLiteral("pw"));

    QList<QJsonObject> playlists;
    // "subscription"."linked" of the records that uploads create.
    bool linkUploads = false;
    // A delivery and the record that applying it adds to the list (none: the
    // apply answers "ready" for a playlist the list does not hold).
    struct Delivery {
        QString id;
        std::optional<QJsonObject> record;
        QString onArrival;
        QString result;
    };
    QList<Delivery> deliveries;
    QStringList approvals;
    std::optional<qint64> pollAfter;
    // Delivery id -> the "result" of its ack.
    QMap<QString, QString> acks;
    // Link request id -> "allow" or "deny".
    QMap<QString, QString> decisions;
    // The curated Home list of a playlist id (GET /api/v1/playlists/<id>/home):
    // its "items" and the ETag it goes with (empty: none sent). A request whose
    // If-None-Match names that ETag gets 304; an id without a list gets 404.
    struct CuratedHome {
        QJsonArray items;
        QByteArray etag;
    };
    QMap<QString, CuratedHome> homes;

private:
    std::optional<ScriptedReply> queued(const ReceivedRequest& request);
    ScriptedReply list();
    ScriptedReply create(const ReceivedRequest& request);
    ScriptedReply remove(const QString& id);
    ScriptedReply activate(const QString& id);
    ScriptedReply inbox();
    ScriptedReply apply(const QString& id);
    ScriptedReply ack(const QString& id, const ReceivedRequest& request);
    ScriptedReply decide(const QString& id, const ReceivedRequest& request);
    ScriptedReply home(const QString& id, const ReceivedRequest& request);

    FakeService* m_service;
    QMap<QByteArray, std::deque<ScriptedReply>> m_queued;
    int m_created = 0;
};

} // namespace kvio::test
