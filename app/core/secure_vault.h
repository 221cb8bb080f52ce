#pragma once

#include "core/clock.h"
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
// keyring makes operations fail rather than lose every secret. Only a file
// that can never be opened again (its key file gone or damaged, or its own
// key failing it) is moved aside, and said so, before a fresh one begins.
class SecureVault final : public SecureStorageBackend {
public:
    // Uses the data folder; the keyring is tried unless KESTRIVIO_KEYRING is "off".
    SecureVault();
    SecureVault(QString directory, bool useKeyring);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
    QCoro::Task<QStringList> keys(QString prefix) override;

    QString vaultPath() const;
    QString keyHomePath() const;
    QString keyFilePath() const;
    // The recorded key home ("keyring" or "file"), empty before the first key
    // and when the record is damaged.
    QString recordedKeyHome() const;

    // The store's key is fetched or made at the first read or write that needs
    // it; with nothing stored yet a read needs none. A write that makes the
    // first key waits this long for the keyring (a desktop may be asking the
    // user for a keyring password meanwhile); then it goes on with its secret
    // held in memory, and what is held is saved once the key exists.
    static constexpr Millis kFirstKeyWait{2000};
    // Secrets written while the first key is still being made.
    bool holdsUnsavedSecrets() const;
    // Gives up waiting for the keyring and saves what is held with a key
    // file (the program is ending). Nothing when nothing is held.
    void saveHeldSecretsNow();

private:
    struct FirstKey;
    static QCoro::Task<> makeFirstKey(std::shared_ptr<SecureVault> maker, std::shared_ptr<FirstKey> job);
    static void saveHeldWithKeyFile(const std::shared_ptr<FirstKey>& job);
    static void saveHeldAtQuit(const std::shared_ptr<FirstKey>& job);
    QCoro::Task<> writeBeforeFirstKey(QString key, QString value);
    void adoptFirstKey();
    bool nothingStoredYet() const;

    void clearLeftOverParts();
    QCoro::Task<> ensureOpen();
    QCoro::Task<QByteArray> obtainKey();
    void loadEntries();
    void moveDamagedVaultAside(const QString& why);
    void saveEntries(const QMap<QString, QString>& entries);
    QString directory() const;

    QString m_directory;
    bool m_useKeyring;
    bool m_directoryFixed;
    bool m_partsCleared = false;
    std::optional<QByteArray> m_key;
    std::optional<QMap<QString, QString>> m_entries;
    SharedTask<void> m_opening;
    std::shared_ptr<FirstKey> m_firstKey;
};

} // namespace kvio
