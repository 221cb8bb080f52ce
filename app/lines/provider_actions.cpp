/*
 * Sends one provider action for a signed-in line and turns failed exchanges into CatalogFailure. A
 * line with an origin key goes through runOverOrigins, which is handed an attempt function that
 * tries one origin per call; a line without a key gets a single direct request. Both ways end in
 * fetchResponse, which sets the size cap from the action named in the address. An oversized answer
 * is also noted in a flag shared with the attempts, because its outcome alone would lose the
 * reason. Destroying the object cancels the token its requests hold.
 */
#include "lines/provider_actions.h"

#include "catalog/catalog_limits.h"
#include "catalog/catalog_failure.h"
#include "core/origin_text.h"
#include "core/with_timeout.h"
#include "lines/line_services.h"
#include "lines/line_session.h"
#include "lines/provider_request.h"
#include "net/http_errors.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <stdexcept>

namespace kvio {

// The largest answers are the full lists of a big line (100,000 movies come
// to about 33 MB); guide tables and the rest are far smaller.
qint64 providerAnswerCapOf(const QString& action) {
    // Matches anywhere in the name, so "get_short_epg" and "get_simple_data_table" both get 48
    // MiB, which is 50,331,648 bytes.
    if (action.contains(QLatin1String("epg")) || action.contains(QLatin1String("data_table"))) {
        return qint64(48) << 20;
    }
    // "get_live_streams" passes by prefix and suffix. "get_series" must match exactly, so
    // "get_series_info" falls through to the 16 MiB below.
    if (action.startsWith(QLatin1String("get_")) &&
        (action.endsWith(QLatin1String("_streams")) || action == QLatin1String("get_series"))) {
        return kCatalogListBodyCap;
    }
    return qint64(16) << 20;
}

namespace {

// "http_503" gives 503; "timeout" or a bare "http_" gives no value, as the whole text has to
// match.
std::optional<int> statusOfDetail(const QString& detail) {
    static const QRegularExpression form(QStringLiteral("^http_([0-9]+)$"));
    const auto match = form.match(detail);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return match.captured(1).toInt();
}

CatalogFailure failureOf(const OriginOutcome& outcome) {
    const std::optional<int> status = statusOfDetail(outcome.detail);
    switch (outcome.kind) {
    case AttemptKind::transport:
        // These two details keep their own code. Any other transport detail, such as the "dns" set
        // by runCatalogueAttempt, becomes "offline".
        if (outcome.detail == QLatin1String("timeout") || outcome.detail == QLatin1String("too_large")) {
            return CatalogFailure(outcome.detail);
        }
        return CatalogFailure(QStringLiteral("offline"));
    case AttemptKind::rateLimited:
        return CatalogFailure(QStringLiteral("server"), 429);
    case AttemptKind::intercepted:
        // With a status the server is reported as failing; without one the reply itself was not
        // usable, hence "format".
        return status ? CatalogFailure(QStringLiteral("server"), status) : CatalogFailure(QStringLiteral("format"));
    default:
        // Cancelled outcomes land here too. Their detail is dropped unless it has the http_ form,
        // so "too_large" would come out as "unknown".
        return status ? CatalogFailure(QStringLiteral("server"), status) : CatalogFailure(QStringLiteral("unknown"));
    }
}

QString actionUrl(const LineSession* session, const QString& action, const ProviderParams& params,
                  const std::optional<QString>& origin) {
    // The session pointer is empty once the session is destroyed, and that is reported just like
    // being signed out.
    if (!session || !session->signedIn) {
        throw std::runtime_error("User not logged in");
    }
    // The given origin wins, then the line's current one, then the session's serverUrl.
    const std::optional<QString> base = origin ? origin : currentLineOrigin(*session);
    // The login is encoded piece by piece: an "&" inside a password has to become "%26", or it
    // would start a new query item.
    QString address = base.value_or(session->serverUrl.value_or(QString())) +
                      QStringLiteral("/player_api.php?username=") +
                      encodeUriComponent(session->username.value_or(QString())) + QStringLiteral("&password=") +
                      encodeUriComponent(session->password.value_or(QString())) + QStringLiteral("&action=") +
                      encodeUriComponent(action);
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        address += QLatin1Char('&') + encodeUriComponent(it.key()) + QLatin1Char('=') + encodeUriComponent(it.value());
    }
    return address;
}

QString actionOf(const QString& address) {
    // Reads the action back out of the finished address, so callers that hold only an address
    // still get the right cap. With no action the text is empty and the 16 MiB default applies.
    return QUrlQuery(QUrl(address)).queryItemValue(QStringLiteral("action"));
}

QCoro::Task<HttpResponse> fetchResponse(HttpClient client, QString address, Millis timeout, CancelToken stop) {
    HttpRequest request = providerGet(address);
    request.maxBodyBytes = providerAnswerCapOf(actionOf(address));
    request.headers.set("Connection", "keep-alive");
    request.headers.set("Accept-Encoding", "gzip, deflate");
    request.headers.set("Cache-Control", "no-cache");
    // Two seconds longer than the limit given to sendWithin, so that one runs out first: a timeout
    // of 10,000 ms gives 12,000 ms here.
    request.headTimeout = timeout + Millis(2000);
    request.bodyTimeout = timeout + Millis(2000);
    co_return co_await sendWithin(client, std::move(request), timeout,
                                  QStringLiteral("catalog request %1 ms").arg(timeout.count()), stop);
}

// An answer over the cap came from a server that answered: the line's other
// servers serve the same panel, so none is asked again and none is blamed.
OriginOutcome tooLargeOutcome() {
    return {AttemptKind::cancelled, QStringLiteral("too_large"), std::nullopt};
}

QCoro::Task<AttemptResult<HttpResponse>> runCatalogueAttempt(QPointer<const LineSession> session, HttpClient client,
                                                             QString action, ProviderParams params, QString origin,
                                                             AttemptLimits limits, CancelToken stop,
                                                             std::shared_ptr<bool> tooLarge) {
    if (!session) {
        throw std::runtime_error("User not logged in");
    }
    // An origin that is not among the candidates gives -1, which is raised to 0.
    const int index = std::max<int>(0, lineOriginCandidates(*session).indexOf(origin));
    // A refused origin is never contacted. It counts as a transport failure, so it looks like a
    // server whose name could not be resolved.
    if (!co_await isLineOriginAllowed(session->services().originGuard(), origin, QStringLiteral("catalogue"), index)) {
        co_return AttemptResult<HttpResponse>{{AttemptKind::transport, QStringLiteral("dns"), std::nullopt},
                                              std::nullopt};
    }
    const QString address = actionUrl(session.data(), action, params, origin);
    std::optional<HttpResponse> fetched;
    try {
        // Only the oversized body is caught here; other exceptions go on to the caller of the
        // attempt.
        fetched = co_await fetchResponse(client, address, limits.attemptTimeout, stop);
    } catch (const HttpBodyTooLargeError&) {
        *tooLarge = true;
    }
    if (!fetched) {
        co_return AttemptResult<HttpResponse>{tooLargeOutcome(), std::nullopt};
    }
    HttpResponse response = std::move(*fetched);
    // Classified before the move in the next line, which would leave the body empty.
    const OriginOutcome outcome = classifyProviderReply(response.status, response.headers, response.body);
    co_return AttemptResult<HttpResponse>{outcome, std::move(response)};
}

} // namespace

OriginFailoverPolicy catalogueFailoverPolicy(int candidates, Millis attemptTimeout) {
    OriginFailoverPolicy policy;
    policy.connectTimeout = Millis(6000);
    policy.attemptTimeout = attemptTimeout;
    // For 10,000 ms the whole run may take 20,000 ms, so two attempts that use their full time
    // leave nothing for a third.
    policy.overallDeadline = attemptTimeout * 2;
    // Nine candidates are cut to 6, and an empty list still counts as 1.
    policy.maxOrigins = std::clamp(candidates, 1, 6);
    policy.minRemaining = Millis(2000);
    policy.retryTemporary = false;
    return policy;
}

// The session is not owned, and m_session does not keep it alive. Calls made after it is destroyed
// fail as not logged in.
LineProviderActions::LineProviderActions(const LineSession& session, HttpClient client)
    : m_session(&session), m_client(std::move(client)) {}

LineProviderActions::~LineProviderActions() {
    // Attempts hold copies of this token, so requests still running are told to stop.
    m_stop.cancel();
}

QString LineProviderActions::providerActionUrl(const QString& action, const ProviderParams& params,
                                               const std::optional<QString>& origin) const {
    return actionUrl(m_session.data(), action, params, origin);
}

QCoro::Task<HttpResponse> LineProviderActions::getProviderResponse(QString address, Millis timeout) {
    return fetchResponse(m_client, std::move(address), timeout, m_stop);
}

AttemptFunction<HttpResponse> LineProviderActions::catalogueAttempt(QString action, ProviderParams params,
                                                                    std::shared_ptr<bool> tooLarge) {
    // Copies are captured instead of this, so an attempt that starts or finishes after the object
    // is gone touches none of its members.
    QPointer<const LineSession> session = m_session;
    HttpClient client = m_client;
    CancelToken stop = m_stop;
    return [session, client, action, params, stop, tooLarge](QString origin, AttemptLimits limits) {
        return runCatalogueAttempt(session, client, action, params, std::move(origin), std::move(limits), stop,
                                   tooLarge);
    };
}

QCoro::Task<HttpResponse> LineProviderActions::requestProviderAction(QString action, ProviderParams params,
                                                                     std::chrono::milliseconds attemptTimeout) {
    const QPointer<const LineSession> session = m_session;
    const auto key = session ? lineOriginKeyOf(*session) : std::nullopt;
    // Without a key there is no failover: one request goes to the current origin, and its reply is
    // returned without passing through classifyProviderReply.
    if (!key) {
        // Stays outside the try, so the not-logged-in error reaches the caller unchanged instead
        // of becoming a CatalogFailure.
        const QString address = providerActionUrl(action, params);
        try {
            co_return co_await getProviderResponse(address, attemptTimeout);
        } catch (const HttpBodyTooLargeError&) {
            throw CatalogFailure(QStringLiteral("too_large"));
        } catch (...) {
            throw failureOf(classifyTransportError(std::current_exception()));
        }
    }
    const QStringList candidates = lineOriginCandidates(*session);
    OriginFailoverPolicy policy = catalogueFailoverPolicy(int(candidates.size()), attemptTimeout);
    policy.reportAttempt = session->services().reportProviderAttempt;
    // Shared, because the attempts write it from their own coroutines and it is read here after
    // the run.
    auto tooLarge = std::make_shared<bool>(false);
    const auto result = co_await runOverOrigins<HttpResponse>(OriginHealthRegistry::instance(), *key, candidates,
                                                              catalogueAttempt(action, params, tooLarge),
                                                              std::move(policy));
    if (result.value) {
        co_return *result.value;
    }
    // Has to come before failureOf, which would turn the cancelled outcome of an oversized answer
    // into "unknown".
    if (*tooLarge) {
        throw CatalogFailure(QStringLiteral("too_large"));
    }
    throw failureOf(result.outcome);
}

} // namespace kvio
