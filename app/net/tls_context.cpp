#include "net/tls_context.h"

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

} // namespace kvio
