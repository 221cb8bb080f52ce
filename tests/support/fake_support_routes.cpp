/*
 * Adds help-content and support-report routes to a FakeService the caller passes in, and runs a
 * separate loopback server that plays an image host. The help route shares one AppContentRoute
 * with the test, which can change the status, body or tag between requests and read back the
 * conditions received. The image host picks its answer in a fixed order: portal page, then path,
 * then Range.
 */
#include "support/fake_support_routes.h"

#include <QRegularExpression>

namespace kvio::test {

std::shared_ptr<AppContentRoute> serveAppContent(FakeService& service) {
    auto route = std::make_shared<AppContentRoute>();
    // The handler holds its own shared_ptr, so the state outlives a test that drops the returned
    // pointer.
    service.route("GET", "/api/v1/app-content", [route](const ReceivedRequest& request) {
        const QByteArray condition = request.headers.valueOr("If-None-Match");
        route->conditions.append(condition);
        // Tested before the tag: a 503 is sent even when If-None-Match matches.
        if (route->status != 200) {
            return ScriptedReply{jsonReply(route->status, "{\"error\":\"unavailable\"}")};
        }
        if (route->etag && condition == *route->etag) {
            return ScriptedReply{httpResponse(304, {}, {{"ETag", *route->etag}})};
        }
        HttpHeaders headers;
        if (route->etag) {
            headers.set("ETag", *route->etag);
        }
        return ScriptedReply{jsonReply(200, route->body, headers)};
    });
    return route;
}

void serveSupportReports(FakeService& service, int status, const QByteArray& body) {
    service.answer("POST", "/api/v1/support/reports", status, body);
}

FakeImageServer::FakeImageServer() : m_server([this](const ReceivedRequest& request) { return answer(request); }) {
    m_server.listen();
}

QString FakeImageServer::url(const QString& path) const {
    return m_server.url(path);
}

QByteArray FakeImageServer::image() {
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    // After the 8-byte signature each byte is its index modulo 251, so byte 300 is 49. A slice
    // taken from the wrong offset therefore shows up in a comparison.
    while (bytes.size() < 4096) {
        bytes.append(char(bytes.size() % 251));
    }
    return bytes;
}

ScriptedReply FakeImageServer::answer(const ReceivedRequest& request) const {
    if (m_portal) {
        return {httpResponse(200, "<!DOCTYPE html><html><body>Sign in to the network</body></html>",
                             {{"Content-Type", "text/html; charset=utf-8"}})};
    }
    if (!request.target.startsWith("/poster.png")) {
        return {httpResponse(404, "not found", {{"Content-Type", "text/plain"}})};
    }
    const QByteArray full = image();
    // Matches one range with a start; "bytes=-500" or a list of ranges gets the whole image with
    // 200.
    static const QRegularExpression range(QStringLiteral("^bytes=(\\d+)-(\\d*)$"));
    const auto match = range.match(QString::fromLatin1(request.headers.valueOr("Range")));
    if (!match.hasMatch()) {
        return {httpResponse(200, full, {{"Content-Type", "image/png"}})};
    }
    const qsizetype first = match.captured(1).toLongLong();
    // The end is inclusive and capped at the last byte: "bytes=4000-9999" gives 4000-4095, a slice
    // of 96 bytes.
    const qsizetype last = match.captured(2).isEmpty()
                               ? full.size() - 1
                               : std::min<qsizetype>(match.captured(2).toLongLong(), full.size() - 1);
    const QByteArray slice = full.mid(first, last - first + 1);
    return {httpResponse(
        206, slice,
        {{"Content-Type", "image/png"},
         {"Content-Range", QStringLiteral("bytes %1-%2/%3").arg(first).arg(last).arg(full.size()).toLatin1()}})};
}

} // namespace kvio::test
