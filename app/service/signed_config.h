#pragma once

#include "core/clock.h"
#include "service/config_signature.h"
#include "service/service_api_client.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace kvio {

class SecureStore;

// The last configuration whose signature verified, and its readers, which
// ignore an expired one.
class SignedConfig {
public:
    SignedConfig(QStringList builtInDomains, std::optional<ConfigPublicKey> publicKey, QString pairingPageOrigin);

    // True when accepted and the effective domain list changed.
    bool acceptConfig(const OrderedJson& config, const std::optional<QString>& signature);
    std::optional<QString> serializeTrustedConfig() const;
    // Adopts a stored form whose signature verifies; an unreadable text clears the held one.
    void restoreTrustedConfig(const QString& stored);

    std::optional<OrderedJson> validTrustedConfig() const;
    QStringList configApiDomains() const;
    std::optional<qint64> configIssuedAt() const;
    std::optional<OrderedJson> configClientDns() const;
    std::optional<QStringList> configLoginServers() const;
    std::optional<QString> configRevision() const;
    std::optional<int> playlistRefreshHours() const;
    QStringList updateHosts() const;
    const std::optional<ConfigPublicKey>& publicKey() const { return m_publicKey; }

    static inline const QString kStorageKey = QStringLiteral("kvio_trusted_config_v1");

private:
    bool isUnexpired(const OrderedJson& config) const;

    QStringList m_builtInDomains;
    std::optional<ConfigPublicKey> m_publicKey;
    QString m_pairingPageOrigin;
    std::optional<OrderedJson> m_config;
    QString m_signature;
};

// What a configuration fetch touches besides the holder; the service session fills these.
struct ConfigFetchHooks {
    std::function<QCoro::Task<>(std::optional<OrderedJson> clientDns)> applyClientDns;
    std::function<void()> fetched;
    SecureStore* secureStore = nullptr;
};

// GET "/v1/config": true when the service answered with a configuration object.
QCoro::Task<bool> fetchSignedConfig(ServiceApiClient* client, SignedConfig* holder, ConfigFetchHooks hooks);

} // namespace kvio
