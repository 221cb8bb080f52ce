#pragma once

#include "net/doh_transport.h"
#include "net/http_client.h"

#include <QHash>

namespace kvio {

// The resolver's DNS-over-HTTPS requests over the app's one HTTP client: one
// client per provider, dialling the provider's fixed bootstrap addresses with
// TLS to the provider's own name, so a provider never needs a lookup of its own.
class HttpDohTransport final : public DohTransport {
public:
    QCoro::Task<DohResponse> get(DohRequest request) override;
    void closeConnections() override;

private:
    HttpClient& clientFor(const DohRequest& request);

    struct Entry {
        QList<QSslCertificate> trust;
        std::shared_ptr<HttpClient> client;
    };
    QHash<QString, Entry> m_clients;
};

} // namespace kvio
