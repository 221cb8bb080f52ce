/*
 * Sorts whatever a provider attempt threw into an outcome with a short detail, and holds the
 * non-template helpers that the failover templates call. Sorting goes by exception type first;
 * protocol errors, socket errors and other exceptions are then told apart by words in their
 * message. Reporting an attempt runs the hook behind a catch-all, so a throwing hook leaves the
 * run as it was.
 */
#include "lines/failover_runner.h"

#include "net/doh_transport.h"
#include "net/http_errors.h"

namespace kvio {

namespace detail {
std::exception_ptr attemptTimeoutError() {
    return std::make_exception_ptr(HttpTimeoutError(QStringLiteral("Provider attempt timed out")));
}
} // namespace detail

OriginOutcome cancelledOutcome() {
    return {AttemptKind::cancelled, QStringLiteral("cancelled"), std::nullopt};
}

OriginOutcome classifyTransportError(const std::exception_ptr& error) {
    const auto outcome = [](const char* detail) {
        return OriginOutcome{AttemptKind::transport, QString::fromLatin1(detail), std::nullopt};
    };
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const HttpTimeoutError&) {
        return outcome("timeout");
    } catch (const DohTlsError&) {
        return outcome("tls");
    } catch (const HttpBodyTooLargeError&) {
        return outcome("too_large");
    } catch (const HttpProtocolError& e) {
        // The server was reached and answered something that is not HTTP, or
        // hung up before answering: not a connect failure.
        const QString message = e.message().toLower();
        // Size is tested before "closed", so a message with both words counts as too_large.
        if (message.contains(QLatin1String("header_overflow")) || message.contains(QLatin1String("too large"))) {
            return outcome("too_large");
        }
        if (message.contains(QLatin1String("closed"))) {
            return outcome("closed");
        }
        return outcome("protocol");
    } catch (const SocketError& e) {
        // Our socket errors carry the system's words in their message already.
        text = e.message() + QLatin1Char(' ');
    } catch (const std::exception& e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
        text = QStringLiteral("unknown error");
    }
    // The words looked for below are all lower case.
    text = text.toLower();
    if (text.contains(QLatin1String("host lookup")) || text.contains(QLatin1String("no address associated")) ||
        text.contains(QLatin1String("nodename"))) {
        return outcome("dns");
    }
    // Tested before the reset words: "connection closed during handshake" gives tls, not reset.
    if (text.contains(QLatin1String("handshake")) || text.contains(QLatin1String("certificate"))) {
        return outcome("tls");
    }
    for (const char* word : {"reset", "closed", "broken pipe", "aborted"}) {
        if (text.contains(QLatin1String(word))) {
            return outcome("reset");
        }
    }
    // Whatever matched no word ends here, a thrown non-standard type ("unknown error") included.
    return outcome("connect");
}

void reportProviderAttempt(const ProviderAttemptHook& hook, const QString& origin, const QString& detail, qint64 ms) {
    if (!hook) {
        return;
    }
    try {
        hook(origin, detail, ms);
    } catch (...) {
        // Telemetry must never change a request's course.
    }
}

} // namespace kvio
