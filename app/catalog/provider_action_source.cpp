/*
 * Reduces a provider action to its body, with every other outcome thrown.
 */
#include "catalog/provider_action_source.h"

#include "catalog/catalog_failure.h"

namespace kvio {

QCoro::Task<QByteArray> requestProviderBody(ProviderActionSource* source, QString action, ProviderParams params,
                                            std::chrono::milliseconds attemptTimeout) {
    // In a coroutine the throw reaches the caller at its co_await, not at the call itself.
    if (!source) {
        throw CatalogFailure(QStringLiteral("offline"));
    }
    HttpResponse response =
        co_await source->requestProviderAction(std::move(action), std::move(params), attemptTimeout);
    if (response.status != 200) {
        throw CatalogFailure(QStringLiteral("server"), response.status);
    }
    co_return std::move(response.body);
}

} // namespace kvio
