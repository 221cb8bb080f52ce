#pragma once

#include "net/http_client.h"
#include "net/network_core_api.h"
#include "net/tls_context.h"

#include <memory>
#include <optional>

namespace kvio {

// Decides how the HTTP clients made by createHttpClient connect. The base
// gives standard clients (the platform connects by name).
class HttpOverrides {
public:
    virtual ~HttpOverrides() = default;
    // The connection factory for a new client; none for a standard client.
    virtual ConnectionFactory connectionFactory(const std::optional<TlsContext>& context) const;
};

// A standard client, whatever is installed for the process. Put in force only
// for code that must not connect through the network core.
class NeutralHttpOverrides final : public HttpOverrides {};

// The application's override: every new connection goes through
// connectViaNetworkCore. core and guard must outlive every client made.
class NetworkHttpOverrides final : public HttpOverrides {
public:
    NetworkHttpOverrides(NetworkCoreApi* core, OriginGuardApi* guard);
    ConnectionFactory connectionFactory(const std::optional<TlsContext>& context) const override;

    NetworkCoreApi* networkCore() const { return m_core; }
    OriginGuardApi* originGuard() const { return m_guard; }

private:
    NetworkCoreApi* m_core;
    OriginGuardApi* m_guard;
};

std::shared_ptr<HttpOverrides> neutralHttpOverrides();

// The override for the whole process (null: none).
void installHttpOverrides(std::shared_ptr<HttpOverrides> overrides);
// The process's override.
std::shared_ptr<HttpOverrides> currentHttpOverrides();

// Every HTTP client of the app is made here. The context's trust is used for
// TLS (the system's when none). The override is a value the client keeps, so
// nothing of it depends on what runs on the thread later (a coroutine that
// resumed after an await).
HttpClient createHttpClient(std::optional<TlsContext> context = std::nullopt);
HttpClient createHttpClient(std::optional<TlsContext> context, const std::shared_ptr<HttpOverrides>& overrides);

} // namespace kvio
