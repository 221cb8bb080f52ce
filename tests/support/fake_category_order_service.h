#pragma once

#include "support/fake_service.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <deque>

namespace kvio::test {

// The category order routes of the fake service over a small model, served
// by one or more API domains (each a FakeService) that share it: the
// categories and saved order of each playlist, and the order requests by id.
// Answers queued for a domain and path are given first, one per request.
class FakeCategoryOrderService {
public:
    explicit FakeCategoryOrderService(QList<FakeService*> domains);

    struct Category {
        qint64 id = 0;
        QString name;
        QString status = QStringLiteral("available");
    };
    struct Playlist {
        QMap<QString, QList<Category>> categories;
        qint64 revision = 1;
        QMap<QString, QList<qint64>> order;
    };
    // One request as a domain saw it.
    struct Call {
        int domain = 0;
        QByteArray method;
        QByteArray path;
        ReceivedRequest request;
        QJsonObject body() const;
    };

    // path as the client sends it, "/api/v1/...".
    void queue(int domain, const QByteArray& method, const QByteArray& path, int status, const QByteArray& body);

    // Applies an order request held open ("holdOrders"), as the service's panel would.
    void confirmOrder(const QString& requestId);

    QMap<QString, Playlist> playlists;
    // Orders are answered "pending" and applied only by confirmOrder.
    bool holdOrders = false;
    // Each order request's status object as the status call answers it, by request id.
    QMap<QString, QJsonObject> orders;
    QList<Call> calls;
    // "<domain> METHOD /api/v1/..." of each category request, in order.
    QStringList log() const;
    QList<Call> callsTo(const QByteArray& method, const QByteArray& pathEnd) const;

private:
    ScriptedReply handle(int domain, const ReceivedRequest& request);
    ScriptedReply putOrder(const QString& playlistId, const QJsonObject& body);
    ScriptedReply apply(const QString& playlistId, const QJsonObject& body);
    ScriptedReply upload(Playlist& playlist, const QJsonObject& body);

    QMap<QString, std::pair<QString, QJsonObject>> m_held;
    QMap<QByteArray, std::deque<ScriptedReply>> m_queued;
};

} // namespace kvio::test
