// glib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "core/secure_vault.h"

#include "core/app_paths.h"
#include "core/crypto.h"
#include "core/storage_errors.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>
#include <QtConcurrent>

#include <sys/stat.h>

namespace kvio {

namespace {

constexpr char kMagic[] = "KVS1";
constexpr char kAad[] = "kestrivio-secure-store-v1";
constexpr int kKeyBytes = 32;

const SecretSchema* keySchema() {
    static const SecretSchema schema = {
        "app.kestrivio.SecureStoreKey",
        SECRET_SCHEMA_NONE,
        {{"vault", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &schema;
}

// libsecret's calls block on D-Bus; they run on one thread of their own so the
// UI loop never waits for the keyring.
QThreadPool& keyringThread() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(-1);
        return p;
    }();
    return *pool;
}

struct KeyringAnswer {
    bool ok = false;
    QString error;
    std::optional<QByteArray> key;
};

class KeyringKeyHome final : public KeyHome {
public:
    explicit KeyringKeyHome(QString vaultPath) : m_vaultPath(std::move(vaultPath)) {}
    QString name() const override { return QStringLiteral("keyring"); }

    QCoro::Task<std::optional<QByteArray>> loadKey() override {
        const QByteArray vault = m_vaultPath.toUtf8();
        KeyringAnswer answer = co_await QtConcurrent::run(&keyringThread(), [vault] {
            KeyringAnswer a;
            GError* error = nullptr;
            gchar* secret =
                secret_password_lookup_sync(keySchema(), nullptr, &error, "vault", vault.constData(), nullptr);
            if (error) {
                a.error = QString::fromUtf8(error->message);
                g_error_free(error);
                return a;
            }
            a.ok = true;
            if (secret) {
                auto decoded = base64UrlDecode(QString::fromLatin1(secret));
                secret_password_free(secret);
                if (decoded && decoded->size() == kKeyBytes) {
                    a.key = *decoded;
                } else {
                    a.ok = false;
                    a.error = QStringLiteral("the keyring holds a damaged key");
                }
            }
            return a;
        });
        if (!answer.ok) {
            throw SecureStoreUnavailable(QStringLiteral("keyring unavailable: %1").arg(answer.error));
        }
        co_return answer.key;
    }

    QCoro::Task<> storeKey(QByteArray key) override {
        const QByteArray vault = m_vaultPath.toUtf8();
        const QByteArray encoded = base64UrlEncode(key, false).toLatin1();
        KeyringAnswer answer = co_await QtConcurrent::run(&keyringThread(), [vault, encoded] {
            KeyringAnswer a;
            GError* error = nullptr;
            const gboolean stored =
                secret_password_store_sync(keySchema(), SECRET_COLLECTION_DEFAULT, "Kestrivio secure store key",
                                           encoded.constData(), nullptr, &error, "vault", vault.constData(), nullptr);
            if (error) {
                a.error = QString::fromUtf8(error->message);
                g_error_free(error);
            }
            a.ok = stored && a.error.isEmpty();
            return a;
        });
        if (!answer.ok) {
            throw SecureStoreUnavailable(QStringLiteral("keyring refused the key: %1").arg(answer.error));
        }
    }

private:
    QString m_vaultPath;
};

class KeyFileKeyHome final : public KeyHome {
public:
    explicit KeyFileKeyHome(QString path) : m_path(std::move(path)) {}
    QString name() const override { return QStringLiteral("file"); }

    QCoro::Task<std::optional<QByteArray>> loadKey() override {
        QFile file(m_path);
        if (!file.exists()) {
            co_return std::nullopt;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            throw FileSystemError(QStringLiteral("cannot read the key file: %1").arg(file.errorString()));
        }
        auto decoded = base64UrlDecode(QString::fromLatin1(file.readAll().trimmed()));
        if (!decoded || decoded->size() != kKeyBytes) {
            throw SecureStoreUnavailable(QStringLiteral("the key file is damaged"));
        }
        co_return *decoded;
    }

    QCoro::Task<> storeKey(QByteArray key) override {
        // Created with owner-only rights before any byte of the key is written.
        const QString part = m_path + QStringLiteral(".part");
        QFile::remove(part);
        QFile file(part);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            throw FileSystemError(QStringLiteral("cannot create the key file: %1").arg(file.errorString()));
        }
        ::fchmod(file.handle(), S_IRUSR | S_IWUSR);
        file.write(base64UrlEncode(key, false).toLatin1());
        file.close();
        if (!QFile::rename(part, m_path)) {
            QFile::remove(part);
            throw FileSystemError(QStringLiteral("cannot place the key file"));
        }
        co_return;
    }

private:
    QString m_path;
};

} // namespace

std::unique_ptr<KeyHome> makeKeyringKeyHome(QString vaultPath) {
    return std::make_unique<KeyringKeyHome>(std::move(vaultPath));
}

std::unique_ptr<KeyHome> makeKeyFileKeyHome(QString keyFilePath) {
    return std::make_unique<KeyFileKeyHome>(std::move(keyFilePath));
}

SecureVault::SecureVault()
    : m_useKeyring(qEnvironmentVariable("KESTRIVIO_KEYRING") != QLatin1String("off")), m_directoryFixed(false) {}

SecureVault::SecureVault(QString directory, bool useKeyring)
    : m_directory(std::move(directory)), m_useKeyring(useKeyring), m_directoryFixed(true) {}

QString SecureVault::directory() const {
    return m_directoryFixed ? m_directory : appDataDir();
}

QString SecureVault::vaultPath() const {
    return QDir(directory()).filePath(QStringLiteral("secure_store.kvs"));
}

QString SecureVault::keyHomePath() const {
    return QDir(directory()).filePath(QStringLiteral("secure_store.keyhome"));
}

QString SecureVault::keyFilePath() const {
    return QDir(directory()).filePath(QStringLiteral("secure_store.key"));
}

QString SecureVault::recordedKeyHome() const {
    QFile file(keyHomePath());
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).trimmed();
}

QCoro::Task<QByteArray> SecureVault::obtainKey() {
    const bool vaultExists = QFile::exists(vaultPath());
    const QString recorded = recordedKeyHome();
    std::unique_ptr<KeyHome> keyring = makeKeyringKeyHome(vaultPath());
    std::unique_ptr<KeyHome> keyFile = makeKeyFileKeyHome(keyFilePath());

    if (!recorded.isEmpty()) {
        KeyHome* home = recorded == QLatin1String("keyring") ? keyring.get() : keyFile.get();
        if (recorded != QLatin1String("keyring") && recorded != QLatin1String("file")) {
            throw SecureStoreUnavailable(QStringLiteral("unknown key home recorded"));
        }
        if (auto key = co_await home->loadKey()) {
            co_return *key;
        }
        if (vaultExists) {
            throw SecureStoreUnavailable(QStringLiteral("the %1 holds no key for the secure store").arg(home->name()));
        }
        QByteArray key = secureRandomBytes(kKeyBytes);
        co_await home->storeKey(key);
        co_return key;
    }

    if (vaultExists) {
        // The record is gone but secrets exist: look for their key, never replace it.
        if (m_useKeyring) {
            if (auto key = co_await keyring->loadKey()) {
                co_return *key;
            }
        }
        if (auto key = co_await keyFile->loadKey()) {
            co_return *key;
        }
        throw SecureStoreUnavailable(QStringLiteral("no key found for the existing secure store"));
    }

    QByteArray key = secureRandomBytes(kKeyBytes);
    QString chosen;
    if (m_useKeyring) {
        try {
            co_await keyring->storeKey(key);
            chosen = keyring->name();
        } catch (const SecureStoreUnavailable&) {
            // No keyring answers on this machine: the owner-only key file takes its place.
        }
    }
    if (chosen.isEmpty()) {
        co_await keyFile->storeKey(key);
        chosen = keyFile->name();
    }
    writeFileAtomically(keyHomePath(), chosen.toUtf8());
    co_return key;
}

void SecureVault::loadEntries() {
    QMap<QString, QString> entries;
    QFile file(vaultPath());
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            throw FileSystemError(QStringLiteral("cannot read the secure store: %1").arg(file.errorString()));
        }
        const QByteArray data = file.readAll();
        if (!data.startsWith(kMagic)) {
            throw SecureStoreUnavailable(QStringLiteral("the secure store file is not readable"));
        }
        auto plain = aes256GcmOpen(*m_key, QByteArrayView(data).sliced(4), kAad);
        if (!plain) {
            throw SecureStoreUnavailable(QStringLiteral("the secure store cannot be decrypted with its key"));
        }
        const QJsonObject object = QJsonDocument::fromJson(*plain).object();
        for (auto it = object.begin(); it != object.end(); ++it) {
            entries.insert(it.key(), it->toString());
        }
    }
    m_entries = entries;
}

void SecureVault::saveEntries(const QMap<QString, QString>& entries) {
    QJsonObject object;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        object.insert(it.key(), it.value());
    }
    QByteArray data(kMagic);
    data += aes256GcmSeal(*m_key, QJsonDocument(object).toJson(QJsonDocument::Compact), kAad);
    writeFileAtomically(vaultPath(), data);
    ::chmod(QFile::encodeName(vaultPath()).constData(), S_IRUSR | S_IWUSR);
    m_entries = entries;
}

QCoro::Task<> SecureVault::ensureOpen() {
    if (m_key && m_entries) {
        co_return;
    }
    co_await m_opening.join([this]() -> QCoro::Task<> {
        if (!m_key) {
            m_key = co_await obtainKey();
        }
        if (!m_entries) {
            loadEntries();
        }
    });
}

QCoro::Task<std::optional<QString>> SecureVault::read(QString key) {
    co_await ensureOpen();
    auto it = m_entries->constFind(key);
    if (it == m_entries->constEnd()) {
        co_return std::nullopt;
    }
    co_return *it;
}

QCoro::Task<> SecureVault::write(QString key, QString value) {
    co_await ensureOpen();
    auto entries = *m_entries;
    entries.insert(key, value);
    saveEntries(entries);
}

QCoro::Task<> SecureVault::remove(QString key) {
    co_await ensureOpen();
    if (!m_entries->contains(key)) {
        co_return;
    }
    auto entries = *m_entries;
    entries.remove(key);
    saveEntries(entries);
}

} // namespace kvio
