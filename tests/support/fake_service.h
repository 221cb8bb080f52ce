#pragma once

#include "net/tls_context.h"
#include "service/service_api_client.h"
#include "support/scripted_http_server.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kvio::test {

// A stand-in for the maker's service: HTTPS on 127.0.0.1 with the test CA,
// scripted answers per method and path. The token endpoint checks the
// request's signature against the device it knows.
class FakeService {
public:
    using Route = std::function<ScriptedReply(const ReceivedRequest&)>;

    FakeService();

    // "https://127.0.0.1:port"
    QString origin() const;
    // "https://127.0.0.1:port" where nothing listens: requests end without an answer.
    static QString deadOrigin();
    // Trust that knows the test CA (and nothing else).
    static TlsContext trust();

    // Answers method + path ("/api/v1/...", query left out).
    void route(const QByteArray& method, const QByteArray& path, Route route);
    // Answers method + every path under prefix that has no route of its own
    // (the prefix given last wins).
    void routePrefix(const QByteArray& method, const QByteArray& prefix, Route route);
    // The same JSON answer every time.
    void answer(const QByteArray& method, const QByteArray& path, int status, const QByteArray& body,
                const HttpHeaders& headers = {});
    // Never answers (the client runs into its time-out).
    void hang(const QByteArray& method, const QByteArray& path);

    // The device whose signed token requests are answered with a new token
    // (forgets every other device).
    void setDevice(const QString& deviceId, const QString& deviceSecret);
    // One more device the token endpoint knows.
    void addDevice(const QString& deviceId, const QString& deviceSecret);
    // Token requests of the device are answered 401 with this error from now on.
    void rejectDevice(const QString& deviceId, const QString& error);
    bool isRejected(const QString& deviceId) const { return m_rejected.contains(deviceId); }
    // The device whose token a request carries, or an empty text.
    QString deviceOf(const ReceivedRequest& request) const;
    // Replaces the token endpoint's answer (after the signature check).
    void setTokenRoute(Route route) { m_tokenRoute = std::move(route); }
    QString lastIssuedToken() const { return m_lastToken; }
    int tokenRequests() const { return m_tokenRequests; }
    int badSignatures() const { return m_badSignatures; }

    // Requests other than token requests, in order.
    QList<ReceivedRequest> calls() const;
    // Requests of one method and path (query left out), in order, and their JSON bodies.
    QList<ReceivedRequest> callsTo(const QByteArray& method, const QByteArray& path) const;
    QList<QJsonObject> bodiesTo(const QByteArray& method, const QByteArray& path) const;
    const QList<ReceivedRequest>& requests() const { return m_server.requests(); }
    // Connections of clients that have not closed them yet.
    int openConnectionCount() const { return m_server.openConnectionCount(); }

private:
    ScriptedReply handle(const ReceivedRequest& request);
    ScriptedReply handleToken(const ReceivedRequest& request);

    ScriptedHttpServer m_server;
    QMap<QByteArray, Route> m_routes;
    QList<std::pair<QByteArray, Route>> m_prefixRoutes;
    Route m_tokenRoute;
    QMap<QString, QString> m_devices;
    QMap<QString, QString> m_rejected;
    QMap<QString, QString> m_tokenDevices;
    QString m_lastToken;
    int m_tokenRequests = 0;
    int m_badSignatures = 0;
    int m_issued = 0;
};

// A client of the service that trusts the test CA, for a device the service knows.
std::unique_ptr<ServiceApiClient> deviceClientFor(FakeService& service);

QByteArray jsonReply(int status, const QByteArray& body, const HttpHeaders& headers = {});
// An object's compact JSON text, and an answer carrying it.
QByteArray compactJson(const QJsonObject& object);
ScriptedReply jsonObjectReply(int status, const QJsonObject& body);
// A request target without its query.
QByteArray targetPath(const QByteArray& target);

} // namespace kvio::test
