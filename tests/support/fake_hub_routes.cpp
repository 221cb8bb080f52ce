/*
 * Answers a fixed set of service routes by looking up an answer at the moment each request
 * arrives. The constructor registers every route with a standing answer through add, and the
 * handler it installs first takes the oldest queued answer for that route, then falls back to the
 * standing one. Both maps share the key "METHOD path", so queue and setAnswer affect a route only
 * when they build the same key as its registration.
 */
#include "support/fake_hub_routes.h"

#include <QJsonDocument>

namespace kvio::test {

FakeHubRoutes::FakeHubRoutes(FakeService& service) : m_service(&service) {
    // Configuration starts out failing with 503 while the other routes succeed, so a test that
    // needs one must queue or set it.
    add("GET", kConfig, {503, "{\"error\":\"unavailable\"}"});
    add("GET", kSettings, {200, "{\"settings\":{}}"});
    add("PATCH", kSettings, {200, "{\"settings\":{}}"});
    add("POST", kReport, {200, "{}"});
    add("GET", kActions, {200, "{\"actions\":[]}"});
    add("POST", kActions + '/', {200, "{}"}, true);
    add("GET", kNotices, {200, "{\"notices\":[]}"});
    add("POST", kNotices + '/', {200, "{}"}, true);
    add("POST", kDiagnostics, {202, "{}"});
    add("POST", "/api/v1/telemetry/domains", {202, "{}"});
}

void FakeHubRoutes::add(const QByteArray& method, const QByteArray& path, Answer standing, bool prefix) {
    const QByteArray key = method + ' ' + path;
    m_standing.insert(key, standing);
    // The handler captures the key and looks the answer up on each call, so setAnswer takes effect
    // on routes registered earlier.
    auto route = [this, key](const ReceivedRequest&) {
        Answer answer = m_standing.value(key);
        auto& queued = m_queued[key];
        if (!queued.empty()) {
            answer = queued.front();
            queued.pop_front();
        }
        return ScriptedReply{jsonReply(answer.status, answer.body)};
    };
    if (prefix) {
        m_service->routePrefix(method, path, route);
    } else {
        m_service->route(method, path, route);
    }
}

// For a prefix route the path is the registered prefix with its slash: "/api/v1/notices/" feeds
// the receipts, while "/api/v1/notices/7" would fill a queue no handler reads.
void FakeHubRoutes::queue(const QByteArray& method, const QByteArray& path, int status, const QByteArray& body) {
    m_queued[method + ' ' + path].push_back({status, body});
}

void FakeHubRoutes::setAnswer(const QByteArray& method, const QByteArray& path, int status, const QByteArray& body) {
    m_standing.insert(method + ' ' + path, {status, body});
}

QList<ReceivedRequest> FakeHubRoutes::callsTo(const QByteArray& method, const QByteArray& path) const {
    return m_service->callsTo(method, path);
}

QList<ReceivedRequest> FakeHubRoutes::callsUnder(const QByteArray& method, const QByteArray& prefix) const {
    QList<ReceivedRequest> found;
    for (const ReceivedRequest& request : m_service->calls()) {
        if (request.method == method && request.target.startsWith(prefix)) {
            found << request;
        }
    }
    return found;
}

QJsonObject FakeHubRoutes::bodyOf(const ReceivedRequest& request) {
    return QJsonDocument::fromJson(request.body).object();
}

} // namespace kvio::test
