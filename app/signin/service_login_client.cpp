/*
 * Turns one username and password into a single verdict from the service. The request first makes
 * sure the device is registered, then posts the login once, and finally maps the HTTP status and
 * the body's account word to a result. Unreachable stands for no answer, a missing client or a
 * cancel, while unsupported stands for an answer that gives no usable verdict.
 */
#include "signin/service_login_client.h"

#include "identity/device_credentials.h"
#include "core/json_members.h"
#include "identity/session_error.h"
#include "net/http_errors.h"

#include <algorithm>

namespace kvio {

namespace json = json_members;

ServiceLoginClient::ServiceLoginClient(DeviceCredentials* credentials, Millis timeout)
    : m_credentials(credentials), m_timeout(timeout) {}

QCoro::Task<ServiceLoginResult> ServiceLoginClient::serviceLogin(QString username, QString password,
                                                                 CancelToken cancel) {
    // Copies of both members are taken before the first wait, so nothing after it reads this
    // object, and the weak pointer shows whether the credentials are still there.
    QPointer<DeviceCredentials> credentials = m_credentials;
    const Millis timeout = m_timeout;
    if (!credentials) {
        co_return ServiceLoginResult{.account = AssistedAccount::unreachable};
    }
    try {
        co_await credentials->ensureDeviceRegistered();
    } catch (const SessionError& e) {
        // A non-zero status means a server answered and refused, so it is kept in the result; zero
        // means none answered.
        if (e.status() != 0) {
            co_return ServiceLoginResult{AssistedAccount::unsupported, std::nullopt, std::nullopt, e.status()};
        }
        co_return ServiceLoginResult{.account = AssistedAccount::unreachable};
    } catch (...) {
        co_return ServiceLoginResult{.account = AssistedAccount::unsupported};
    }
    // Registration may have taken a while, so the credentials, their client and the token are
    // checked anew before the password is put into a request.
    if (!credentials || !credentials->client() || cancel.isCancelled()) {
        co_return ServiceLoginResult{.account = AssistedAccount::unreachable};
    }
    ApiRequestOptions options;
    OrderedJson body = OrderedJson::object();
    body["username"] = username.toStdString();
    body["password"] = password.toStdString();
    options.body = std::move(body);
    options.timeout = timeout;
    // A password is sent to one domain only: a failure is not carried to the next.
    options.failover = false;
    options.cancel = cancel;
    ApiResponse answer;
    try {
        answer = co_await credentials->client()->apiRequest(QStringLiteral("POST"),
                                                            QStringLiteral("/v1/logins/kestrivio"), options);
    } catch (const HttpCancelledError&) {
        co_return ServiceLoginResult{.account = AssistedAccount::unreachable};
    }
    if (answer.status == 0) {
        co_return ServiceLoginResult{.account = AssistedAccount::unreachable};
    }
    const std::optional<QString> account = json::text(answer.body, "account");
    if (answer.status == 429 || account == QStringLiteral("rate_limited")) {
        // The wait is 30 seconds when the answer names none, and is kept within 5 to 900: a 2
        // becomes 5000 ms, a 3600 becomes 900000 ms.
        const qint64 seconds = std::clamp<qint64>(retryAfterBodyFirst(answer).value_or(30), 5, 900);
        co_return ServiceLoginResult{AssistedAccount::rateLimited, std::nullopt, Millis(seconds * 1000), answer.status};
    }
    if (answer.status != 200 || !account) {
        co_return ServiceLoginResult{AssistedAccount::unsupported, std::nullopt, std::nullopt, answer.status};
    }
    // Starts as unsupported, so an unknown account word, or valid without a playlist object, keeps
    // that verdict.
    ServiceLoginResult result{AssistedAccount::unsupported, std::nullopt, std::nullopt, 200};
    const OrderedJson playlist = json::member(answer.body, "playlist");
    if (*account == QLatin1String("valid")) {
        if (playlist.is_object()) {
            result.account = AssistedAccount::valid;
            result.playlist = playlist;
        }
    } else if (*account == QLatin1String("invalid")) {
        result.account = AssistedAccount::invalid;
    } else if (*account == QLatin1String("expired")) {
        result.account = AssistedAccount::expired;
    } else if (*account == QLatin1String("suspended")) {
        result.account = AssistedAccount::suspended;
    } else if (*account == QLatin1String("unavailable")) {
        result.account = AssistedAccount::unavailable;
    }
    co_return result;
}

} // namespace kvio
