/*
 * Builds one installation over the fake service and wires its hooks to counters and lists that a
 * test reads afterwards. The client and store go into the credentials, and those into the manager,
 * so the members must stay declared in that order. The callback and hooks capture this, so the
 * object has to stay in place while they can run.
 */
#include "support/test_installation.h"

#include "net/http_overrides.h"

namespace kvio::test {

QString testVaultTarget() {
    return vaultTargetName(kTestVaultFolder);
}

TestInstallation::TestInstallation(FakeService& service, MemoryCredentialStore& credentialStore,
                                   std::shared_ptr<MemorySecureStorage> storageIn,
                                   std::shared_ptr<RecoveryPlatform> platform)
    : storage(std::move(storageIn)), store(*storage),
      client(std::make_unique<ServiceApiClient>(QStringList{service.origin()}, createHttpClient(FakeService::trust()))),
      credentials(std::make_unique<DeviceCredentials>(client.get(), buildDeviceFacts(), store)) {
    credentials->setCredentialsChangedCallback([this] { ++identityChanges; });
    DeviceIdentityManager::Hooks hooks;
    hooks.attemptLog = [this](const QString& code, const EventData& data) {
        // Without a result field the entry ends in a bare slash; with several, the last one
        // counts.
        QString result;
        for (const auto& [name, value] : data) {
            if (name == QLatin1String("result")) {
                result = value.toString();
            }
        }
        attempts.append(code + u'/' + result);
    };
    hooks.postRecovery = [this]() -> QCoro::Task<> {
        ++postRecoveries;
        co_return;
    };
    hooks.openPhonePairing = [this](QWidget*) -> QCoro::Task<> {
        // With no phonePairing set, the hook finishes at once.
        if (phonePairing) {
            co_await phonePairing();
        }
    };
    hooks.publishIdentity = [this](const std::optional<DeviceIdentity>& identity) { published.append(identity); };
    manager = std::make_unique<DeviceIdentityManager>(
        credentials.get(), store,
        IdentityVault(credentialStore, [] { return QStringLiteral("/home/u/") + kTestVaultFolder; }), std::move(hooks),
        std::move(platform));
}

std::optional<QString> TestInstallation::stored(const QString& key) const {
    // A key stored with an empty value still counts as stored; nullopt means the key is absent.
    if (!storage->values.contains(key)) {
        return std::nullopt;
    }
    return storage->values.value(key);
}

} // namespace kvio::test
