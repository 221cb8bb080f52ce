#pragma once

#include "service/build_facts.h"
#include "service/config_signature.h"
#include "service/service_api_client.h"
#include "update/update_decision.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace kvio {

class Clock;
class InstallerBridge;

// What this build reports about itself to the update service.
struct UpdateClientIdentity {
    QString platform = QStringLiteral("linux");
    QString formFactor = QStringLiteral("desktop");
    QString deviceClass = QStringLiteral("desktop");
    InstallChannel channel = InstallChannel::sideload;
    QString packageId = QString::fromLatin1(build::kPackageId);
    qint64 versionCode = build::kAppBuild;
    QString processor;

    UpdateBuildTarget target() const;
};

// The processor name as the service expects it ("x64", "arm64", ...).
QString normalizeArchitecture(const QString& processor);

// Everything one update check and its verification need. Copies share it.
class UpdateChecker {
public:
    struct Parts {
        // Guarded: a check after the client went answers unreachable.
        QPointer<ServiceApiClient> apiClient;
        UpdateClientIdentity identity;
        std::shared_ptr<InstallerBridge> installer;
        QStringList builtInHosts;
        std::optional<ConfigPublicKey> key;
        std::function<QStringList()> configuredHosts;
        Clock* clock = nullptr; // the app clock when null
        std::function<QString()> checkIds;
    };

    explicit UpdateChecker(Parts parts);

    QCoro::Task<UpdateCheckOutcome> requestUpdateDecision();

    UpdateCheckOutcome verifyUpdateReply(const OrderedJson& body, const QString& checkId,
                                         const std::optional<QString>& deviceId) const;
    // A rejection code, or none when the payload may be trusted.
    std::optional<QString> checkDecisionPayload(const OrderedJson& payload, const QString& signature) const;
    UpdateCheckOutcome verifyStoredDecision(const OrderedJson& payload, const QString& signature,
                                            const QStringList& extraHosts) const;
    QStringList trustedUpdateHosts() const;
    // The request target of one check, with its query in the agreed order.
    QString checkPath(const QString& checkId) const;

    const UpdateClientIdentity& identity() const { return m_parts->identity; }
    InstallerBridge* installer() const { return m_parts->installer.get(); }
    ServiceApiClient* apiClient() const { return m_parts->apiClient.data(); }
    Clock& clock() const;

private:
    // Shared by copies, so a check outlives the checker it started from.
    std::shared_ptr<Parts> m_parts;
};

// The built-in trusted download hosts of this build (comma-separated setting).
QStringList builtInUpdateHosts();

} // namespace kvio
