#pragma once

#include "net/doh_transport.h"

#include <QList>

#include <functional>

namespace kvio::test {

// The resolver's transport for tests: one HTTP/1.1 GET per connection over
// QSslSocket, dialled to the provider's bootstrap addresses in turn, with the
// provider's host as TLS server name.
class SslDohTransport : public DohTransport {
public:
    QCoro::Task<DohResponse> get(DohRequest request) override;
    void closeConnections() override { ++closeCalls; }

    QList<DohRequest> sent;
    int closeCalls = 0;
    // Runs before each request; a test may throw from it to stand for a
    // transport that breaks in an unexpected way.
    std::function<void(const DohRequest&)> beforeSend;
};

} // namespace kvio::test
