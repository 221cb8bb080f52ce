#include "net/tls_context.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMutex>
#include <QStringList>

#include <openssl/x509.h>

#include <cstdlib>

namespace kvio {

namespace {

// The roots of systemCaFile, read once per version of the file. An empty
// context trusts exactly these (the system's folders only when no such file
// can be read): the HTTP client checks against the file libmpv is handed,
// whatever SSL_CERT_FILE names, so that a stream is never trusted where the
// provider's API on the same host is not.
std::optional<QList<QSslCertificate>> systemRoots() {
    struct Loaded {
        QString path;
        QDateTime modified;
        qint64 size = -1;
        QList<QSslCertificate> roots;
    };
    static QMutex mutex;
    static Loaded loaded;
    const std::optional<QString> file = systemCaFile();
    if (!file) {
        return std::nullopt;
    }
    const QFileInfo info(*file);
    const QMutexLocker lock(&mutex);
    if (loaded.path != *file || loaded.modified != info.lastModified() || loaded.size != info.size()) {
        loaded = {*file, info.lastModified(), info.size(), QSslCertificate::fromPath(*file, QSsl::Pem)};
    }
    if (loaded.roots.isEmpty()) {
        return std::nullopt;
    }
    return loaded.roots;
}

} // namespace

QSslConfiguration TlsContext::configuration() const {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    if (!caCertificates.isEmpty()) {
        config.setCaCertificates(caCertificates);
    } else if (auto roots = systemRoots()) {
        config.setCaCertificates(*roots);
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
