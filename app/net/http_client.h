#pragma once

#include "core/cancel_token.h"
#include "core/clock.h"
#include "net/connection_task.h"
#include "net/http_headers.h"
#include "net/tls_context.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace kvio {

struct HttpResponse;

// Bytes start..end of the resource, end included; no end: to its end.
struct HttpRange {
    qint64 start = 0;
    std::optional<qint64> end;
};

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    std::optional<HttpRange> range;
    bool followRedirects = false;
    int maxRedirects = 5;
    // Limit on the decoded body; going past it fails with HttpBodyTooLargeError.
    // When none: the client's own cap for a body kept in the response, no cap
    // for one handed to onBody. A negative limit: no cap.
    std::optional<qint64> maxBodyBytes;
    // Cancelling ends the request wherever it is (waiting for a connection,
    // connecting, sending, reading): its connection is closed, never reused,
    // and the request fails with HttpCancelledError.
    std::optional<CancelToken> cancel;
    // The client's defaults when none. The connect limit covers the wait for
    // a free connection of the origin too.
    std::optional<Millis> connectTimeout;
    std::optional<Millis> headTimeout;
    std::optional<Millis> bodyTimeout;
    // From the send to the end of the body, the wait for a connection and
    // redirects included; past it the request fails with HttpTimeoutError.
    // The client's default when none; zero: no limit.
    std::optional<Millis> overallTimeout;
    // Called with the final response's head before its body arrives.
    std::function<void(const HttpResponse& head)> onHead;
    // When set, the decoded body is handed over chunk by chunk and the
    // response's body stays empty. An error it throws ends the request.
    std::function<void(QByteArrayView chunk)> onBody;
};

struct HttpResponse {
    int status = 0;
    QByteArray reason;
    HttpHeaders headers; // as received (Content-Encoding included)
    QByteArray body;     // decoded
    QUrl url;            // after redirects
    int redirects = 0;
};

struct HttpProxy {
    QString host;
    quint16 port = 0;
};

struct HttpClientOptions {
    // Makes every new connection; none: the platform connects by name.
    ConnectionFactory connectionFactory;
    TlsContext tls;
    // The HTTP proxy for every request; findProxy, when set, chooses per URL instead.
    std::optional<HttpProxy> proxy;
    std::function<std::optional<HttpProxy>(const QUrl&)> findProxy;
    QByteArray userAgent = "Kestrivio";
    int maxConnectionsPerHost = 6;
    // Connections kept for reuse are closed after this long unused.
    Millis idleTimeout{15000};
    // From the start of the connection to the connected socket, TLS and a
    // proxy tunnel included.
    Millis connectTimeout{30000};
    // From the request's first byte sent to the end of the response head.
    Millis headTimeout{60000};
    // Longest wait for the next bytes of the body.
    Millis bodyTimeout{60000};
    // The overall limit of a request that sets none, so that a body that
    // trickles in cannot hold a connection for ever.
    Millis overallTimeout{30000};
    // Cap on the decoded body kept for a request that sets none of its own.
    qint64 maxBodyBytes = qint64(64) << 20;
};

// HTTP/1.1 client with a pool of kept-alive connections per origin. Copies
// share one pool. Network failures are thrown as SocketError (a failed name
// lookup as the resolver's HostLookupError, unchanged; time-outs as
// HttpTimeoutError; bad responses as HttpProtocolError).
class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});

    QCoro::Task<HttpResponse> send(HttpRequest request);
    QCoro::Task<HttpResponse> get(QUrl url, HttpHeaders headers = {});

    const HttpClientOptions& options() const;
    bool hasConnectionFactory() const;
    void setConnectionFactory(ConnectionFactory factory);
    void setProxy(std::optional<HttpProxy> proxy);
    void setFindProxy(std::function<std::optional<HttpProxy>(const QUrl&)> findProxy);
    void setUserAgent(QByteArray userAgent);
    void setIdleTimeout(Millis timeout);
    void setMaxConnectionsPerHost(int count);

    int idleConnectionCount() const;
    // Connections in use or kept for reuse, over every origin.
    int openConnectionCount() const;
    void closeIdleConnections();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// Ends every request and closes every connection of the HTTP clients that
// live on the calling thread, then runs what that leaves queued. For the end
// of a thread or of the program: requests sent afterwards fail at once.
void shutDownHttpClients();

} // namespace kvio
