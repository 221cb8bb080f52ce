#pragma once

#include "core/cancel_token.h"
#include "net/resolve_types.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QSslCertificate>
#include <QString>

namespace kvio {

// One DNS-over-HTTPS provider. Connections go to its bootstrap addresses,
// never to an address looked up for its host, so a provider is reached
// without a name lookup of its own.
struct DohProvider {
    QString name; // "cloudflare" or "google"
    QString host; // TLS server name and certificate name
    QString path = QStringLiteral("/dns-query");
    quint16 port = 443;
    QList<QHostAddress> bootstrap;
};

// The built-in provider table, in this order: cloudflare, google.
QList<DohProvider> defaultDohProviders();

struct DohRequest {
    DohProvider provider;
    QString target; // path and query, as sent in the request line
    // Certificates to trust in place of the system's; empty: the system's trust.
    QList<QSslCertificate> trust;
    // The transport may stop reading a body after this many bytes plus one.
    qint64 maxBodyBytes = 65535;
    // Cancelling ends the request at once and frees its connection.
    std::optional<CancelToken> cancel;
};

struct DohResponse {
    int status = 0;
    QByteArray body;
};

// TLS, handshake or certificate failure of a provider connection.
class DohTlsError : public SocketError {
public:
    using SocketError::SocketError;
};

// How the resolver sends its RFC 8484 GET requests: "GET <target>" with the
// header "accept: application/dns-message", dialled to one of the provider's
// bootstrap addresses on its port, TLS with server name = provider.host and
// the request's trust; no proxy, no application connection override.
// Failures: DohTlsError for TLS, any SocketError for connection and HTTP
// protocol errors.
class DohTransport {
public:
    virtual ~DohTransport() = default;
    virtual QCoro::Task<DohResponse> get(DohRequest request) = 0;
    // The network changed: close idle connections (not forced) and open new
    // ones for the next requests.
    virtual void closeConnections() {}
    // The owning thread is stopping: close every connection now.
    virtual void shutDown() { closeConnections(); }
};

} // namespace kvio
