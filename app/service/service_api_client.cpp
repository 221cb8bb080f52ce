/*
 * Sends JSON requests to a list of API domains and keeps the device's access token for them.
 * apiRequest walks the domains from the one that last answered, has ensureToken get a token if one
 * is needed, and makes each attempt through sendToDomain. Attempts and token fetches both go
 * through exchange, which turns network failures into an ApiResponse and reports them to the
 * outcome hook. Status 0 stands for no usable answer and moves the walk on. Token, credentials,
 * backoff and sticky index are shared by concurrent requests and can change during a co_await, so
 * the code compares against copies and checks a QPointer to itself before touching members again.
 */
#include "service/service_api_client.h"

#include "core/crypto.h"
#include "core/detached.h"
#include "core/origin_text.h"
#include "core/with_timeout.h"
#include "net/http_errors.h"
#include "net/http_overrides.h"
#include "service/build_facts.h"

#include <QDateTime>
#include <QPointer>
#include <QStringDecoder>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kvio {

// Gives empty text when the field is absent or not a string, so callers can compare the result
// without checking the body first.
QString ApiResponse::error() const {
    const auto it = body.find("error");
    if (it != body.end() && it->is_string()) {
        return QString::fromStdString(it->get<std::string>());
    }
    return {};
}

// Puts the code where error() looks for it, so a local failure reads like an error answer from the
// server.
ApiResponse ApiResponse::failure(const QString& code, int status) {
    ApiResponse response;
    response.status = status;
    response.body["error"] = code.toStdString();
    return response;
}

// The wire names differ from the enumerators in places, such as http_5xx for http5xx. A new
// enumerator needs its own case, or it falls through to the final "ok".
QString domainOutcomeWireName(DomainOutcome outcome) {
    switch (outcome) {
    case DomainOutcome::ok:
        return QStringLiteral("ok");
    case DomainOutcome::timeout:
        return QStringLiteral("timeout");
    case DomainOutcome::dns:
        return QStringLiteral("dns");
    case DomainOutcome::tls:
        return QStringLiteral("tls");
    case DomainOutcome::connect:
        return QStringLiteral("connect");
    case DomainOutcome::http5xx:
        return QStringLiteral("http_5xx");
    case DomainOutcome::http4xx:
        return QStringLiteral("http_4xx");
    case DomainOutcome::providerResponse:
        return QStringLiteral("provider_response");
    case DomainOutcome::rateLimited:
        return QStringLiteral("rate_limited");
    }
    return QStringLiteral("ok");
}

// Reduces an address to scheme, host and port in lower case, so two spellings of one origin
// compare equal. Path and query are dropped. Anything but http or https, or an address with no
// host, gives nullopt.
std::optional<QString> urlOrigin(const QString& address) {
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    const QString scheme = url.scheme().toLower();
    if ((scheme != QLatin1String("https") && scheme != QLatin1String("http")) || url.host().isEmpty()) {
        return std::nullopt;
    }
    QString origin = scheme + QStringLiteral("://") + url.host().toLower();
    const int port = url.port();
    // QUrl gives -1 when no port is written. The scheme's default port is left out as well, so
    // https with port 443 equals https with none, while 8443 stays in the result.
    if (port != -1 && port != defaultPortOf(scheme)) {
        origin += QLatin1Char(':') + QString::number(port);
    }
    return origin;
}

// Turns comma-separated text into the domain list, in the order given. Pieces that are not https,
// repeat an earlier one or share the pairing page's origin are left out, so the result can be
// empty.
QStringList parseApiDomains(const QString& text, const QString& pairingPageOrigin) {
    const auto pairing = urlOrigin(pairingPageOrigin);
    QStringList result;
    for (QString piece : text.split(QLatin1Char(','))) {
        piece = piece.trimmed();
        // sendToDomain appends "/api" directly, so a trailing slash would double up in the path.
        // Cutting it before the duplicate check also makes the forms with and without the slash
        // count as one.
        while (piece.endsWith(QLatin1Char('/'))) {
            piece.chop(1);
        }
        // The test of pairing itself matters: without it, an unreadable pairing origin would equal
        // the nullopt of any unreadable piece.
        if (pairing && urlOrigin(piece) == pairing) {
            continue;
        }
        if (!piece.startsWith(QLatin1String("https://")) || result.contains(piece)) {
            continue;
        }
        result.append(piece);
    }
    return result;
}

namespace {

// Accepts a plain count of seconds such as "120". The date form that Retry-After may also take
// does not parse as a number and gives nullopt, as does a negative count.
std::optional<qint64> wholeSeconds(const QString& text) {
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok || value < 0) {
        return std::nullopt;
    }
    return value;
}

// The lookup uses the lower-case name because headerMap stores its keys that way.
std::optional<qint64> headerRetryAfter(const ApiResponse& response) {
    const auto it = response.headers.find(QStringLiteral("retry-after"));
    return it == response.headers.end() ? std::nullopt : wholeSeconds(*it);
}

} // namespace

// A number in the body settles the matter: if it is negative the result is nullopt and the header
// is not consulted. Fractions are cut, so 2.9 gives 2. The header counts when the body has no
// number there.
std::optional<qint64> retryAfterBodyFirst(const ApiResponse& response) {
    const auto it = response.body.find("retry_after");
    if (it != response.body.end() && it->is_number()) {
        const double value = it->get<double>();
        if (!std::isfinite(value) || value < 0) {
            return std::nullopt;
        }
        return static_cast<qint64>(value);
    }
    return headerRetryAfter(response);
}

// Unlike the body-first variant, an unusable first source falls through to the second: a
// Retry-After date leads on to the body. The body value has to be an integer here, so 2.5 is
// ignored.
std::optional<qint64> retryAfterHeaderFirst(const ApiResponse& response) {
    if (response.headers.contains(QStringLiteral("retry-after"))) {
        if (auto seconds = headerRetryAfter(response)) {
            return seconds;
        }
    }
    const auto it = response.body.find("retry_after");
    if (it != response.body.end() && it->is_number_integer()) {
        const qint64 value = it->get<qint64>();
        if (value >= 0) {
            return value;
        }
    }
    return std::nullopt;
}

void applyPollAfter(const std::function<void(qint64 seconds)>& setRefreshInterval, const ApiResponse& response) {
    const auto it = response.body.find("poll_after");
    if (!setRefreshInterval || !response.ok() || it == response.body.end() || !it->is_number_integer()) {
        return;
    }
    const qint64 seconds = it->get<qint64>();
    // Both ends are accepted, one minute and one day. A value outside is dropped, not clamped, so
    // the previous interval stays in force.
    if (seconds >= 60 && seconds <= 86400) {
        setRefreshInterval(seconds);
    }
}

// The server has to build the same bytes to check the signature, so the field order and the
// newlines between fields are part of the protocol. The secret serves as key in its UTF-8 text
// form, without decoding.
QString signTokenRequest(const QString& deviceSecret, const QString& deviceId, const QString& timestamp,
                         const QString& nonce) {
    const QByteArray text =
        QByteArray(build::kTokenSigningLabel) + deviceId.toUtf8() + '\n' + timestamp.toUtf8() + '\n' + nonce.toUtf8();
    return base64UrlEncode(hmacSha256(deviceSecret.toUtf8(), text), false);
}

// Rethrows the stored exception to sort it by type. nullopt means it was none of the known network
// failures; exchange then passes the exception on and reports no outcome for the domain.
std::optional<DomainOutcome> classifyDomainFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const HttpTimeoutError&) {
        return DomainOutcome::timeout;
    } catch (const HostLookupError&) {
        return DomainOutcome::dns;
    } catch (const SocketError& e) {
        // A SocketError does not tell its cause by type, so the lower-cased message decides.
        // Lookup wording is tested first, then TLS wording: "Handshake failed" gives tls, and text
        // matching neither counts as connect.
        const QString text = e.message().toLower();
        if (text.contains(QLatin1String("host lookup")) || text.contains(QLatin1String("no address associated")) ||
            text.contains(QLatin1String("nodename"))) {
            return DomainOutcome::dns;
        }
        if (text.contains(QLatin1String("handshake")) || text.contains(QLatin1String("certificate"))) {
            return DomainOutcome::tls;
        }
        return DomainOutcome::connect;
    } catch (...) {
        return std::nullopt;
    }
}

// Decodes a body by its declared charset. nullopt means the text can't be relied on: a media type
// without a slash, a byte above 0x7F in declared ASCII, or bytes that are invalid in the named
// encoding.
std::optional<QString> decodeResponseText(const QByteArray& body, const std::optional<QByteArray>& contentType) {
    QByteArray charset;
    QByteArray mediaType;
    if (contentType) {
        const QList<QByteArray> parts = contentType->split(';');
        mediaType = parts.value(0).trimmed().toLower();
        if (!mediaType.isEmpty() && !mediaType.contains('/')) {
            return std::nullopt;
        }
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QByteArray param = parts[i].trimmed();
            const qsizetype eq = param.indexOf('=');
            if (eq <= 0) {
                continue;
            }
            if (param.left(eq).trimmed().toLower() == "charset") {
                charset = param.mid(eq + 1).trimmed();
                // The value may be quoted, as in charset="utf-8"; the quotes have to go before the
                // name is looked up.
                if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"')) {
                    charset = charset.mid(1, charset.size() - 2);
                }
            }
        }
    }
    if (charset.isEmpty()) {
        // JSON without a charset is read as UTF-8. Other types, and answers with no Content-Type,
        // are read as Latin-1, which accepts any byte, so non-ASCII text in them comes out one
        // character per byte.
        charset = mediaType == "application/json" ? QByteArray("utf-8") : QByteArray("iso-8859-1");
    }
    const QByteArray name = charset.toLower();
    if (name == "us-ascii" || name == "ascii") {
        for (char c : body) {
            if (static_cast<unsigned char>(c) > 0x7F) {
                return std::nullopt;
            }
        }
        return QString::fromLatin1(body);
    }
    QStringDecoder decoder(name.constData());
    // A charset that Qt doesn't know falls back to Latin-1, so a body of ASCII characters can
    // still be parsed.
    if (!decoder.isValid()) {
        return QString::fromLatin1(body);
    }
    // The decoder works when its result is converted to QString. Keep the explicit type: with
    // auto, hasError would be asked before anything was decoded.
    QString text = decoder.decode(body);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

namespace {

// ok false means the body was unusable. wrapped marks a value that was not an object, which
// requestDeviceToken refuses and sendToDomain accepts.
struct Decoded {
    bool ok = false;
    OrderedJson body;
    bool wrapped = false;
};

// Empty text gives an empty object unless emptyIsError; a non-object value is
// wrapped under "data".
Decoded decodeBody(const HttpResponse& response, bool emptyIsError) {
    const auto text = decodeResponseText(response.body, response.headers.value("content-type"));
    if (!text) {
        return {};
    }
    if (text->isEmpty()) {
        if (emptyIsError) {
            return {};
        }
        return {true, OrderedJson::object()};
    }
    // Parsing with exceptions switched off returns a discarded value on bad JSON, which is tested
    // next.
    OrderedJson value = OrderedJson::parse(text->toStdString(), nullptr, false);
    if (value.is_discarded()) {
        return {};
    }
    if (!value.is_object()) {
        OrderedJson wrapped = OrderedJson::object();
        wrapped["data"] = std::move(value);
        return {true, std::move(wrapped), true};
    }
    return {true, std::move(value)};
}

// Lower-cases the names so lookups need one spelling. When a header is repeated, the first one is
// kept.
QMap<QString, QString> headerMap(const HttpHeaders& headers) {
    QMap<QString, QString> map;
    for (const auto& [name, value] : headers.fields()) {
        const QString key = QString::fromLatin1(name).toLower();
        if (!map.contains(key)) {
            map.insert(key, QString::fromLatin1(value));
        }
    }
    return map;
}

// Rates a body that could not be read. A 200 with an HTML page gives providerResponse, since
// something answered but not with the API's format; 404 gives http4xx and 500 gives http5xx.
DomainOutcome undecodableOutcome(int status) {
    if (status == 429) {
        return DomainOutcome::rateLimited;
    }
    if (status < 400) {
        return DomainOutcome::providerResponse;
    }
    return status < 500 ? DomainOutcome::http4xx : DomainOutcome::http5xx;
}

// Rates the domain, not the request: a 404 with a readable body still shows that the domain works,
// so it counts as ok.
DomainOutcome decodedOutcome(int status) {
    if (status == 429) {
        return DomainOutcome::rateLimited;
    }
    return status < 500 ? DomainOutcome::ok : DomainOutcome::http5xx;
}

// Lookup and connection failures share one code for callers; the finer outcome goes to the hook
// alone.
QString failureCode(DomainOutcome outcome) {
    switch (outcome) {
    case DomainOutcome::timeout:
        return QStringLiteral("timeout");
    case DomainOutcome::tls:
        return QStringLiteral("tls");
    default:
        return QStringLiteral("connection");
    }
}

// Head within the limit, then the whole body within the same limit again.
QCoro::Task<HttpResponse> sendWithin(HttpClient client, HttpRequest request, Millis limit, Millis total) {
    request.headTimeout = limit;
    request.bodyTimeout = limit;
    // The service's answers are small documents; anything near this is not one.
    if (!request.maxBodyBytes) {
        request.maxBodyBytes = qint64(16) << 20;
    }
    // The total here is the one that answers, not the client's own default.
    if (!request.overallTimeout) {
        // The two extra seconds let withTimeout below fire first, so an overrun surfaces as
        // HttpTimeoutError and is classified as timeout.
        request.overallTimeout = total + Millis(2000);
    }
    CancelToken stop;
    // The caller's own cancel ends the attempt as the limit does.
    std::optional<CancelRegistration> caller;
    if (request.cancel) {
        caller.emplace(*request.cancel, [stop]() mutable { stop.cancel(); });
    }
    // Replaces the caller's token in the request only after the link to it is made above. From
    // here on both the time limit and the caller stop the send through this one token.
    request.cancel = stop;
    co_return co_await withTimeout<HttpResponse>(
        client.send(std::move(request)), total,
        [] { return std::make_exception_ptr(HttpTimeoutError(QStringLiteral("HttpTimeoutError(service attempt)"))); },
        stop);
}

// Tells apiRequest to try another domain. A 500 is not among these: it counts as the service's own
// answer and goes back to the caller.
bool isGateway(int status) {
    return status == 0 || status == 502 || status == 503 || status == 504;
}

} // namespace

// An empty list is refused here, and setApiDomains ignores one later, so there is a domain to try
// for each request.
ServiceApiClient::ServiceApiClient(QStringList domains, std::optional<HttpClient> httpClient)
    : m_domains(std::move(domains)), m_http(httpClient ? *httpClient : createHttpClient()),
      m_wait([](Millis delay) { return appClock().sleep(delay); }) {
    if (m_domains.isEmpty()) {
        throw std::invalid_argument("at least one App API domain");
    }
}

// Keeps https entries only. If none is left, the current list stays, so a bad configuration can't
// leave the client without a domain.
void ServiceApiClient::setApiDomains(const QStringList& domains) {
    QStringList kept;
    for (const QString& domain : domains) {
        if (domain.startsWith(QLatin1String("https://"))) {
            kept.append(domain);
        }
    }
    if (kept.isEmpty()) {
        return;
    }
    m_domains = kept;
    // The index and the backoff entries belong to the old list. An index kept from a longer list
    // could point at an unrelated domain in the new one.
    m_stickyIndex = 0;
    m_authBackoff.clear();
}

// A backoff earned by the old pair must not delay a fetch with a new one. Setting the same pair
// again leaves it running.
void ServiceApiClient::setCredentials(std::optional<DeviceSecretPair> credentials) {
    if (credentials != m_credentials) {
        m_authBackoff.clear();
    }
    m_credentials = std::move(credentials);
}

void ServiceApiClient::reportDomainOutcome(const QString& domain, DomainOutcome outcome, qint64 startMs) const {
    if (!m_outcomeHook) {
        return;
    }
    try {
        m_outcomeHook(domain, outcome, Millis(appClock().elapsedMs() - startMs));
    } catch (...) {
        // Outcomes feed statistics only; the request's own answer stands.
        logDroppedFailure(QStringLiteral("Domain outcome not recorded"));
    }
}

// Performs one HTTP exchange. Either response is set or failure holds the answer to return, which
// is why callers test response first. An exception of unknown kind is thrown on to the caller.
QCoro::Task<ServiceApiClient::Exchange> ServiceApiClient::exchange(QString domain, HttpRequest request, Millis limit,
                                                                   Millis total, qint64 start) {
    QPointer self(this);
    Exchange result;
    std::exception_ptr failure;
    try {
        result.response = co_await sendWithin(m_http, std::move(request), limit, total);
    } catch (...) {
        // The exception is only stored here, because the check for a destroyed client has to come
        // before the hook is used.
        failure = std::current_exception();
    }
    if (!self) {
        result.response.reset();
        result.failure = ApiResponse::failure(QStringLiteral("connection"));
        co_return result;
    }
    if (failure) {
        const auto outcome = classifyDomainFailure(failure);
        if (!outcome) {
            std::rethrow_exception(failure);
        }
        reportDomainOutcome(domain, *outcome, start);
        result.failure = ApiResponse::failure(failureCode(*outcome));
    }
    co_return result;
}

QCoro::Task<ApiResponse> ServiceApiClient::apiGet(QString path, QMap<QString, QString> headers) {
    ApiRequestOptions options;
    options.headers = std::move(headers);
    co_return co_await apiRequest(QStringLiteral("GET"), std::move(path), std::move(options));
}

// options is a reference, so the caller must keep it alive until this coroutine ends; apiRequest
// does so by holding it in its own frame.
QCoro::Task<ApiResponse> ServiceApiClient::sendToDomain(QString domain, QString method, QString path,
                                                        const ApiRequestOptions& options) {
    QPointer self(this);
    HttpRequest request;
    request.method = method.toLatin1();
    request.url = QUrl(domain + QStringLiteral("/api") + path);
    for (auto it = options.headers.begin(); it != options.headers.end(); ++it) {
        request.headers.set(it.key().toLatin1(), it.value().toUtf8());
    }
    request.headers.set("Accept", "application/json");
    request.headers.set("Cache-Control", "no-cache");
    // The token goes to https origins only.
    if (options.authenticated && m_accessToken && domain.startsWith(QLatin1String("https://"))) {
        request.headers.set("Authorization", "Bearer " + m_accessToken->toUtf8());
    }
    if (options.idempotencyKey) {
        request.headers.set("Idempotency-Key", options.idempotencyKey->toUtf8());
    }
    if (options.body) {
        request.headers.set("Content-Type", "application/json");
        request.body = QByteArray::fromStdString(options.body->dump());
    }
    request.cancel = options.cancel;
    const Millis limit = options.timeout.value_or(kAttemptTimeout);
    const qint64 start = appClock().elapsedMs();
    // The limit applies to head and body separately, so the total is twice the limit: 10 seconds
    // for each allows 20 for the attempt.
    Exchange exchanged = co_await exchange(domain, std::move(request), limit, limit * 2, start);
    if (!self || !exchanged.response) {
        co_return exchanged.failure;
    }
    const HttpResponse& response = *exchanged.response;
    Decoded decoded = decodeBody(response, false);
    if (!decoded.ok) {
        reportDomainOutcome(domain, undecodableOutcome(response.status), start);
        // Below 500 the status becomes 0, so a login page served with 200 by some network in
        // between makes apiRequest try the next domain. An unreadable 500 keeps its status and
        // ends the walk.
        co_return ApiResponse::failure(QStringLiteral("non_json"), response.status < 500 ? 0 : response.status);
    }
    reportDomainOutcome(domain, decodedOutcome(response.status), start);
    ApiResponse result;
    result.status = response.status;
    result.body = std::move(decoded.body);
    result.headers = headerMap(response.headers);
    co_return result;
}

QCoro::Task<ApiResponse> ServiceApiClient::apiRequest(QString method, QString path, ApiRequestOptions options) {
    QPointer self(this);
    // Checked before each domain and before a rate-limit wait. An attempt already started is not
    // cut short by it.
    const qint64 deadline = appClock().elapsedMs() + kOverallDeadline.count();
    std::optional<ApiResponse> last;
    const int n = static_cast<int>(m_domains.size());
    // setApiDomains may replace the list while this request is suspended. The walk goes on over
    // its copy, and later the copy shows whether the index still fits the member list.
    const QStringList domains = m_domains;
    const int sticky = m_stickyIndex;
    for (int i = 0; i < n; ++i) {
        // Starts at the domain that last answered and wraps round: with three domains and sticky
        // 2, the order is 2, 0, 1.
        const int index = (i + sticky) % n;
        const QString domain = domains[index];
        if (appClock().elapsedMs() >= deadline) {
            break;
        }
        if (options.authenticated && !m_accessToken && m_credentials) {
            last = co_await ensureToken(domain, deadline);
            if (!self) {
                co_return *last;
            }
            // No token could be had from this domain. The request itself has not been sent yet, so
            // moving on is harmless even when failover is off.
            if (last->status == 0) {
                continue;
            }
            if (!last->ok()) {
                co_return *last;
            }
        }
        // Kept to tell, after a 401, whether the refused token is still the current one.
        const std::optional<QString> tokenUsed = m_accessToken;
        last = co_await sendToDomain(domain, method, path, options);
        if (!self) {
            co_return *last;
        }
        if (isGateway(last->status)) {
            // Without failover the request goes to one domain at most, because a gateway error
            // does not tell whether the service already acted on it.
            if (!options.failover) {
                co_return *last;
            }
            continue;
        }
        if (last->status == 401 && options.authenticated && m_credentials) {
            // Another request may have renewed the token meanwhile. That newer one is kept, and
            // ensureToken then returns at once instead of fetching again.
            if (m_accessToken == tokenUsed) {
                m_accessToken.reset();
            }
            ApiResponse token = co_await ensureToken(domain, deadline);
            if (!self) {
                co_return token;
            }
            if (!token.ok()) {
                // If the token fetch got no usable answer, the caller sees the original 401;
                // otherwise it sees the token server's own refusal, such as a 429.
                co_return token.status != 0 ? token : *last;
            }
            // One resend with the new token. Its answer is final, even if it is another 401.
            ApiResponse again = co_await sendToDomain(domain, method, path, options);
            if (!self) {
                co_return again;
            }
            if (again.status != 0 && index < m_domains.size() && m_domains == domains) {
                m_stickyIndex = index;
            }
            co_return again;
        }
        // Any answer that is not a gateway failure makes this domain the first choice next time,
        // including a 404. The comparison keeps an index of the old list out of a new one.
        if (m_domains == domains) {
            m_stickyIndex = index;
        }
        co_return *last;
    }
    if (last) {
        co_return *last;
    }
    // Reached when the deadline had passed before the first attempt; otherwise the last failure is
    // returned above.
    co_return ApiResponse::failure(QStringLiteral("all_domains_unreachable"));
}

QCoro::Task<ApiResponse> ServiceApiClient::ensureToken(QString domain, qint64 deadlineMs) {
    // Callers that arrive during a fetch share its result, even if they named another domain, so
    // one fetch runs at a time. This is tested before the held token because the fetch may be
    // about to replace it.
    if (m_tokenInFlight.isRunning()) {
        co_return co_await m_tokenInFlight.join({});
    }
    if (m_accessToken) {
        ApiResponse held;
        held.status = 200;
        co_return held;
    }
    const auto memo = m_authBackoff.constFind(domain);
    if (memo != m_authBackoff.constEnd()) {
        const qint64 ahead = memo->until - appClock().elapsedMs();
        // Within the backoff the remembered failure is returned without touching the network.
        // runTokenFetch sets no entry further ahead than the cap, so a larger gap means the
        // elapsed clock went back, and the entry is ignored.
        if (ahead > 0 && ahead <= kTokenBackoffCap.count()) {
            co_return memo->result;
        }
    }
    QPointer self(this);
    co_return co_await m_tokenInFlight.join([self, domain, deadlineMs]() -> QCoro::Task<ApiResponse> {
        if (!self) {
            co_return ApiResponse::failure(QStringLiteral("connection"));
        }
        co_return co_await self->runTokenFetch(domain, deadlineMs);
    });
}

QCoro::Task<ApiResponse> ServiceApiClient::runTokenFetch(QString domain, qint64 deadlineMs) {
    QPointer self(this);
    const auto credentials = m_credentials;
    ApiResponse result = co_await fetchTokenWithRetry(domain, deadlineMs);
    // setCredentials has cleared the backoff if the pair changed during the fetch. Recording this
    // result would make the new pair wait for a failure of the old one.
    if (!self || m_credentials != credentials) {
        co_return result;
    }
    if (result.status == 0) {
        const int failures = m_authBackoff.value(domain).failures;
        // The wait doubles with each failure in a row: 1000 ms at first, 8000 ms after three
        // earlier failures, up to the cap. The clamp keeps the shift within range. An expired
        // entry stays in the map so that the count goes on.
        const qint64 delay = std::min<qint64>(1000LL << std::clamp(failures, 0, 16), kTokenBackoffCap.count());
        m_authBackoff.insert(domain, AuthBackoff{appClock().elapsedMs() + delay, failures + 1, result});
    } else {
        // Any real answer, a refusal included, shows that the domain can be reached and resets the
        // count.
        m_authBackoff.remove(domain);
    }
    co_return result;
}

// Repeats the fetch on 429 only. Each round calls requestDeviceToken anew, so it is signed with a
// new timestamp and nonce.
QCoro::Task<ApiResponse> ServiceApiClient::fetchTokenWithRetry(QString domain, qint64 deadlineMs) {
    QPointer self(this);
    int repeats = 0;
    while (true) {
        ApiResponse answer = co_await requestDeviceToken(domain, false);
        if (!self || answer.status != 429 || repeats >= kRateLimitRetries) {
            co_return answer;
        }
        const auto seconds = retryAfterHeaderFirst(answer);
        const Millis delay = seconds ? Millis(*seconds * 1000) : kDefaultRetryDelay;
        // A wait that would pass the deadline is not begun: at 25000 ms with a deadline of 30000
        // and a delay of 10 seconds, the 429 is returned at once.
        if (appClock().elapsedMs() + delay.count() > deadlineMs) {
            co_return answer;
        }
        co_await m_wait(delay);
        if (!self) {
            co_return answer;
        }
        ++repeats;
    }
}

QCoro::Task<ApiResponse> ServiceApiClient::requestDeviceToken(QString domain, bool isRetry) {
    QPointer self(this);
    if (!m_credentials) {
        co_return ApiResponse::failure(QStringLiteral("connection"));
    }
    // A copy, since the pair may be replaced during the request; it is compared again before the
    // token is stored.
    const DeviceSecretPair credentials = *m_credentials;
    const qint64 start = appClock().elapsedMs();
    // The offset learned from an earlier stale_timestamp answer is added, so a device with a wrong
    // clock still signs with a time close to the server's.
    const QString timestamp = QString::number(appClock().now().toSecsSinceEpoch() + m_clockOffset);
    const QString nonce = newNonce();
    const QString signature = signTokenRequest(credentials.deviceSecret, credentials.deviceId, timestamp, nonce);

    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(domain + QStringLiteral("/api/v1/auth/token"));
    request.headers.set("Accept", "application/json");
    request.headers.set("X-Device-Id", credentials.deviceId.toUtf8());
    request.headers.set("X-Kvio-Timestamp", timestamp.toUtf8());
    request.headers.set("X-Kvio-Nonce", nonce.toUtf8());
    request.headers.set("X-Kvio-Signature", signature.toUtf8());

    Exchange exchanged = co_await exchange(domain, std::move(request), kAttemptTimeout, kAttemptTimeout, start);
    if (!self || !exchanged.response) {
        co_return exchanged.failure;
    }
    const HttpResponse& response = *exchanged.response;
    // These become a failure without the original status, so they are handled like an unreachable
    // domain and not like a refusal of the device.
    if (response.status == 502 || response.status == 503 || response.status == 504) {
        reportDomainOutcome(domain, DomainOutcome::http5xx, start);
        co_return ApiResponse::failure(QStringLiteral("unavailable"));
    }
    Decoded decoded = decodeBody(response, true);
    // A token answer that is not an object is as unusable as one that is not JSON.
    if (!decoded.ok || decoded.wrapped) {
        reportDomainOutcome(domain, undecodableOutcome(response.status), start);
        co_return ApiResponse::failure(QStringLiteral("non_json"));
    }
    reportDomainOutcome(domain, decodedOutcome(response.status), start);
    ApiResponse result;
    result.status = response.status;
    result.body = std::move(decoded.body);
    result.headers = headerMap(response.headers);

    // A token issued to a replaced pair is not stored. A 200 without a text access_token clears
    // the one held.
    if (result.status == 200 && m_credentials == credentials) {
        const auto it = result.body.find("access_token");
        m_accessToken = it != result.body.end() && it->is_string()
                            ? std::optional(QString::fromStdString(it->get<std::string>()))
                            : std::nullopt;
    } else if (result.status == 401) {
        const QString error = result.error();
        const auto serverTime = result.body.find("server_time");
        if (error == QLatin1String("stale_timestamp") && serverTime != result.body.end() && serverTime->is_number() &&
            !isRetry) {
            // With server time 1000 and device time 940 the offset becomes 60 and stays for later
            // fetches. isRetry allows one such correction, so a server that keeps answering
            // stale_timestamp can't cause a loop.
            m_clockOffset = static_cast<qint64>(serverTime->get<double>()) - appClock().now().toSecsSinceEpoch();
            co_return co_await requestDeviceToken(domain, true);
        }
        // These two codes mean the server no longer accepts the device itself, so the token is
        // dropped and the owner told. Other 401 answers leave both alone.
        if (error == QLatin1String("device_revoked") || error == QLatin1String("unknown_device")) {
            m_accessToken.reset();
            if (m_rejectionCallback) {
                m_rejectionCallback(error);
            }
        }
    }
    co_return result;
}

} // namespace kvio

#include "moc_service_api_client.cpp"
