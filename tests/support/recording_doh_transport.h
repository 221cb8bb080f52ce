#pragma once

#include "net/http_doh_transport.h"

#include <QList>

#include <functional>

namespace kvio::test {

// The app's own DNS-over-HTTPS transport, recording what the resolver sends.
class RecordingDohTransport final : public DohTransport {
public:
    QCoro::Task<DohResponse> get(DohRequest request) override {
        sent.push_back(request);
        if (beforeSend) {
            beforeSend(request);
        }
        DohResponse response = co_await m_transport.get(std::move(request));
        ++answered;
        co_return response;
    }
    void closeConnections() override {
        ++closeCalls;
        m_transport.closeConnections();
    }

    QList<DohRequest> sent;
    // Answers (or failures) the transport handed back to the resolver.
    int answered = 0;
    int closeCalls = 0;
    // Runs before each request; a test may throw from it to stand for a
    // transport that breaks in an unexpected way.
    std::function<void(const DohRequest&)> beforeSend;

private:
    HttpDohTransport m_transport;
};

} // namespace kvio::test
