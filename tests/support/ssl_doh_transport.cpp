/*
 * Fetches a DNS-over-HTTPS answer with a fresh TLS connection for each address tried. get()
 * records the request, runs the hook and walks the bootstrap list; getFrom() turns the socket's
 * signals into one awaited result, using parseResponse() to decide when the bytes are complete. A
 * connection failure moves on to the next address, a TLS failure ends the lookup, and a parsed
 * response is returned whatever its status.
 */
#include "support/ssl_doh_transport.h"

#include "core/async_state.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <memory>

namespace kvio::test {

namespace {

constexpr int kRealTimeLimitMs = 20000;

// Status and body of a complete HTTP/1.1 response, or nullopt while it is
// still incomplete.
std::optional<DohResponse> parseResponse(const QByteArray& data, bool closed) {
    const qsizetype headEnd = data.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        return std::nullopt;
    }
    // Splitting at '\n' leaves a '\r' on the lines, which trimmed() removes. "HTTP/1.1 200 OK"
    // gives 200; a status line without a number gives 0.
    const QList<QByteArray> lines = data.left(headEnd).split('\n');
    const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
    DohResponse response;
    response.status = statusLine.value(1).toInt();
    // -1 means no Content-Length, where only the close marks the end of the body. With a length of
    // 5, 3 body bytes are still incomplete and 7 are cut to 5; a length of 0 completes with the
    // head.
    qsizetype length = -1;
    for (const QByteArray& line : lines.mid(1)) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length") {
            length = line.mid(colon + 1).trimmed().toLongLong();
        }
    }
    const QByteArray body = data.mid(headEnd + 4);
    if (length >= 0 && body.size() >= length) {
        response.body = body.left(length);
        return response;
    }
    if (length < 0 && closed) {
        response.body = body;
        return response;
    }
    return std::nullopt;
}

QCoro::Task<DohResponse> getFrom(const DohRequest& request, const QHostAddress& address) {
    auto state = makeAsyncState<DohResponse>();
    auto socket = std::make_unique<QSslSocket>();
    auto buffer = std::make_shared<QByteArray>();
    QSslConfiguration config = socket->sslConfiguration();
    // A given trust list replaces the default authorities; an empty one keeps them.
    if (!request.trust.isEmpty()) {
        config.setCaCertificates(request.trust);
    }
    socket->setSslConfiguration(config);
    // The socket dials an address, so the certificate has to be checked against the provider's
    // host name instead.
    socket->setPeerVerifyName(request.provider.host);
    QSslSocket* raw = socket.get();
    QObject::connect(raw, &QSslSocket::encrypted, raw, [raw, request] {
        // Written only once the handshake is done. "Connection: close" makes the server end the
        // connection, which completes a body that has no length.
        raw->write("GET " + request.target.toUtf8() + " HTTP/1.1\r\nHost: " + request.provider.host.toUtf8() +
                   "\r\naccept: application/dns-message\r\nConnection: close\r\n\r\n");
    });
    QObject::connect(raw, &QSslSocket::readyRead, raw, [raw, buffer, state] {
        buffer->append(raw->readAll());
        if (auto response = parseResponse(*buffer, false)) {
            state->setValue(std::move(*response));
        }
    });
    QObject::connect(raw, &QSslSocket::disconnected, raw, [raw, buffer, state] {
        // Takes the bytes that arrived with the close before the last parse, now with closed set.
        buffer->append(raw->readAll());
        if (auto response = parseResponse(*buffer, true)) {
            state->setValue(std::move(*response));
        } else {
            state->setError(std::make_exception_ptr(SocketError(QStringLiteral("connection closed early"))));
        }
    });
    QObject::connect(raw, &QSslSocket::sslErrors, raw, [state](const QList<QSslError>& errors) {
        // The errors are not ignored, so the handshake fails; value(0) copes with an empty list.
        state->setError(std::make_exception_ptr(DohTlsError(errors.value(0).errorString())));
    });
    QObject::connect(raw, &QSslSocket::errorOccurred, raw, [raw, state](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError) {
            return; // handled by disconnected
        }
        if (error == QAbstractSocket::SslHandshakeFailedError || error == QAbstractSocket::SslInternalError) {
            state->setError(std::make_exception_ptr(DohTlsError(raw->errorString())));
        } else {
            state->setError(std::make_exception_ptr(SocketError(raw->errorString())));
        }
    });
    // A real-time bound, so a test that ends early never leaves a request behind.
    QTimer::singleShot(kRealTimeLimitMs, raw, [state] {
        state->setError(std::make_exception_ptr(SocketError(QStringLiteral("test transport gave up"))));
    });
    socket->connectToHostEncrypted(address.toString(), request.provider.port, request.provider.host);
    // The socket lives in this coroutine's frame across the wait. Leaving destroys it, and with it
    // the handlers and the timer bound to it.
    DohResponse response = co_await awaitState(state);
    co_return response;
}

} // namespace

QCoro::Task<DohResponse> SslDohTransport::get(DohRequest request) {
    // Recorded before the hook, so a request whose hook throws still counts. There is one entry
    // per call, however many addresses are tried.
    sent.append(request);
    if (beforeSend) {
        beforeSend(request);
    }
    // This error is thrown as it stands when the bootstrap list is empty; otherwise the last
    // address's failure replaces it.
    std::exception_ptr last = std::make_exception_ptr(SocketError(QStringLiteral("no bootstrap address")));
    for (const QHostAddress& address : request.provider.bootstrap) {
        try {
            co_return co_await getFrom(request, address);
        } catch (const DohTlsError&) {
            // Another address is not tried after a TLS failure, so the caller sees that error and
            // not a later connection error.
            throw;
        } catch (const SocketError&) {
            last = std::current_exception();
        }
    }
    std::rethrow_exception(last);
}

} // namespace kvio::test
