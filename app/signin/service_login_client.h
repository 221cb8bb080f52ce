#pragma once

#include "core/cancel_token.h"
#include "core/clock.h"
#include "core/printable.h"
#include "service/service_api_client.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <optional>

namespace kvio {

class DeviceCredentials;

// The service's verdict on an account.
enum class AssistedAccount { valid, invalid, expired, suspended, rateLimited, unavailable, unreachable, unsupported };

struct ServiceLoginResult {
    AssistedAccount account = AssistedAccount::unsupported;
    // Only with valid.
    std::optional<OrderedJson> playlist;
    // Only with rateLimited.
    std::optional<Millis> retryAfter;
    int http = 0;
};

// Signs a line's user in through the service, which answers with the
// account's playlist. The password goes only to the client's https API
// domains, on its current domain alone.
class ServiceLoginClient {
public:
    explicit ServiceLoginClient(DeviceCredentials* credentials, Millis timeout = kRequestTimeout);

    // Never fails: every problem is a result. Cancelling ends the request (unreachable).
    QCoro::Task<ServiceLoginResult> serviceLogin(QString username, QString password,
                                                 CancelToken cancel = CancelToken());

    static inline constexpr Millis kRequestTimeout{35000};

private:
    QPointer<DeviceCredentials> m_credentials;
    Millis m_timeout;
};

} // namespace kvio

KVIO_ENUM_NAMES(kvio::AssistedAccount, valid, invalid, expired, suspended, rateLimited, unavailable, unreachable,
                unsupported)
