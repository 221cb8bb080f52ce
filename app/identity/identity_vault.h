#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kvio {

// The system's credential store, which outlives a reinstallation of the
// program: one text per target name. Neither call throws; every failure gives
// none or false.
class CredentialStoreApi {
public:
    virtual ~CredentialStoreApi() = default;
    virtual QCoro::Task<std::optional<QString>> readCredential(QString target) = 0;
    virtual QCoro::Task<bool> writeCredential(QString target, QString text) = 0;
};

// The Secret Service over D-Bus, through core's keyring calls, so the
// UI loop never waits on the bus. No Secret Service: reads none, writes false.
std::unique_ptr<CredentialStoreApi> makeSecretServiceCredentialApi();

// Stored texts are 1..512 bytes of valid UTF-8; anything else reads as none.
inline constexpr int kCredentialBlobLimit = 512;
bool isAcceptableCredentialBlob(const QByteArray& bytes);

// The last non-empty segment of a folder path (split at "\" and "/"), trimmed.
std::optional<QString> appSupportFolderName(const QString& path);
QString vaultTargetName(const QString& folder);

// The copy of the reclaim secret that survives a reinstallation. It knows
// nothing of secrets or the service; time limits and format checks are its caller's.
class IdentityVault {
public:
    using FolderLookup = std::function<QString()>;

    // Without a lookup the application data folder is used.
    explicit IdentityVault(CredentialStoreApi& api, FolderLookup folder = {});

    QCoro::Task<std::optional<QString>> read();
    QCoro::Task<bool> write(QString text);

    std::optional<QString> targetName() const;

private:
    CredentialStoreApi* m_api;
    FolderLookup m_folder;
};

} // namespace kvio
