#pragma once

#include "core/secure_store.h"
#include "core/shared_task.h"

#include <QByteArray>
#include <QMap>

#include <memory>

namespace kvio {

// Where the vault's key lives: the system keyring (Secret Service), or where
// none answers a key file readable by its owner only.
class KeyHome {
public:
    virtual ~KeyHome() = default;
    virtual QString name() const = 0;
    // nullopt when the home holds no key; throws when the home cannot be reached.
    virtual QCoro::Task<std::optional<QByteArray>> loadKey() = 0;
    virtual QCoro::Task<> storeKey(QByteArray key) = 0;
};

std::unique_ptr<KeyHome> makeKeyringKeyHome(QString vaultPath);
std::unique_ptr<KeyHome> makeKeyFileKeyHome(QString keyFilePath);

// Secrets in an AES-256-GCM encrypted file in the data folder. The key's home
// is chosen once, when the first key is made, and recorded beside the file.
// While an encrypted file exists no new key is ever made: an unreachable
// keyring makes operations fail rather than lose every secret.
class SecureVault final : public SecureStorageBackend {
public:
    // Uses the data folder; the keyring is tried unless KESTRIVIO_KEYRING is "off".
    SecureVault();
    SecureVault(QString directory, bool useKeyring);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    QString vaultPath() const;
    QString keyHomePath() const;
    QString keyFilePath() const;
    // The recorded key home ("keyring" or "file"), empty before the first key.
    QString recordedKeyHome() const;

private:
    QCoro::Task<> ensureOpen();
    QCoro::Task<QByteArray> obtainKey();
    void loadEntries();
    void moveDamagedVaultAside();
    void saveEntries(const QMap<QString, QString>& entries);
    QString directory() const;

    QString m_directory;
    bool m_useKeyring;
    bool m_directoryFixed;
    bool m_partsCleared = false;
    std::optional<QByteArray> m_key;
    std::optional<QMap<QString, QString>> m_entries;
    SharedTask<void> m_opening;
};

} // namespace kvio
