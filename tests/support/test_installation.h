#pragma once

#include "identity/device_credentials.h"
#include "identity/device_identity_manager.h"
#include "support/fake_device_registry.h"
#include "support/memory_credential_store.h"
#include "support/memory_secure_storage.h"

#include <QStringList>

#include <memory>

namespace kvio::test {

// One installation of the program against the fake service: its own secure
// store, client, credentials and identity manager, over a credential store
// that outlives it. A reinstallation is a new one over the same credential
// store and service; a restart is a new one over the same storage.
class TestInstallation {
public:
    TestInstallation(FakeService& service, MemoryCredentialStore& credentialStore,
                     std::shared_ptr<MemorySecureStorage> storage = std::make_shared<MemorySecureStorage>(),
                     std::shared_ptr<RecoveryPlatform> platform = std::make_shared<RecoveryPlatform>());

    std::optional<QString> stored(const QString& key) const;

    std::shared_ptr<MemorySecureStorage> storage;
    SecureStore store;
    std::unique_ptr<ServiceApiClient> client;
    std::unique_ptr<DeviceCredentials> credentials;
    std::unique_ptr<DeviceIdentityManager> manager;
    // "identity_<kind>/<result>" of each logged attempt, in order.
    QStringList attempts;
    int postRecoveries = 0;
    int identityChanges = 0;
    // What the phone pairing hook does while its screen is "open".
    std::function<QCoro::Task<>()> phonePairing;
    QList<std::optional<DeviceIdentity>> published;
};

// The fake service with its device routes and the credential store that
// every installation of a test shares.
struct DeviceServiceWorld {
    FakeService service;
    FakeDeviceRegistry registry{service};
    MemoryCredentialStore vault;
};

// The vault folder every test installation uses.
inline const QString kTestVaultFolder = QStringLiteral("Kestrivio-test");
QString testVaultTarget();

} // namespace kvio::test
