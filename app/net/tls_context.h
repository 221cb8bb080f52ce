#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace kvio {

// What TLS connections trust. Empty: the system's trust store. With CA
// certificates: those only (tests use a CA made at test time). Peer
// verification is always on.
struct TlsContext {
    QList<QSslCertificate> caCertificates;

    QSslConfiguration configuration() const;
};

} // namespace kvio
