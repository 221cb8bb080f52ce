#include "net/http_doh_transport.h"

#include "net/http_connector.h"
#include "net/http_errors.h"
#include "net/http_overrides.h"

namespace kvio {

namespace {

constexpr int kProviderConnections = 4;
constexpr Millis kProviderIdle{25000};

// The handshake's failure is told apart from the dial's: the resolver reports
// them as different reasons.
QCoro::Task<SocketPtr> dialProvider(std::shared_ptr<ConnectionSteps> steps, DohProvider provider, TlsContext tls) {
    SocketPtr socket = co_await steps->step(connectStaggered(provider.bootstrap, provider.port));
    try {
        co_return co_await steps->step(startTls(socket, provider.host, tls));
    } catch (const SocketError& error) {
        if (steps->isCancelled()) {
            throw;
        }
        throw DohTlsError(error.message());
    }
}

} // namespace

HttpClient& HttpDohTransport::clientFor(const DohRequest& request) {
    Entry& entry = m_clients[request.provider.name];
    if (!entry.client || entry.trust != request.trust) {
        TlsContext tls;
        tls.caCertificates = request.trust;
        // A provider client must not resolve through the network core it serves.
        HttpClient client = createHttpClient(tls, neutralHttpOverrides());
        // Kept open for reuse between lookups, within a provider's fair share.
        client.setMaxConnectionsPerHost(kProviderConnections);
        client.setIdleTimeout(kProviderIdle);
        const DohProvider provider = request.provider;
        client.setConnectionFactory([provider, tls](const QUrl&, std::optional<QString>, std::optional<int>) {
            return runConnectionSteps([provider, tls](std::shared_ptr<ConnectionSteps> steps) {
                return dialProvider(std::move(steps), provider, tls);
            });
        });
        entry = Entry{request.trust, std::make_shared<HttpClient>(std::move(client))};
    }
    return *entry.client;
}

namespace {
// Thrown from the body callback to stop reading a body past the limit.
struct BodyLimitReached {};
} // namespace

QCoro::Task<DohResponse> HttpDohTransport::get(DohRequest request) {
    HttpClient& client = clientFor(request);
    auto out = std::make_shared<DohResponse>();
    const qint64 keep = request.maxBodyBytes + 1;
    HttpRequest http;
    http.url = QUrl(
        QStringLiteral("https://%1:%2%3").arg(request.provider.host).arg(request.provider.port).arg(request.target));
    http.headers.set("accept", "application/dns-message");
    http.cancel = request.cancel;
    http.onHead = [out](const HttpResponse& head) { out->status = head.status; };
    // Past the limit the body is cut: the resolver rejects such an answer itself.
    http.onBody = [out, keep](QByteArrayView chunk) {
        out->body.append(chunk.first(std::min<qsizetype>(chunk.size(), keep - out->body.size())));
        if (out->body.size() >= keep) {
            throw BodyLimitReached{};
        }
    };
    try {
        const HttpResponse response = co_await client.send(std::move(http));
        out->status = response.status;
    } catch (const BodyLimitReached&) {
    }
    co_return *out;
}

void HttpDohTransport::closeConnections() {
    for (auto& entry : m_clients) {
        if (entry.client) {
            entry.client->closeIdleConnections();
        }
    }
}

} // namespace kvio
