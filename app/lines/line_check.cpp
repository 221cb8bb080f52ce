#include "lines/line_check.h"

#include "core/origin_text.h"
#include "core/with_timeout.h"
#include "lines/line_services.h"
#include "lines/provider_request.h"
#include "net/http_client.h"
#include "net/http_errors.h"
#include "net/http_overrides.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

#include <nlohmann/json.hpp>

namespace kvio {

namespace {

// Thrown from the body sink once the limit is passed: the reading stops and
// what arrived is kept.
struct BodyLimitReached {};

OriginOutcome outcomeOf(AttemptKind kind, const QString& detail) {
    return {kind, detail, std::nullopt};
}

QString withoutLeadingSpace(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace()) {
        ++i;
    }
    return text.mid(i);
}

// A JSON value's text: strings as they are, whole numbers without a fraction.
QString textForm(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double d = value.toDouble();
        if (std::trunc(d) == d && std::fabs(d) < 9.0e15) {
            return QString::number(qint64(d));
        }
        return QString::number(d);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Null:
        return QStringLiteral("null");
    default:
        return {};
    }
}

bool acceptsAuth(const QJsonValue& auth) {
    return (auth.isDouble() && auth.toDouble() == 1.0) || (auth.isString() && auth.toString() == QLatin1String("1")) ||
           (auth.isBool() && auth.toBool());
}

bool isPastExpiry(const QJsonValue& expDate) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    const QString text = textForm(expDate);
    if (!digits.match(text).hasMatch()) {
        return false;
    }
    bool ok = false;
    const qint64 seconds = text.toLongLong(&ok);
    return ok && seconds > 0 && seconds < appClock().now().toSecsSinceEpoch();
}

std::optional<nlohmann::json> parseJson(const QString& body) {
    nlohmann::json value = nlohmann::json::parse(body.toStdString(), nullptr, false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

bool isJsonErrorReply(const HttpHeaders& headers, const QString& body) {
    if (QString::fromLatin1(headers.valueOr("content-type")).toLower().contains(QLatin1String("json"))) {
        return true;
    }
    const QString trimmed = withoutLeadingSpace(body);
    if (!trimmed.startsWith(QLatin1Char('{')) && !trimmed.startsWith(QLatin1Char('['))) {
        return false;
    }
    const auto json = parseJson(trimmed);
    return json && (json->is_object() || json->is_array());
}

LoginReply classifyAccount(const QJsonObject& root) {
    const QJsonObject user = root.value(QLatin1String("user_info")).toObject();
    if (!acceptsAuth(user.value(QLatin1String("auth")))) {
        return {outcomeOf(AttemptKind::account, QStringLiteral("invalid")), std::nullopt, std::nullopt};
    }
    const QString status = textForm(user.value(QLatin1String("status"))).toLower();
    if (status == QLatin1String("expired")) {
        return {outcomeOf(AttemptKind::account, QStringLiteral("expired")), user, std::nullopt};
    }
    if (status == QLatin1String("banned") || status == QLatin1String("disabled")) {
        return {outcomeOf(AttemptKind::account, QStringLiteral("suspended")), user, std::nullopt};
    }
    if (isPastExpiry(user.value(QLatin1String("exp_date")))) {
        return {outcomeOf(AttemptKind::account, QStringLiteral("expired")), user, std::nullopt};
    }
    const QJsonValue server = root.value(QLatin1String("server_info"));
    return {outcomeOf(AttemptKind::ok, QStringLiteral("ok")), user,
            server.isObject() ? std::optional<QJsonObject>(server.toObject()) : std::nullopt};
}

QString httpDetail(int status) {
    return QStringLiteral("http_%1").arg(status);
}

} // namespace

LineCheckResult markStorageFailed(LineCheckResult result) {
    result.status = CredentialStatus::storageFailed;
    return result;
}

OriginFailoverPolicy lineCheckPolicy(int candidates) {
    OriginFailoverPolicy policy;
    policy.connectTimeout = Millis(4000);
    policy.attemptTimeout = Millis(8000);
    policy.overallDeadline = candidates <= 5 ? Millis(20000) : Millis(4000) * candidates;
    policy.maxOrigins = 6;
    policy.minRemaining = Millis(1000);
    policy.retryTemporary = true;
    return policy;
}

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

    auto head = std::make_shared<std::optional<HttpResponse>>();
    auto body = std::make_shared<QByteArray>();
    HttpRequest request = providerGet(address);
    request.connectTimeout = connectTimeout;
    request.headTimeout = attemptTimeout;
    request.bodyTimeout = attemptTimeout;
    request.onHead = [head](const HttpResponse& response) { *head = response; };
    request.onBody = [body, bodyLimit](QByteArrayView chunk) {
        // One chunk can hold the whole body: keep no more than the limit.
        body->append(chunk.data(), std::min<qsizetype>(chunk.size(), bodyLimit + 1 - body->size()));
        if (body->size() > bodyLimit) {
            body->truncate(bodyLimit);
            throw BodyLimitReached{};
        }
    };

    RawHttpReply reply;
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
    reply.body = QString::fromUtf8(*body);
    co_return reply;
}

LoginReply classifyLoginReply(int status, const HttpHeaders& headers, const QString& body) {
    const auto plain = [](AttemptKind kind, const QString& detail) {
        return LoginReply{outcomeOf(kind, detail), std::nullopt, std::nullopt};
    };
    if (status >= 300 && status <= 399) {
        return plain(AttemptKind::intercepted, QStringLiteral("redirect"));
    }
    if (status == 429) {
        LoginReply reply = plain(AttemptKind::rateLimited, QStringLiteral("rate_limited"));
        const auto retry = headers.value("retry-after");
        reply.outcome.retryAfter =
            parseRetryAfter(retry ? std::optional<QString>(QString::fromLatin1(*retry)) : std::nullopt);
        return reply;
    }
    if (isTemporaryStatus(status)) {
        return plain(AttemptKind::temporary, httpDetail(status));
    }
    const QString contentType = QString::fromLatin1(headers.valueOr("content-type")).toLower();
    if (contentType.contains(QLatin1String("text/html")) || contentType.contains(QLatin1String("xhtml")) ||
        withoutLeadingSpace(body).startsWith(QLatin1Char('<'))) {
        return plain(AttemptKind::intercepted, QStringLiteral("html"));
    }
    if (status == 200) {
        const auto json = parseJson(body);
        if (!json) {
            return plain(AttemptKind::intercepted, QStringLiteral("non_json"));
        }
        if ((json->is_array() || json->is_object()) && json->empty()) {
            return plain(AttemptKind::account, QStringLiteral("invalid"));
        }
        if (json->is_object()) {
            const QJsonObject root = QJsonDocument::fromJson(body.toUtf8()).object();
            if (root.value(QLatin1String("user_info")).isObject()) {
                return classifyAccount(root);
            }
        }
        return plain(AttemptKind::intercepted, QStringLiteral("not_xtream"));
    }
    if ((status == 401 || status == 403) && isJsonErrorReply(headers, body)) {
        return plain(AttemptKind::account, QStringLiteral("invalid"));
    }
    return plain(AttemptKind::intercepted, httpDetail(status));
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
        return CredentialStatus::invalid;
    case AttemptKind::rateLimited:
        return CredentialStatus::rateLimited;
    default:
        return CredentialStatus::unreachable;
    }
}

QCoro::Task<LoginReply> attemptLineLogin(QString server, QString username, QString password,
                                         std::optional<CancelToken> cancel, Millis connectTimeout,
                                         Millis attemptTimeout) {
    const QString address = buildPlayerApiGet(stripPlayerApiPath(server), username, password);
    try {
        const RawHttpReply reply =
            co_await fetchPlayerApiDirect(address, connectTimeout, attemptTimeout, 524288, cancel);
        co_return classifyLoginReply(reply.status, reply.headers, reply.body);
    } catch (...) {
        const OriginOutcome outcome =
            cancel && cancel->isCancelled() ? cancelledOutcome() : classifyTransportError(std::current_exception());
        co_return LoginReply{outcome, std::nullopt, std::nullopt};
    }
}

namespace {
QCoro::Task<AttemptResult<LoginReply>> runLineCheckAttempt(QStringList candidates, QString username, QString password,
                                                           std::optional<CancelToken> cancel, QString origin,
                                                           AttemptLimits limits) {
    const int index = std::max<int>(0, candidates.indexOf(origin));
    if (!co_await isLineOriginAllowed(origin, QStringLiteral("login"), index)) {
        const LoginReply refused{outcomeOf(AttemptKind::transport, QStringLiteral("dns")), std::nullopt, std::nullopt};
        co_return AttemptResult<LoginReply>{refused.outcome, refused};
    }
    LoginReply reply =
        co_await attemptLineLogin(origin, username, password, cancel, limits.connectTimeout, limits.attemptTimeout);
    co_return AttemptResult<LoginReply>{reply.outcome, reply};
}
} // namespace

AttemptFunction<LoginReply> lineCheckAttempt(QStringList candidates, QString username, QString password,
                                             std::optional<CancelToken> cancel) {
    // Not a coroutine itself: the attempt's frame owns copies of what it needs.
    return [candidates, username, password, cancel](QString origin, AttemptLimits limits) {
        return runLineCheckAttempt(candidates, username, password, cancel, std::move(origin), std::move(limits));
    };
}

} // namespace kvio
