/*
 * Answers HTTPS requests on loopback from a table of scripted handlers, after signing devices in
 * with tokens. The server hands each request to handle, which tries the token endpoint first, then
 * the exact routes, then the prefix routes from newest to oldest, and ends with a 404. Token
 * requests are checked against the known devices, and each token made here is remembered with its
 * device so that deviceOf can name the sender of a later call. The call lists are filtered afresh
 * from the server's own request log, so they also hold calls that were answered 404.
 */
#include "support/fake_service.h"

#include "core/crypto.h"
#include "net/http_overrides.h"
#include "service/build_facts.h"
#include "support/test_certificates.h"

#include <QJsonDocument>
#include <QTcpServer>

namespace kvio::test {

namespace {
// Routes are stored and looked up under this same key, so a query never decides which one is
// chosen: "GET" with "/a?b=1" becomes "GET /a".
QByteArray routeKey(const QByteArray& method, const QByteArray& target) {
    return method + ' ' + target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
}
} // namespace

QByteArray jsonReply(int status, const QByteArray& body, const HttpHeaders& headers) {
    HttpHeaders all = headers;
    if (!all.contains("Content-Type")) {
        all.set("Content-Type", "application/json");
    }
    return httpResponse(status, body, all);
}

QByteArray compactJson(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

ScriptedReply jsonObjectReply(int status, const QJsonObject& body) {
    return ScriptedReply{jsonReply(status, compactJson(body))};
}

QByteArray targetPath(const QByteArray& target) {
    const qsizetype query = target.indexOf('?');
    return query < 0 ? target : target.left(query);
}

// Goes through setDevice, so devices added to the service earlier are forgotten; further ones must
// be added after this call.
std::unique_ptr<ServiceApiClient> deviceClientFor(FakeService& service) {
    const DeviceSecretPair device{QStringLiteral("dev-1"), QStringLiteral("device-secret")};
    service.setDevice(device.deviceId, device.deviceSecret);
    auto client =
        std::make_unique<ServiceApiClient>(QStringList{service.origin()}, createHttpClient(FakeService::trust()));
    client->setCredentials(device);
    return client;
}

// The handler captures this, so the object must stay where it was built. Listening starts last,
// when the certificate is in place and the maps that handle reads exist.
FakeService::FakeService() : m_server([this](const ReceivedRequest& request) { return handle(request); }) {
    const auto& certs = testCertificates();
    m_server.enableTls(certs.server, certs.serverKey);
    m_server.listen();
}

QString FakeService::origin() const {
    return QStringLiteral("https://127.0.0.1:%1").arg(m_server.port());
}

// Listening without a port number lets the system pick a free one. It has to be read before close,
// as a closed QTcpServer reports port 0.
QString FakeService::deadOrigin() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("https://127.0.0.1:%1").arg(port);
}

TlsContext FakeService::trust() {
    return TlsContext{{testCertificates().ca}};
}

// A second route for the same method and path replaces the first.
void FakeService::route(const QByteArray& method, const QByteArray& path, Route route) {
    m_routes.insert(routeKey(method, path), std::move(route));
}

void FakeService::routePrefix(const QByteArray& method, const QByteArray& prefix, Route route) {
    m_prefixRoutes.append({routeKey(method, prefix), std::move(route)});
}

void FakeService::answer(const QByteArray& method, const QByteArray& path, int status, const QByteArray& body,
                         const HttpHeaders& headers) {
    // The bytes are built once and copied into the handler, so the caller's body and headers need
    // not outlive this call.
    const QByteArray bytes = jsonReply(status, body, headers);
    route(method, path, [bytes](const ReceivedRequest&) { return ScriptedReply{bytes}; });
}

void FakeService::hang(const QByteArray& method, const QByteArray& path) {
    route(method, path, [](const ReceivedRequest&) { return ScriptedReply{}; });
}

void FakeService::setDevice(const QString& deviceId, const QString& deviceSecret) {
    m_devices.clear();
    m_devices.insert(deviceId, deviceSecret);
}

void FakeService::addDevice(const QString& deviceId, const QString& deviceSecret) {
    m_devices.insert(deviceId, deviceSecret);
}

// Outlasts setDevice, which clears the known devices but not the rejections. Tokens issued before
// the rejection still resolve in deviceOf.
void FakeService::rejectDevice(const QString& deviceId, const QString& error) {
    m_rejected.insert(deviceId, error);
}

QString FakeService::deviceOf(const ReceivedRequest& request) const {
    const QByteArray authorization = request.headers.valueOr("Authorization");
    if (!authorization.startsWith("Bearer ")) {
        return {};
    }
    // Skips the seven characters of "Bearer ". A token that was not issued here yields an empty
    // text.
    return m_tokenDevices.value(QString::fromUtf8(authorization.mid(7)));
}

QList<ReceivedRequest> FakeService::calls() const {
    QList<ReceivedRequest> result;
    for (const auto& request : m_server.requests()) {
        if (!request.target.startsWith("/api/v1/auth/token")) {
            result.append(request);
        }
    }
    return result;
}

QList<ReceivedRequest> FakeService::callsTo(const QByteArray& method, const QByteArray& path) const {
    QList<ReceivedRequest> result;
    for (const auto& request : calls()) {
        // Compares whole paths, so calls answered by a prefix route are found by their full path
        // and not by the prefix.
        if (routeKey(request.method, request.target) == routeKey(method, path)) {
            result.append(request);
        }
    }
    return result;
}

QList<QJsonObject> FakeService::bodiesTo(const QByteArray& method, const QByteArray& path) const {
    QList<QJsonObject> result;
    for (const auto& request : callsTo(method, path)) {
        // A body that is not a JSON object becomes an empty object, which keeps this list in step
        // with callsTo.
        result.append(QJsonDocument::fromJson(request.body).object());
    }
    return result;
}

ScriptedReply FakeService::handle(const ReceivedRequest& request) {
    if (request.method == "POST" && request.target == "/api/v1/auth/token") {
        return handleToken(request);
    }
    const auto it = m_routes.constFind(routeKey(request.method, request.target));
    if (it != m_routes.constEnd()) {
        return (*it)(request);
    }
    const QByteArray key = routeKey(request.method, request.target);
    // Walks backwards so that a later prefix overrides an earlier one. The key starts with the
    // method, so a GET prefix cannot catch a POST.
    for (auto it = m_prefixRoutes.crbegin(); it != m_prefixRoutes.crend(); ++it) {
        if (key.startsWith(it->first)) {
            return it->second(request);
        }
    }
    return ScriptedReply{jsonReply(404, "{\"error\":\"not_found\"}")};
}

ScriptedReply FakeService::handleToken(const ReceivedRequest& request) {
    // Counted before any check, so rejected and badly signed requests are included.
    ++m_tokenRequests;
    const QByteArray id = request.headers.valueOr("X-Device-Id");
    const QByteArray timestamp = request.headers.valueOr("X-Kvio-Timestamp");
    const QByteArray nonce = request.headers.valueOr("X-Kvio-Nonce");
    const QByteArray signature = request.headers.valueOr("X-Kvio-Signature");
    const QByteArray text = QByteArray(build::kTokenSigningLabel) + id + '\n' + timestamp + '\n' + nonce;
    const QString deviceId = QString::fromUtf8(id);
    const auto known = m_devices.constFind(deviceId);
    // Comes before the signature check: a rejected device gets its own error whatever it signed,
    // and badSignatures does not rise.
    if (!id.isEmpty() && m_rejected.contains(deviceId)) {
        return ScriptedReply{jsonReply(401, "{\"error\":\"" + m_rejected.value(deviceId).toUtf8() + "\"}")};
    }
    const QByteArray expected = known == m_devices.constEnd()
                                    ? QByteArray()
                                    : base64UrlEncode(hmacSha256(known->toUtf8(), text), false).toLatin1();
    // An unknown device leaves expected empty. Without the first test, a request with no signature
    // would compare equal to it.
    const bool signedWell = !expected.isEmpty() && constantTimeEquals(signature, expected);
    if (!signedWell) {
        ++m_badSignatures;
        return ScriptedReply{jsonReply(401, "{\"error\":\"bad_signature\"}")};
    }
    // A token handed out by a replacement route is not recorded, so deviceOf returns an empty text
    // for it and lastIssuedToken keeps its old value.
    if (m_tokenRoute) {
        return m_tokenRoute(request);
    }
    m_lastToken = QStringLiteral("tok-%1").arg(++m_issued);
    m_tokenDevices.insert(m_lastToken, deviceId);
    return ScriptedReply{jsonReply(200, "{\"access_token\":\"" + m_lastToken.toUtf8() + "\"}")};
}

} // namespace kvio::test
