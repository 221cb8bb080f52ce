/*
 * Runs the backend's operations with time limits, ordering and retries. Each public call wraps its
 * backend call in a function and hands it to runSecureOp, which times the caller's whole wait.
 * enqueueSecureOp then puts it on the process-wide chain, where retrySecureOperation times each
 * attempt separately. The backend and the serialisation switch are process-wide settings that a
 * store copies when it is built.
 */
#include "core/secure_store.h"

#include "core/clock.h"
#include "core/secure_vault.h"
#include "core/serial_queue.h"
#include "core/storage_errors.h"
#include "core/with_timeout.h"

namespace kvio {

namespace {

constexpr Millis kSecureLimit{15000};
constexpr int kFileSystemRetries = 4;

// Not owned: whoever sets it keeps it alive for as long as stores made with it are in use.
SecureStorageBackend* g_backend = nullptr;
bool g_serialised = true;

SerialQueue& secureChain() {
    static SerialQueue chain;
    return chain;
}

template <typename T> QCoro::Task<T> retrySecureOperation(std::function<QCoro::Task<T>()> operation) {
    for (int retries = 0;; ++retries) {
        try {
            // The function is called anew for each attempt, since a finished task cannot be run
            // again. The limit covers this attempt alone, not the pauses between attempts.
            co_return co_await withTimeout<T>(operation(), kSecureLimit, [] {
                return std::make_exception_ptr(KeyValueStoreTimeout(QStringLiteral("queued")));
            });
        } catch (const FileSystemError&) {
            if (retries >= kFileSystemRetries) {
                throw;
            }
        }
        // The pause sits outside the handler because co_await is not allowed inside a catch block.
        // With retries at 2 it lasts 50 << 2 = 200 ms.
        co_await appClock().sleep(Millis(50 << retries));
    }
}

} // namespace

SecureStorageBackend& platformSecureStorage() {
    static SecureVault vault;
    return g_backend ? *g_backend : vault;
}

void setPlatformSecureStorage(SecureStorageBackend* backend) {
    g_backend = backend;
}

void setSecureStoreSerialised(bool serialised) {
    g_serialised = serialised;
}

bool secureStoreSerialised() {
    return g_serialised;
}

SecureStore::SecureStore() : SecureStore(platformSecureStorage()) {}

// Later changes to the switch or the platform backend leave an existing store as it is.
SecureStore::SecureStore(SecureStorageBackend& backend) : m_backend(&backend), m_serialised(g_serialised) {}

template <typename T> QCoro::Task<T> SecureStore::enqueueSecureOp(std::function<QCoro::Task<T>()> operation) const {
    // Without serialisation the operation runs once, with no retry and only the caller's limit.
    if (!m_serialised) {
        co_return co_await operation();
    }
    co_return co_await secureChain().enqueue<T>(
        [operation]() -> QCoro::Task<T> { co_return co_await retrySecureOperation<T>(operation); });
}

template <typename T>
QCoro::Task<T> SecureStore::runSecureOp(std::function<QCoro::Task<T>()> operation, QString name) const {
    // Taken before queueing, so time spent behind other operations counts towards the caller's
    // limit.
    const qint64 calledAt = appClock().elapsedMs();
    try {
        co_return co_await withTimeout<T>(enqueueSecureOp<T>(std::move(operation)), kSecureLimit,
                                          [name] { return std::make_exception_ptr(KeyValueStoreTimeout(name)); });
    } catch (const KeyValueStoreTimeout& timeout) {
        // The attempt's limit and the caller's can end together: the caller's name wins.
        if (timeout.operation() == QLatin1String("queued") &&
            appClock().elapsedMs() - calledAt >= kSecureLimit.count()) {
            // If an attempt starts at once, both limits end at 15000 ms and "queued" may arrive
            // first; the caller still sees its own name, such as "read".
            throw KeyValueStoreTimeout(name);
        }
        throw;
    }
}

QCoro::Task<std::optional<QString>> SecureStore::secureRead(QString key) const {
    // The lambda captures the pointer rather than this, as the operation may run after the caller
    // has timed out.
    auto* backend = m_backend;
    co_return co_await runSecureOp<std::optional<QString>>([backend, key] { return backend->read(key); },
                                                           QStringLiteral("read"));
}

QCoro::Task<> SecureStore::secureWrite(QString key, QString value) const {
    auto* backend = m_backend;
    co_await runSecureOp<void>([backend, key, value] { return backend->write(key, value); }, QStringLiteral("write"));
}

QCoro::Task<> SecureStore::secureDelete(QString key) const {
    auto* backend = m_backend;
    co_await runSecureOp<void>([backend, key] { return backend->remove(key); }, QStringLiteral("delete"));
}

QCoro::Task<QStringList> SecureStore::secureKeys(QString prefix) const {
    auto* backend = m_backend;
    co_return co_await runSecureOp<QStringList>([backend, prefix] { return backend->keys(prefix); },
                                                QStringLiteral("read"));
}

} // namespace kvio
