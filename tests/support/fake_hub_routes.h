#pragma once

#include "support/fake_service.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>

#include <deque>

namespace kvio::test {

// The fake service's routes of the service session: configuration, settings,
// device report, client actions and their acks, notices and their receipts,
// diagnostics. Answers queued for a route are given first, one per request;
// after them the route's standing answer.
class FakeHubRoutes {
public:
    explicit FakeHubRoutes(FakeService& service);

    // path as the client sends it, "/api/v1/...".
    void queue(const QByteArray& method, const QByteArray& path, int status, const QByteArray& body);
    void setAnswer(const QByteArray& method, const QByteArray& path, int status, const QByteArray& body);

    QList<ReceivedRequest> callsTo(const QByteArray& method, const QByteArray& path) const;
    // Acks and receipts: every request under the prefix, in order.
    QList<ReceivedRequest> callsUnder(const QByteArray& method, const QByteArray& prefix) const;
    static QJsonObject bodyOf(const ReceivedRequest& request);

    static inline const QByteArray kConfig = "/api/v1/config";
    static inline const QByteArray kSettings = "/api/v1/devices/me/settings";
    static inline const QByteArray kReport = "/api/v1/devices/me/report";
    static inline const QByteArray kActions = "/api/v1/client-actions";
    static inline const QByteArray kNotices = "/api/v1/notices";
    static inline const QByteArray kDiagnostics = "/api/v1/diagnostics";

private:
    struct Answer {
        int status = 200;
        QByteArray body;
    };
    void add(const QByteArray& method, const QByteArray& path, Answer standing, bool prefix = false);

    FakeService* m_service;
    QMap<QByteArray, std::deque<Answer>> m_queued;
    QMap<QByteArray, Answer> m_standing;
};

} // namespace kvio::test
