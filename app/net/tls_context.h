#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

#include <optional>

namespace kvio {

// What TLS connections trust. Empty: the system's trust store. With CA
// certificates: those only (tests use a CA made at test time). Peer
// verification is always on.
struct TlsContext {
    QList<QSslCertificate> caCertificates;

    QSslConfiguration configuration() const;
};

// The system's file of trusted CA certificates (PEM), found as OpenSSL, the
// TLS library under the HTTP client, finds its own: the file its environment
// variable names, else its built-in one, else a distribution's bundle. None
// when no such file can be read. For libraries that want a file of roots.
std::optional<QString> systemCaFile();

} // namespace kvio
