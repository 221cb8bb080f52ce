#pragma once

#include "core/settings_store.h"
#include "service/service_api_client.h"

#include <QPointer>

namespace kvio {

// The settings synchronisation's way to the service: "/v1/devices/me/settings"
// over the API client (no idempotency key on the PATCH).
class ServiceSettingsApi final : public SettingsApi {
public:
    explicit ServiceSettingsApi(ServiceApiClient* client) : m_client(client) {}

    QCoro::Task<Reply> getSettings() override;
    QCoro::Task<Reply> patchSettings(QJsonObject body) override;

    static inline const QString kPath = QStringLiteral("/v1/devices/me/settings");

private:
    QPointer<ServiceApiClient> m_client;
};

} // namespace kvio
