/*
 * Builds HTTP clients whose way of connecting is fixed at creation. The override in force is read
 * under a lock, asked once for a connection factory, and that factory goes into the client's
 * options. Installing another override later therefore changes new clients only.
 */
#include "net/http_overrides.h"

#include "net/http_connector.h"

#include <mutex>

namespace kvio {

namespace {
std::mutex g_mutex;
std::shared_ptr<HttpOverrides> g_processOverrides;
} // namespace

ConnectionFactory HttpOverrides::connectionFactory(const std::optional<TlsContext>&) const {
    return {};
}

NetworkHttpOverrides::NetworkHttpOverrides(NetworkCoreApi* core, OriginGuardApi* guard)
    : m_core(core), m_guard(guard) {}

ConnectionFactory NetworkHttpOverrides::connectionFactory(const std::optional<TlsContext>& context) const {
    // The pointers are copied into locals so that the factory captures them and not this object:
    // it may outlive the override, but not the core or the guard.
    NetworkCoreApi* core = m_core;
    OriginGuardApi* guard = m_guard;
    return [core, guard, context](const QUrl& url, std::optional<QString> proxyHost, std::optional<int> proxyPort) {
        return connectViaNetworkCore(core, guard, context, url, std::move(proxyHost), proxyPort);
    };
}

std::shared_ptr<HttpOverrides> neutralHttpOverrides() {
    static const auto neutral = std::make_shared<NeutralHttpOverrides>();
    return neutral;
}

void installHttpOverrides(std::shared_ptr<HttpOverrides> overrides) {
    std::lock_guard lock(g_mutex);
    g_processOverrides = std::move(overrides);
}

std::shared_ptr<HttpOverrides> currentHttpOverrides() {
    std::lock_guard lock(g_mutex);
    return g_processOverrides;
}

HttpClient createHttpClient(std::optional<TlsContext> context) {
    return createHttpClient(std::move(context), currentHttpOverrides());
}

HttpClient createHttpClient(std::optional<TlsContext> context, const std::shared_ptr<HttpOverrides>& overrides) {
    HttpClientOptions options;
    if (context) {
        options.tls = *context;
    }
    // A null override and one that returns an empty factory both leave the client without a custom
    // way to connect.
    if (overrides) {
        options.connectionFactory = overrides->connectionFactory(context);
    }
    return HttpClient(std::move(options));
}

} // namespace kvio
