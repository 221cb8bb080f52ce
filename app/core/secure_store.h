#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kvio {

// The platform's secure storage: secrets by key. Implemented by SecureVault;
// tests put their own in its place.
class SecureStorageBackend {
public:
    virtual ~SecureStorageBackend() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;
    // The stored keys that begin with prefix. A storage that cannot list
    // answers none, and nothing is cleaned up by name.
    virtual QCoro::Task<QStringList> keys(QString prefix) {
        Q_UNUSED(prefix);
        co_return QStringList();
    }
};

SecureStorageBackend& platformSecureStorage();
// Replaces the platform's secure storage for the process (nullptr restores it).
void setPlatformSecureStorage(SecureStorageBackend* backend);

// The process-wide serialisation switch, read by each SecureStore when it is made.
void setSecureStoreSerialised(bool serialised);
bool secureStoreSerialised();

// Secrets by key. All operations of the process run one after another on one
// chain; each caller waits at most 15 s from its call (KeyValueStoreTimeout),
// while its operation keeps its place in the chain. File-system errors are
// retried four times, after 50, 100, 200 and 400 ms.
class SecureStore {
public:
    SecureStore();
    explicit SecureStore(SecureStorageBackend& backend);

    QCoro::Task<std::optional<QString>> secureRead(QString key) const;
    QCoro::Task<> secureWrite(QString key, QString value) const;
    QCoro::Task<> secureDelete(QString key) const;
    // Operation name "read".
    QCoro::Task<QStringList> secureKeys(QString prefix) const;

    bool isSerialised() const { return m_serialised; }

private:
    template <typename T> QCoro::Task<T> runSecureOp(std::function<QCoro::Task<T>()> operation, QString name) const;
    template <typename T> QCoro::Task<T> enqueueSecureOp(std::function<QCoro::Task<T>()> operation) const;

    SecureStorageBackend* m_backend;
    bool m_serialised;
};

} // namespace kvio
