#pragma once

#include "support/fake_service.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <deque>

namespace kvio::test {

// The favourites routes of one service playlist: the batch POST and the delta
// GET over a small model (favourites by key with the revision that last
// touched them). Scripted answers, queued per route, come first.
class FakeFavoritesService {
public:
    FakeFavoritesService(FakeService& service, QString playlistId);

    QByteArray batchPath() const;
    QByteArray deltaPath() const;

    // One answer for the next request (status 0: the connection closes without one).
    void queueBatch(int status, const QByteArray& body = "{}");
    void queueDelta(int status, const QByteArray& body = "{}");
    // Every request of the route answered like this from now on (until cleared).
    void failAll(int status) { m_failAll = status; }

    QList<ReceivedRequest> batches() const { return m_service.callsTo("POST", batchPath()); }
    QList<ReceivedRequest> deltas() const { return m_service.callsTo("GET", deltaPath()); }
    // The "since" of a request, -1 without one.
    static qint64 sinceOf(const ReceivedRequest& request);
    // The text of the "ops" array as the request carried it.
    static QByteArray opsTextOf(const ReceivedRequest& request);

    QString scope = QStringLiteral("set-1");
    qint64 revision = 0;
    // Results of the next batch the model answers, by op index ("applied" otherwise).
    QMap<int, QString> resultStatus;
    struct Entry {
        QJsonObject item;
        qint64 revision = 0;
        bool deleted = false;
    };
    QMap<QString, Entry> model; // "type:id"

    // Puts a favourite on the service side as another device would.
    void putRemote(const QJsonObject& item);
    void deleteRemote(const QString& type, const QString& id);

private:
    ScriptedReply answer(const ReceivedRequest& request, std::deque<std::pair<int, QByteArray>>& queue,
                         bool batch);
    QJsonObject state(qint64 since) const;

    FakeService& m_service;
    QString m_playlistId;
    std::deque<std::pair<int, QByteArray>> m_batchQueue;
    std::deque<std::pair<int, QByteArray>> m_deltaQueue;
    int m_failAll = 0;
};

} // namespace kvio::test
