#pragma once

#include "core/clock.h"
#include "core/printable.h"
#include "core/shared_task.h"
#include "net/http_client.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

namespace kvio {

using OrderedJson = nlohmann::ordered_json;

// The answer of a service call. Status 0: no usable answer; the body then
// holds one "error" code. The body keeps key order and the integer/real kind
// of its numbers (signed texts are checked over it).
struct ApiResponse {
    int status = 0;
    OrderedJson body = OrderedJson::object();
    QMap<QString, QString> headers; // names in lower case

    bool ok() const { return status >= 200 && status <= 299; }
    // The body's "error" when it is a text, else an empty text.
    QString error() const;
    static ApiResponse failure(const QString& code, int status = 0);
};

enum class DomainOutcome { ok, timeout, dns, tls, connect, http5xx, http4xx, providerResponse, rateLimited };
QString domainOutcomeWireName(DomainOutcome outcome);

struct DeviceSecretPair {
    QString deviceId;
    QString deviceSecret;
    bool operator==(const DeviceSecretPair&) const = default;
};

struct ApiRequestOptions {
    std::optional<OrderedJson> body;
    std::optional<QString> idempotencyKey;
    QMap<QString, QString> headers;
    bool authenticated = true;
    bool failover = true;
    std::optional<Millis> timeout;
    // Cancelling ends the request wherever it is; apiRequest then throws HttpCancelledError.
    std::optional<CancelToken> cancel;
};

// The one way the app talks to the service: rotation over the API domains
// from the sticky one, the device token, and failures as status-0 answers.
class ServiceApiClient : public QObject {
    Q_OBJECT

public:
    using OutcomeHook = std::function<void(const QString& origin, DomainOutcome outcome, Millis elapsed)>;
    using RejectionCallback = std::function<void(const QString& reason)>;
    using WaitFunction = std::function<QCoro::Task<>(Millis)>;

    // Throws std::invalid_argument "at least one App API domain" for an empty list.
    explicit ServiceApiClient(QStringList domains, std::optional<HttpClient> httpClient = std::nullopt);

    QCoro::Task<ApiResponse> apiRequest(QString method, QString path, ApiRequestOptions options = {});
    QCoro::Task<ApiResponse> apiGet(QString path, QMap<QString, QString> headers = {});

    // Keeps the https entries; ignored when none remains.
    void setApiDomains(const QStringList& domains);
    QStringList domains() const { return m_domains; }
    const HttpClient& httpClient() const { return m_http; }
    int stickyIndex() const { return m_stickyIndex; }

    void setCredentials(std::optional<DeviceSecretPair> credentials);
    const std::optional<DeviceSecretPair>& credentials() const { return m_credentials; }
    void setAccessToken(std::optional<QString> token) { m_accessToken = std::move(token); }
    const std::optional<QString>& accessToken() const { return m_accessToken; }
    qint64 clockOffset() const { return m_clockOffset; }

    void setOutcomeHook(OutcomeHook hook) { m_outcomeHook = std::move(hook); }
    void setRejectionCallback(RejectionCallback callback) { m_rejectionCallback = std::move(callback); }
    void setWaitFunction(WaitFunction wait) { m_wait = std::move(wait); }

    QCoro::Task<ApiResponse> ensureToken(QString domain, qint64 deadlineMs);

    static inline constexpr Millis kAttemptTimeout{8000};
    static inline constexpr Millis kOverallDeadline{25000};
    static inline constexpr int kRateLimitRetries = 2;
    static inline constexpr Millis kDefaultRetryDelay{1000};
    static inline constexpr Millis kTokenBackoffCap{30000};

private:
    struct AuthBackoff {
        qint64 until = 0; // elapsed ms
        int failures = 0;
        ApiResponse result;
    };

    // One HTTP exchange; a network failure is classified, reported and given as failure.
    struct Exchange {
        std::optional<HttpResponse> response;
        ApiResponse failure;
    };
    QCoro::Task<Exchange> exchange(QString domain, HttpRequest request, Millis limit, Millis total, qint64 start);
    QCoro::Task<ApiResponse> sendToDomain(QString domain, QString method, QString path,
                                          const ApiRequestOptions& options);
    QCoro::Task<ApiResponse> requestDeviceToken(QString domain, bool isRetry);
    QCoro::Task<ApiResponse> fetchTokenWithRetry(QString domain, qint64 deadlineMs);
    QCoro::Task<ApiResponse> runTokenFetch(QString domain, qint64 deadlineMs);
    void reportDomainOutcome(const QString& domain, DomainOutcome outcome, qint64 startMs) const;

    QStringList m_domains;
    int m_stickyIndex = 0;
    HttpClient m_http;
    std::optional<QString> m_accessToken;
    qint64 m_clockOffset = 0;
    std::optional<DeviceSecretPair> m_credentials;
    SharedTask<ApiResponse> m_tokenInFlight;
    QMap<QString, AuthBackoff> m_authBackoff;
    OutcomeHook m_outcomeHook;
    RejectionCallback m_rejectionCallback;
    WaitFunction m_wait;
};

// The compiled comma-separated list as https origins, in first-seen order,
// without the pairing page origin.
QStringList parseApiDomains(const QString& text, const QString& pairingPageOrigin);
std::optional<QString> urlOrigin(const QString& address);
// Retry delays: body "retry_after" first / "retry-after" header first.
std::optional<qint64> retryAfterBodyFirst(const ApiResponse& response);
std::optional<qint64> retryAfterHeaderFirst(const ApiResponse& response);
// Hands a 2xx answer's integer "poll_after" of 60..86400 s to the hub's refresh interval setter.
void applyPollAfter(const std::function<void(qint64 seconds)>& setRefreshInterval, const ApiResponse& response);
QString signTokenRequest(const QString& deviceSecret, const QString& deviceId, const QString& timestamp,
                         const QString& nonce);
// Classified transport failure, or none for errors that are not network failures.
std::optional<DomainOutcome> classifyDomainFailure(const std::exception_ptr& error);
// Decodes a body by its Content-Type charset; none when the bytes or the type do not fit.
std::optional<QString> decodeResponseText(const QByteArray& body, const std::optional<QByteArray>& contentType);

} // namespace kvio

KVIO_ENUM_NAMES(kvio::DomainOutcome, ok, timeout, dns, tls, connect, http5xx, http4xx, providerResponse, rateLimited)
