#pragma once

#include "net/resolve_types.h"

#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace kvio {

// The DNS policy the service publishes (the client_dns section of its signed
// configuration).
struct ServerDnsPolicy {
    DnsMode mode = DnsMode::automatic;
    QStringList priority = {QStringLiteral("cloudflare"), QStringLiteral("google")};
    bool systemFallback = true;
    bool userOverride = true;
    qint64 revision = 0;

    static ServerDnsPolicy builtInDefault() { return {}; }
    // None unless the value passes every rule.
    static std::optional<ServerDnsPolicy> parse(const QJsonValue& value);
    // The stored JSON text, keys in the order mode, priority, system_fallback,
    // user_override, revision.
    QString toJsonText() const;
};

// Which ResolverPolicy the network core uses: the service's policy (or the
// built-in default) with the user's mode when the policy allows overrides.
class DnsSettings : public QObject {
    Q_OBJECT

public:
    static inline const QString kUserKey = QStringLiteral("kvio_net_dns_user_v1");
    static inline const QString kServerKey = QStringLiteral("kvio_net_dns_server_v1");

    static DnsSettings& instance();
    explicit DnsSettings(QObject* parent = nullptr);

    QCoro::Task<> loadDnsSettings();
    ResolverPolicy effectiveDnsPolicy() const;
    // "user", "provider" or "built_in"
    QString dnsPolicySource() const;
    bool userOverrideAllowed() const;
    // False when a mode is given while overrides are forbidden; clearing is always accepted.
    QCoro::Task<bool> setUserDnsChoice(std::optional<DnsMode> mode);
    // True when the stored server policy changed.
    QCoro::Task<bool> applyServerDnsPolicy(QJsonValue value);

    std::optional<DnsMode> userMode() const { return m_userMode; }
    const std::optional<ServerDnsPolicy>& serverPolicy() const { return m_serverPolicy; }

signals:
    void changed();

private:
    std::optional<DnsMode> m_userMode;
    std::optional<ServerDnsPolicy> m_serverPolicy;
};

} // namespace kvio
