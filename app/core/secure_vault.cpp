#include "core/secure_vault.h"

#include "core/app_paths.h"
#include "core/crypto.h"
#include "core/debug_log.h"
#include "core/keyring.h"
#include "core/storage_errors.h"
#include "core/storage_notices.h"
#include "core/wait_for_task.h"
#include "core/with_timeout.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace kvio {

namespace {

constexpr char kMagic[] = "KVS1";
constexpr char kAad[] = "kestrivio-secure-store-v1";
constexpr int kKeyBytes = 32;

KeyringSchema keySchema() {
    return {QStringLiteral("app.kestrivio.SecureStoreKey"), {QStringLiteral("vault")}, false};
}

class KeyringKeyHome final : public KeyHome {
public:
    explicit KeyringKeyHome(QString vaultPath) : m_vaultPath(std::move(vaultPath)) {}
    QString name() const override { return QStringLiteral("keyring"); }

    QCoro::Task<std::optional<QByteArray>> loadKey() override {
        const KeyringAnswer answer =
            co_await lookupKeyringSecret(keySchema(), {{QStringLiteral("vault"), m_vaultPath}});
        if (!answer.ok) {
            throw SecureStoreUnavailable(QStringLiteral("keyring unavailable: %1").arg(answer.error));
        }
        if (!answer.secret) {
            co_return std::nullopt;
        }
        auto decoded = base64UrlDecode(QString::fromLatin1(*answer.secret));
        if (!decoded || decoded->size() != kKeyBytes) {
            throw SecureStoreUnavailable(QStringLiteral("keyring unavailable: the keyring holds a damaged key"));
        }
        co_return *decoded;
    }

    QCoro::Task<> storeKey(QByteArray key) override {
        // The program's name is the label, so a prompt that the desktop shows
        // for it says who asks.
        const KeyringAnswer answer =
            co_await storeKeyringSecret(keySchema(), {{QStringLiteral("vault"), m_vaultPath}},
                                        QStringLiteral("Kestrivio"), base64UrlEncode(key, false).toLatin1(), true);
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
        // Owner-only before any byte of the key is written, complete on disk
        // before it replaces a key file that an earlier attempt left.
        writeFileAtomically(m_path, base64UrlEncode(key, false).toLatin1(), true);
        co_return;
    }

private:
    QString m_path;
};

// The entries of a vault file, or nullopt when it does not open with this key.
std::optional<QMap<QString, QString>> openVault(const QByteArray& data, const QByteArray& key) {
    if (!data.startsWith(kMagic)) {
        return std::nullopt;
    }
    auto plain = aes256GcmOpen(key, QByteArrayView(data).sliced(4), kAad);
    if (!plain) {
        return std::nullopt;
    }
    QMap<QString, QString> entries;
    const QJsonObject object = QJsonDocument::fromJson(*plain).object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        entries.insert(it.key(), it->toString());
    }
    return entries;
}

QByteArray readVaultFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("cannot read the secure store: %1").arg(file.errorString()));
    }
    return file.readAll();
}

// A damaged key file holds no key that could be used; the search for the key
// goes on in the keyring.
QCoro::Task<std::optional<QByteArray>> loadKeyFileIfSound(KeyHome& home) {
    try {
        co_return co_await home.loadKey();
    } catch (const SecureStoreUnavailable&) {
        co_return std::nullopt;
    }
}

void recordKeyHome(const QString& path, const QString& home) {
    try {
        writeFileAtomically(path, home.toUtf8());
    } catch (const FileSystemError& error) {
        // The key was found without the record; the next open looks for it the same way.
        debugLog(QStringLiteral("Secure store key home not recorded: %1").arg(QString::fromUtf8(error.what())));
    }
}

// Renames a file under a dated name beside it; the name it got.
QString moveAside(const QString& path) {
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = path + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n) {
        aside = path + QStringLiteral(".damaged-%1-%2").arg(stamp).arg(n);
    }
    if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0) {
        throw FileSystemError(QStringLiteral("cannot move %1 aside").arg(QFileInfo(path).fileName()));
    }
    return aside;
}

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
    // A damaged record (cut short, zeroed, a flipped bit) names no home: the
    // key is looked for as when the record is missing.
    const QString recorded = QString::fromUtf8(file.readAll()).trimmed();
    return recorded == QLatin1String("keyring") || recorded == QLatin1String("file") ? recorded : QString();
}

QCoro::Task<QByteArray> SecureVault::obtainKey() {
    const bool vaultExists = QFile::exists(vaultPath());
    const QString recorded = recordedKeyHome();
    std::unique_ptr<KeyHome> keyring = makeKeyringKeyHome(vaultPath());
    std::unique_ptr<KeyHome> keyFile = makeKeyFileKeyHome(keyFilePath());

    if (recorded == QLatin1String("file") || (recorded.isEmpty() && vaultExists && !m_useKeyring)) {
        // The file is the only home the key can have.
        bool damaged = false;
        std::optional<QByteArray> stored;
        try {
            stored = co_await keyFile->loadKey();
        } catch (const SecureStoreUnavailable&) {
            damaged = true;
        }
        if (stored) {
            if (recorded.isEmpty()) {
                recordKeyHome(keyHomePath(), keyFile->name());
            }
            co_return *stored;
        }
        if (vaultExists) {
            // Gone or damaged, the key file can never open the store again:
            // both are kept for a look by hand and a fresh store begins.
            if (damaged) {
                moveAside(keyFilePath());
            }
            moveDamagedVaultAside(QStringLiteral("its key file is gone or damaged"));
        }
        QByteArray key = secureRandomBytes(kKeyBytes);
        co_await keyFile->storeKey(key);
        if (recorded.isEmpty()) {
            writeFileAtomically(keyHomePath(), keyFile->name().toUtf8());
        }
        co_return key;
    }

    if (recorded == QLatin1String("keyring")) {
        const auto stored = co_await keyring->loadKey();
        if (stored) {
            co_return *stored;
        }
        if (vaultExists) {
            // Never a second key while the keyring may yet give the first one back.
            throw SecureStoreUnavailable(QStringLiteral("the keyring holds no key for the secure store"));
        }
        QByteArray key = secureRandomBytes(kKeyBytes);
        co_await keyring->storeKey(key);
        co_return key;
    }

    if (vaultExists) {
        // The record is gone but secrets exist: look for their key in both
        // homes (a keyring that cannot start must not hide the key file), the
        // one that opens the file first, and never replace it.
        QList<std::pair<QString, QByteArray>> found;
        std::exception_ptr keyringError;
        if (auto key = co_await loadKeyFileIfSound(*keyFile)) {
            found.push_back({keyFile->name(), *key});
        }
        try {
            if (auto key = co_await keyring->loadKey()) {
                found.push_back({keyring->name(), *key});
            }
        } catch (const SecureStoreUnavailable&) {
            keyringError = std::current_exception();
        }
        if (found.isEmpty()) {
            if (keyringError) {
                std::rethrow_exception(keyringError);
            }
            throw SecureStoreUnavailable(QStringLiteral("no key found for the existing secure store"));
        }
        const QFileInfo vault(vaultPath());
        const QByteArray data = vault.isFile() ? readVaultFile(vaultPath()) : QByteArray();
        for (const auto& [home, key] : found) {
            if (openVault(data, key)) {
                recordKeyHome(keyHomePath(), home);
                co_return key;
            }
        }
        // Neither opens it: with one key that is its key and the file is
        // damaged; with two, which one is right cannot be told.
        if (found.size() == 1 && !keyringError) {
            recordKeyHome(keyHomePath(), found.first().first);
            co_return found.first().second;
        }
        throw SecureStoreUnavailable(QStringLiteral("no key opens the existing secure store"));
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
    if (QFile::exists(vaultPath()) || !recordedKeyHome().isEmpty()) {
        // Made meanwhile (the held secrets were saved with a key file): never a second key.
        throw SecureStoreUnavailable(QStringLiteral("the secure store's key was made meanwhile"));
    }
    if (chosen.isEmpty()) {
        co_await keyFile->storeKey(key);
        chosen = keyFile->name();
    }
    writeFileAtomically(keyHomePath(), chosen.toUtf8());
    co_return key;
}

void SecureVault::loadEntries() {
    const QFileInfo info(vaultPath());
    if (!info.exists() && !info.isSymLink()) {
        m_entries = QMap<QString, QString>();
        return;
    }
    if (info.isFile()) {
        if (auto entries = openVault(readVaultFile(vaultPath()), *m_key)) {
            m_entries = *entries;
            return;
        }
    }
    moveDamagedVaultAside(QStringLiteral("its key does not open it"));
    m_entries = QMap<QString, QString>();
}

void SecureVault::moveDamagedVaultAside(const QString& why) {
    // Kept under a dated name, never deleted, and a fresh store takes its place.
    const QString aside = moveAside(vaultPath());
    StorageNotices::instance().noteVaultSetAside(
        QStringLiteral("the secure store could not be read (%1) and was moved to %2").arg(why, QFileInfo(aside).fileName()));
}

void SecureVault::saveEntries(const QMap<QString, QString>& entries) {
    QJsonObject object;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        object.insert(it.key(), it.value());
    }
    QByteArray data(kMagic);
    data += aes256GcmSeal(*m_key, QJsonDocument(object).toJson(QJsonDocument::Compact), kAad);
    writeFileAtomically(vaultPath(), data, true);
    m_entries = entries;
}

void SecureVault::clearLeftOverParts() {
    if (m_partsCleared) {
        return;
    }
    // Left by a write that a crash cut short, before or after the first key;
    // an old vault part can hold a secret deleted since.
    for (const QString& path : {vaultPath(), keyFilePath(), keyHomePath()}) {
        removeLeftOverPart(path);
    }
    m_partsCleared = true;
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

struct SecureVault::FirstKey {
    std::shared_ptr<SecureVault> maker; // a vault of the same folder; lives with the job
    QMap<QString, QString> held;
    AsyncStatePtr<bool> done = makeAsyncState<bool>();
    std::optional<QByteArray> key; // set once the held secrets are saved with it
};

bool SecureVault::nothingStoredYet() const {
    return !m_key && !QFile::exists(vaultPath());
}

bool SecureVault::holdsUnsavedSecrets() const {
    return m_firstKey && !m_firstKey->key && !m_firstKey->held.isEmpty();
}

void SecureVault::adoptFirstKey() {
    if (m_firstKey && m_firstKey->key) {
        m_key = m_firstKey->key;
        m_entries = m_firstKey->held;
        m_firstKey.reset();
    }
}

QCoro::Task<> SecureVault::makeFirstKey(std::shared_ptr<SecureVault> maker, std::shared_ptr<FirstKey> job) {
    try {
        QByteArray key = co_await maker->obtainKey();
        if (!job->key) {
            maker->m_key = key;
            maker->saveEntries(job->held);
            job->key = key;
        }
        job->done->setValue(true);
    } catch (...) {
        if (job->key) {
            job->done->setValue(true); // saved with a key file meanwhile
        } else {
            job->done->setError(std::current_exception());
        }
    }
}

void SecureVault::saveHeldWithKeyFile(const std::shared_ptr<FirstKey>& job) {
    if (!job || job->key || job->held.isEmpty()) {
        return;
    }
    SecureVault& maker = *job->maker;
    if (QFile::exists(maker.vaultPath()) || !maker.recordedKeyHome().isEmpty()) {
        return; // a key exists already; never a second one
    }
    dismissKeyringPrompts();
    const QByteArray key = secureRandomBytes(kKeyBytes);
    // The key file's store completes at once: it has nothing to wait for.
    waitForTask(makeKeyFileKeyHome(maker.keyFilePath())->storeKey(key));
    writeFileAtomically(maker.keyHomePath(), QByteArrayLiteral("file"));
    maker.m_key = key;
    maker.saveEntries(job->held);
    job->key = key;
}

void SecureVault::saveHeldAtQuit(const std::shared_ptr<FirstKey>& job) {
    try {
        saveHeldWithKeyFile(job);
    } catch (const std::exception& error) {
        // The program ends all the same: a full or read-only disk keeps nothing of this run.
        const QByteArray line =
            QStringLiteral("Secure store: the secrets of this run could not be saved: %1\n")
                .arg(QString::fromUtf8(error.what()))
                .toUtf8();
        std::fputs(line.constData(), stderr);
        std::fflush(stderr);
    }
}

void SecureVault::saveHeldSecretsNow() {
    saveHeldWithKeyFile(m_firstKey);
    adoptFirstKey();
}

QCoro::Task<> SecureVault::writeBeforeFirstKey(QString key, QString value) {
    bool start = !m_firstKey;
    if (m_firstKey && m_firstKey->done->isDone() && !m_firstKey->key) {
        // The last attempt failed: a new one, keeping what is held.
        auto again = std::make_shared<FirstKey>();
        again->held = m_firstKey->held;
        m_firstKey = again;
        start = true;
    }
    if (!m_firstKey) {
        m_firstKey = std::make_shared<FirstKey>();
    }
    std::shared_ptr<FirstKey> job = m_firstKey;
    job->held.insert(key, value);
    if (start) {
        allowKeyringPrompts();
        job->maker = std::make_shared<SecureVault>(directory(), m_useKeyring);
        if (auto* app = QCoreApplication::instance()) {
            // A prompt nobody answered must not cost the secrets at the end.
            QObject::connect(app, &QCoreApplication::aboutToQuit, app,
                             [weak = std::weak_ptr<FirstKey>(job)] { saveHeldAtQuit(weak.lock()); });
        }
        startDetached(makeFirstKey(job->maker, job));
    }
    struct StillWaiting {};
    try {
        co_await withTimeout(
            [](AsyncStatePtr<bool> state) -> QCoro::Task<bool> { co_return co_await awaitState(state); }(job->done),
            kFirstKeyWait, [] { return std::make_exception_ptr(StillWaiting{}); });
    } catch (const StillWaiting&) {
        co_return; // held: saved when the key exists
    }
    adoptFirstKey();
}

QCoro::Task<std::optional<QString>> SecureVault::read(QString key) {
    clearLeftOverParts();
    adoptFirstKey();
    if (nothingStoredYet()) {
        // Nothing to read, and no key is fetched or made for it.
        if (m_firstKey && m_firstKey->held.contains(key)) {
            co_return m_firstKey->held.value(key);
        }
        co_return std::nullopt;
    }
    co_await ensureOpen();
    auto it = m_entries->constFind(key);
    if (it == m_entries->constEnd()) {
        co_return std::nullopt;
    }
    co_return *it;
}

QCoro::Task<> SecureVault::write(QString key, QString value) {
    clearLeftOverParts();
    adoptFirstKey();
    if (nothingStoredYet()) {
        co_await writeBeforeFirstKey(std::move(key), std::move(value));
        co_return;
    }
    co_await ensureOpen();
    auto entries = *m_entries;
    entries.insert(key, value);
    saveEntries(entries);
}

QCoro::Task<QStringList> SecureVault::keys(QString prefix) {
    clearLeftOverParts();
    adoptFirstKey();
    QStringList out;
    if (nothingStoredYet()) {
        if (m_firstKey) {
            out = m_firstKey->held.keys();
        }
    } else {
        co_await ensureOpen();
        out = m_entries->keys();
    }
    out.removeIf([&prefix](const QString& key) { return !key.startsWith(prefix); });
    co_return out;
}

QCoro::Task<> SecureVault::remove(QString key) {
    clearLeftOverParts();
    adoptFirstKey();
    if (nothingStoredYet()) {
        if (m_firstKey) {
            m_firstKey->held.remove(key);
        }
        co_return;
    }
    co_await ensureOpen();
    if (!m_entries->contains(key)) {
        co_return;
    }
    auto entries = *m_entries;
    entries.remove(key);
    saveEntries(entries);
}

} // namespace kvio
