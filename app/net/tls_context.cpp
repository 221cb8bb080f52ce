#include "net/tls_context.h"

#include <QFileInfo>
#include <QStringList>

#include <openssl/x509.h>

#include <cstdlib>

namespace kvio {

QSslConfiguration TlsContext::configuration() const {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    if (!caCertificates.isEmpty()) {
        config.setCaCertificates(caCertificates);
    }
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    config.setProtocol(QSsl::SecureProtocols);
    return config;
}

std::optional<QString> systemCaFile() {
    QStringList candidates;
    if (const char* named = std::getenv(X509_get_default_cert_file_env()); named && *named) {
        candidates << QString::fromLocal8Bit(named);
    }
    candidates << QString::fromLocal8Bit(X509_get_default_cert_file())
               << QStringLiteral("/etc/ssl/certs/ca-certificates.crt")
               << QStringLiteral("/etc/pki/tls/certs/ca-bundle.crt") << QStringLiteral("/etc/ssl/ca-bundle.pem")
               << QStringLiteral("/etc/ssl/cert.pem");
    for (const QString& path : std::as_const(candidates)) {
        const QFileInfo info(path);
        if (info.isFile() && info.isReadable() && info.size() > 0) {
            return info.canonicalFilePath();
        }
    }
    return std::nullopt;
}

} // namespace kvio
