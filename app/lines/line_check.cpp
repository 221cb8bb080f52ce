/*
 * Checks a username and password against a line's servers through the player API. lineCheckAttempt
 * makes the function that the failover runner calls for each server: the guard is asked first,
 * then attemptLineLogin builds the address, fetches it and classifies the reply. Errors thrown by
 * the fetch become outcomes there, so the runner sees an outcome either way. The remaining helpers
 * set the runner's policy and translate its outcomes into the status shown to the user.
 */
#include "lines/line_check.h"
#include "lines/certificate_refusal.h"

#include "core/origin_text.h"
#include "core/with_timeout.h"
#include "lines/line_services.h"
#include "lines/provider_replies.h"
#include "lines/provider_request.h"
#include "net/http_client.h"
#include "net/http_overrides.h"

#include <QUrl>

namespace kvio {

namespace {

// Thrown from the body sink once the limit is passed: the reading stops and
// what arrived is kept.
struct BodyLimitReached {};

OriginOutcome outcomeOf(AttemptKind kind, const QString& detail) {
    return {kind, detail, std::nullopt};
}

} // namespace

// Works on a copy and changes only the status and the flag, so the reply and the attempts of the
// successful check stay readable.
LineCheckResult markStorageFailed(LineCheckResult result, bool storageFull) {
    result.status = CredentialStatus::storageFailed;
    result.storageFull = storageFull;
    return result;
}

QString storageFailedTextKey(const LineCheckResult& result) {
    return result.storageFull ? QStringLiteral("storage.full") : QStringLiteral("login.err_storage");
}

// One tls attempt is enough, even if other servers failed differently, but only when the check as
// a whole reached no server. The detail tls also covers failed handshakes, not just certificates.
bool isCertificateRefused(const LineCheckResult& result) {
    if (result.status != CredentialStatus::unreachable) {
        return false;
    }
    for (const OriginAttempt& attempt : result.attempts) {
        if (attempt.outcome.kind == AttemptKind::transport && attempt.outcome.detail == QLatin1String("tls")) {
            return true;
        }
    }
    return false;
}

OriginFailoverPolicy lineCheckPolicy(int candidates) {
    OriginFailoverPolicy policy;
    policy.connectTimeout = Millis(4000);
    policy.attemptTimeout = Millis(8000);
    // Both branches meet at five candidates (5 x 4000 = 20000); six give 24000 and eight give
    // 32000. maxOrigins stays 6, so more candidates add time per server, not more servers.
    policy.overallDeadline = candidates <= 5 ? Millis(20000) : Millis(4000) * candidates;
    policy.maxOrigins = 6;
    policy.minRemaining = Millis(1000);
    policy.retryTemporary = true;
    return policy;
}

// The base must come without the script path, which is appended here. Both credentials are encoded
// so that a character such as & in a password does not start a new parameter.
QString buildPlayerApiGet(const QString& base, const QString& username, const QString& password,
                          const std::optional<QString>& action) {
    QString address = base + QStringLiteral("/player_api.php?username=") + encodeUriComponent(username) +
                      QStringLiteral("&password=") + encodeUriComponent(password);
    if (action) {
        address += QStringLiteral("&action=") + encodeUriComponent(*action);
    }
    return address;
}

QCoro::Task<RawHttpReply> fetchPlayerApiDirect(QString address, Millis connectTimeout, Millis attemptTimeout,
                                               qint64 bodyLimit, std::optional<CancelToken> cancel) {
    HttpClient client = createHttpClient();
    client.setIdleTimeout(Millis(5000));
    // The end of the request (a cancel included) closes this client's connections at once.
    ConnectionRecorder connections;
    connections.attachTo(client);

    // Shared with the callbacks. When the body sink throws, no response is returned, and the head
    // saved here is the only source of status and headers.
    auto head = std::make_shared<std::optional<HttpResponse>>();
    auto body = std::make_shared<QByteArray>();
    HttpRequest request = providerGet(address);
    request.connectTimeout = connectTimeout;
    // Head and body may each take the full attemptTimeout; sendWithin below bounds the two
    // together.
    request.headTimeout = attemptTimeout;
    request.bodyTimeout = attemptTimeout;
    request.onHead = [head](const HttpResponse& response) { *head = response; };
    // Takes one byte past the limit to tell a full body from an overlong one. With limit 10 and 8
    // bytes held, a chunk of 100 adds 11 - 8 = 3, the size 11 exceeds 10, and the body is cut back
    // to 10. A body of exactly 10 bytes passes without the throw.
    request.onBody = [body, bodyLimit](QByteArrayView chunk) {
        // One chunk can hold the whole body: keep no more than the limit.
        body->append(chunk.data(), std::min<qsizetype>(chunk.size(), bodyLimit + 1 - body->size()));
        if (body->size() > bodyLimit) {
            body->truncate(bodyLimit);
            throw BodyLimitReached{};
        }
    };

    RawHttpReply reply;
    // Held back so that the connections are closed on failure as well, before the error goes on to
    // the caller.
    std::exception_ptr failure;
    try {
        const HttpResponse response = co_await sendWithin(client, std::move(request), attemptTimeout,
                                                          QStringLiteral("Line check timed out"), cancel);
        reply.status = response.status;
        reply.headers = response.headers;
    } catch (const BodyLimitReached&) {
        reply.status = head->value_or(HttpResponse{}).status;
        reply.headers = head->value_or(HttpResponse{}).headers;
    } catch (...) {
        failure = std::current_exception();
    }
    connections.closeAll();
    client.closeIdleConnections();
    if (failure) {
        std::rethrow_exception(failure);
    }
    // A cut can fall inside a multi-byte character; fromUtf8 then puts a replacement character
    // there instead of failing.
    reply.body = QString::fromUtf8(*body);
    co_return reply;
}

CredentialStatus credentialStatusOf(const OriginOutcome& outcome) {
    switch (outcome.kind) {
    case AttemptKind::ok:
        return CredentialStatus::valid;
    case AttemptKind::account:
        if (outcome.detail == QLatin1String("expired")) {
            return CredentialStatus::expired;
        }
        if (outcome.detail == QLatin1String("suspended")) {
            return CredentialStatus::suspended;
        }
        // Any other account detail counts as wrong credentials.
        return CredentialStatus::invalid;
    case AttemptKind::rateLimited:
        return CredentialStatus::rateLimited;
    // Covers cancelled as well, so a caller that must tell a cancel from a dead server has to look
    // at the outcome itself.
    default:
        return CredentialStatus::unreachable;
    }
}

QCoro::Task<LoginReply> attemptLineLogin(QString server, QString username, QString password,
                                         std::optional<CancelToken> cancel, Millis connectTimeout,
                                         Millis attemptTimeout) {
    const QString address = buildPlayerApiGet(stripPlayerApiPath(server), username, password);
    try {
        // The limit is 512 KiB, half the default of fetchPlayerApiDirect.
        const RawHttpReply reply =
            co_await fetchPlayerApiDirect(address, connectTimeout, attemptTimeout, 524288, cancel);
        co_return classifyLoginReply(reply.status, reply.headers, reply.body);
    } catch (...) {
        // The token is asked first, because a cancelled request also ends in an exception and
        // would otherwise be classified as a transport failure of the server.
        const OriginOutcome outcome =
            cancel && cancel->isCancelled() ? cancelledOutcome() : classifyTransportError(std::current_exception());
        co_return LoginReply{outcome, std::nullopt, std::nullopt};
    }
}

namespace {
QCoro::Task<AttemptResult<LoginReply>> runLineCheckAttempt(LineServices services, QStringList candidates,
                                                           QString username, QString password,
                                                           std::optional<CancelToken> cancel, QString origin,
                                                           AttemptLimits limits) {
    // indexOf gives -1 for an origin that is not among the candidates; it is then treated as the
    // first.
    const int index = std::max<int>(0, candidates.indexOf(origin));
    if (!co_await isLineOriginAllowed(services.originGuard(), origin, QStringLiteral("login"), index)) {
        // A refused origin looks like a failed host lookup: no request is sent, and the runner
        // goes on to the next server.
        const LoginReply refused{outcomeOf(AttemptKind::transport, QStringLiteral("dns")), std::nullopt, std::nullopt};
        co_return AttemptResult<LoginReply>{refused.outcome, refused};
    }
    LoginReply reply =
        co_await attemptLineLogin(origin, username, password, cancel, limits.connectTimeout, limits.attemptTimeout);
    // The outcome travels twice: the runner steers by the first of the pair, and the whole reply
    // comes out as its value on ok or account.
    co_return AttemptResult<LoginReply>{reply.outcome, reply};
}
} // namespace

// The request listens to the token given here; the one in limits is not read. Pass the runner the
// same token, or a cancel there ends the wait while the request goes on.
AttemptFunction<LoginReply> lineCheckAttempt(LineServices services, QStringList candidates, QString username,
                                             QString password, std::optional<CancelToken> cancel) {
    // Not a coroutine itself: the attempt's frame owns copies of what it needs.
    return [services, candidates, username, password, cancel](QString origin, AttemptLimits limits) {
        return runLineCheckAttempt(services, candidates, username, password, cancel, std::move(origin),
                                   std::move(limits));
    };
}

} // namespace kvio
