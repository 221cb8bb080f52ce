#pragma once

#include "support/fake_service.h"
#include "support/scripted_http_server.h"

#include <QByteArray>
#include <QList>

#include <memory>
#include <optional>

namespace kvio::test {

// The service's help content as GET /api/v1/app-content serves it: 200 with
// the body and its tag, or 304 when the request's If-None-Match is the tag.
struct AppContentRoute {
    int status = 200; // a status other than 200 is sent as it is, with an error body
    QByteArray body = "{}";
    std::optional<QByteArray> etag;
    // The If-None-Match of each request, empty when it had none.
    QList<QByteArray> conditions;
};
std::shared_ptr<AppContentRoute> serveAppContent(FakeService& service);

// POST /api/v1/support/reports answered with a fixed status and body.
void serveSupportReports(FakeService& service, int status, const QByteArray& body = "{}");

// An image host on loopback. It honours Range with 206, image/png and the
// asked-for slice of a 4096-byte image at /poster.png (other paths: 404); as a portal it answers every request
// 200 with an HTML page.
class FakeImageServer {
public:
    FakeImageServer();
    QString url(const QString& path = QStringLiteral("/poster.png")) const;
    void setPortal(bool portal) { m_portal = portal; }
    const QList<ReceivedRequest>& requests() const { return m_server.requests(); }
    static QByteArray image();

private:
    ScriptedReply answer(const ReceivedRequest& request) const;

    ScriptedHttpServer m_server;
    bool m_portal = false;
};

} // namespace kvio::test
