/*
 * Probes two servers one after the other and reports how each one answered: the service at
 * /healthz and the line's server at player_api.php. Both go through probeHost(), which resolves
 * the name first and then runs the given check, each step under its own time limit. probeGet()
 * does the HTTP request and throws network failures, which probeHost() turns into an outcome, a
 * detail and timings. Missing input gives a skipped outcome. m_checkCancel is shared by the
 * checks, so two probes must not run at once on one object.
 */
#include "screens/settings/server_probe.h"

#include "core/json_members.h"
#include "core/origin_text.h"
#include "core/with_timeout.h"
#include "lines/line_services.h"
#include "net/http_errors.h"
#include "net/http_overrides.h"
#include "net/network_core_api.h"
#include "net/origin_guard.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringDecoder>

namespace kvio {

namespace {

using ProbeAnswer = std::pair<NetOutcome, std::optional<QString>>;

// Raised inside a probe step when its own time limit passes.
class ProbeTimeout : public std::runtime_error {
public:
    ProbeTimeout() : std::runtime_error("ProbeTimeout") {}
};

// Ends the body read once enough is kept; caught by probeGet itself.
class BodyLimitReached : public std::runtime_error {
public:
    BodyLimitReached() : std::runtime_error("BodyLimitReached") {}
};

std::exception_ptr probeTimeout() {
    return std::make_exception_ptr(ProbeTimeout());
}

// Meant for a status other than 200: 403 gives refused with "http_403", while 404, 500 or an
// unfollowed 302 gives serverUnavailable.
ProbeAnswer statusResult(int status) {
    const QString detail = QStringLiteral("http_%1").arg(status);
    if (status == 401 || status == 403) {
        return {NetOutcome::refused, detail};
    }
    return {NetOutcome::serverUnavailable, detail};
}

ProbeOutcome skipped(const char* detail) {
    ProbeOutcome outcome;
    outcome.outcome = NetOutcome::skipped;
    outcome.detail = QString::fromLatin1(detail);
    return outcome;
}

qint64 elapsedSince(qint64 start) {
    return std::max<qint64>(0, appClock().elapsedMs() - start);
}

// true, the number 1 and the string "1" are accepted; a missing value, 2 or "true" is not.
bool isAcceptedAuth(const QJsonValue& auth) {
    if (auth.isBool()) {
        return auth.toBool();
    }
    if (auth.isDouble()) {
        return auth.toDouble() == 1;
    }
    return auth.isString() && auth.toString() == u"1";
}

// Tests run from the outside in, and the first that fails names the detail: the status, the JSON,
// the user_info object, auth, then the account's state.
ProbeAnswer classifyLineAnswer(int status, const QString& body) {
    if (status != 200) {
        return statusResult(status);
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8(), &error);
    // An empty body, or one cut in mid-object at the read limit, ends here too.
    if (error.error != QJsonParseError::NoError) {
        return {NetOutcome::serverUnavailable, QStringLiteral("non_json")};
    }
    if (!document.isObject() || !document.object().value(u"user_info").isObject()) {
        return {NetOutcome::serverUnavailable, QStringLiteral("no_user_info")};
    }
    const QJsonObject info = document.object().value(u"user_info").toObject();
    if (!isAcceptedAuth(info.value(u"auth"))) {
        return {NetOutcome::refused, QStringLiteral("refused")};
    }
    // Lower-casing makes "Expired" match. A missing or unlisted status passes, since auth has
    // already been accepted.
    const QString state = info.value(u"status").toString().toLower();
    if (state == u"expired" || state == u"banned" || state == u"disabled") {
        return {NetOutcome::refused, state};
    }
    return {NetOutcome::ok, std::nullopt};
}

} // namespace

// Values that are not set are left out instead of written as null, and fallback appears only when
// true.
QString probeOutcomeJson(const ProbeOutcome& o) {
    json_members::Json json = json_members::Json::object();
    json["outcome"] = enumName(o.outcome).toStdString();
    if (o.host) {
        json["host"] = o.host->toStdString();
    }
    if (o.via) {
        json["via"] = o.via->toStdString();
    }
    if (o.resolveMs) {
        json["resolve_ms"] = *o.resolveMs;
    }
    if (o.ms) {
        json["ms"] = *o.ms;
    }
    if (o.fallback) {
        json["fallback"] = true;
    }
    if (o.detail) {
        json["detail"] = o.detail->toStdString();
    }
    return QString::fromStdString(json.dump());
}

QUrl lineProbeUrl(const QString& server, const QString& username, const QString& password) {
    QUrl url(server.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        return {};
    }
    QString path = url.path();
    // A path of "/tv//" is cut to "/tv" and gives "/tv/player_api.php"; a bare "/" becomes empty,
    // so no double slash arises.
    while (path.endsWith(u'/')) {
        path.chop(1);
    }
    url.setPath(path + QStringLiteral("/player_api.php"));
    // Name and password are encoded one by one, so an "&" in a password turns into %26 and does
    // not start a new parameter.
    url.setQuery(QStringLiteral("username=") + encodeUriComponent(username) + QStringLiteral("&password=") +
                     encodeUriComponent(password),
                 QUrl::StrictMode);
    url.setFragment({});
    return url;
}

QCoro::Task<ProbeReport> ServerProbe::runProbes() {
    ProbeReport report;
    report.service = co_await probeServiceApi();
    report.line = co_await probeLineServer();
    co_return report;
}

QCoro::Task<ProbeOutcome> ServerProbe::probeServiceApi() {
    const QUrl base = m_in.apiDomain ? QUrl(*m_in.apiDomain, QUrl::StrictMode) : QUrl();
    if (!base.isValid() || base.host().isEmpty()) {
        co_return skipped("no_api");
    }
    QUrl url = base;
    // The base address's own path is replaced, unlike in lineProbeUrl(), which keeps it as a
    // prefix.
    url.setPath(QStringLiteral("/healthz"));
    url.setQuery(QString());
    url.setFragment({});
    co_return co_await probeHost(url.host(), [this, url]() -> QCoro::Task<ProbeAnswer> {
        const auto [status, body] = co_await probeGet(url);
        Q_UNUSED(body);
        if (status == 200) {
            co_return ProbeAnswer{NetOutcome::ok, std::nullopt};
        }
        co_return statusResult(status);
    });
}

QCoro::Task<ProbeOutcome> ServerProbe::probeLineServer() {
    if (!m_in.lineServer || !m_in.username || !m_in.password) {
        co_return skipped("no_playlist");
    }
    const QUrl url = lineProbeUrl(*m_in.lineServer, *m_in.username, *m_in.password);
    if (!url.isValid()) {
        co_return skipped("no_playlist");
    }
    // Like every request to a line's server, the probe needs the guard's
    // consent; a refused server reads as one that cannot be reached.
    QUrl origin = url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    // Path, query and user info are stripped first, so the guard is asked about the server alone
    // and does not receive the credentials.
    if (!co_await isLineOriginAllowed(m_in.lineGuard, origin.toString(), QStringLiteral("probe"), 0)) {
        ProbeOutcome refused;
        refused.outcome = NetOutcome::serverUnavailable;
        refused.host = url.host();
        refused.detail = QStringLiteral("connect");
        co_return refused;
    }
    co_return co_await probeHost(url.host(), [this, url]() -> QCoro::Task<ProbeAnswer> {
        const auto [status, body] = co_await probeGet(url);
        co_return classifyLineAnswer(status, body);
    });
}

QCoro::Task<ProbeOutcome> ServerProbe::probeHost(QString host, Check check) {
    ProbeOutcome result;
    result.host = host;
    const qint64 resolveStart = appClock().elapsedMs();
    std::optional<ResolveResult> resolved;
    try {
        if (!m_in.networkCore) {
            // Thrown as a lookup error so that a missing network core ends in the same handler as
            // a failed lookup.
            throw HostLookupError(host, QStringLiteral("resolver_unavailable"));
        }
        resolved = co_await withTimeout(m_in.networkCore->resolveHost(host, true), m_in.timeout, probeTimeout);
    } catch (const HostLookupError& error) {
        result.outcome = error.kind() == u"resolver_unavailable" ? NetOutcome::resolverUnavailable
                                                                 : NetOutcome::dnsFailed;
        result.via = error.resolver();
        result.resolveMs = elapsedSince(resolveStart);
        result.detail = error.kind();
        co_return result;
    } catch (const ProbeTimeout&) {
        result.outcome = NetOutcome::resolverUnavailable;
        result.resolveMs = elapsedSince(resolveStart);
        result.detail = QStringLiteral("timeout");
        co_return result;
    }
    // Both handlers above return, so resolved holds a value from here on.
    result.resolveMs = elapsedSince(resolveStart);
    result.via = resolved->via;
    result.fallback = resolved->fallback;

    // A check that runs out of time stops its request too.
    m_checkCancel = CancelToken();
    const qint64 checkStart = appClock().elapsedMs();
    const auto fail = [&](NetOutcome outcome, const char* detail) {
        result.outcome = outcome;
        result.ms = elapsedSince(checkStart);
        result.detail = QString::fromLatin1(detail);
    };
    try {
        // The token has to be new by this point: probeGet() cancels the one it used, and reusing
        // that would stop this request from the start.
        const ProbeAnswer answer = co_await withTimeout(check(), m_in.timeout, probeTimeout, m_checkCancel);
        result.outcome = answer.first;
        result.detail = answer.second;
        result.ms = elapsedSince(checkStart);
    } catch (const ProbeTimeout&) {
        fail(NetOutcome::serverUnavailable, "timeout");
    } catch (const HostLookupError& error) {
        // The connection looked the name up again and failed: a DNS failure
        // whatever its kind, told by the resolver that answered.
        result.outcome = NetOutcome::dnsFailed;
        // These replace what the first lookup reported; resolveMs still holds its time, and ms
        // stays empty because no server answered.
        result.via = error.resolver();
        result.fallback = false;
        result.ms.reset();
        result.detail = error.kind();
    } catch (const TlsHandshakeError&) {
        fail(NetOutcome::tlsFailed, "tls");
    } catch (const HttpProtocolError&) {
        fail(NetOutcome::serverUnavailable, "http");
    } catch (const HttpBodyTooLargeError&) {
        fail(NetOutcome::serverUnavailable, "http");
    } catch (const SocketError&) {
        // Refused, reset, unreachable and the client's own time-outs.
        fail(NetOutcome::serverUnavailable, "connect");
    }
    co_return result;
}

QCoro::Task<std::pair<int, QString>> ServerProbe::probeGet(QUrl url) {
    HttpClient client = createHttpClient(m_in.tls);
    auto buffer = std::make_shared<QByteArray>();
    auto status = std::make_shared<int>(0);
    HttpRequest request;
    request.url = url;
    request.headers.set("accept", "application/json");
    request.connectTimeout = kConnectTimeout;
    request.followRedirects = false;
    request.maxBodyBytes = -1;
    request.overallTimeout = Millis(0);
    // Stored as soon as the head arrives, because when onBody throws there is no response to read
    // the status from.
    request.onHead = [status](const HttpResponse& head) { *status = head.status; };
    request.onBody = [buffer](QByteArrayView chunk) {
        buffer->append(chunk.data(), chunk.size());
        // The chunk is added before the test, so the buffer can pass the limit by part of one
        // chunk; a body of exactly the limit is read to its end.
        if (buffer->size() > kBodyLimit) {
            throw BodyLimitReached();
        }
    };
    // A copy is kept because a timed-out probe may return before this coroutine has finished, and
    // the next one replaces m_checkCancel.
    CancelToken cancel = m_checkCancel;
    request.cancel = cancel;
    std::exception_ptr failure;
    try {
        const HttpResponse response = co_await client.send(std::move(request));
        *status = response.status;
    } catch (const BodyLimitReached&) {
        // Enough read: the rest is never asked for.
    } catch (...) {
        // Held until the connection is closed, then thrown again with its type intact for the
        // handlers in probeHost().
        failure = std::current_exception();
    }
    // Nothing of the probe's connection is kept, whatever happened.
    cancel.cancel();
    client.closeIdleConnections();
    if (failure) {
        std::rethrow_exception(failure);
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    // Bytes that are not valid UTF-8 become replacement characters and do not raise an error.
    co_return std::pair<int, QString>{*status, decoder.decode(*buffer)};
}

} // namespace kvio
