#pragma once

#include "core/async_state.h"
#include "core/secure_store.h"
#include "core/storage_errors.h"

#include <QMap>

namespace kvio::test {

// Secrets in memory, for tests of the secure store's users.
class MemorySecureStorage final : public SecureStorageBackend {
public:
    QMap<QString, QString> values;
    // Reads fail as a store whose key cannot be reached.
    bool failReads = false;
    // While set and not done, deletions wait for it.
    AsyncStatePtr<void> removeGate;
    // While set and not done, writes wait for it (and land once it is done).
    AsyncStatePtr<void> writeGate;

    QCoro::Task<std::optional<QString>> read(QString key) override {
        if (failReads) {
            throw SecureStoreUnavailable(QStringLiteral("test: store unreachable"));
        }
        if (values.contains(key)) {
            co_return values.value(key);
        }
        co_return std::nullopt;
    }
    QCoro::Task<> write(QString key, QString value) override {
        if (writeGate) {
            co_await awaitState(AsyncStatePtr<void>(writeGate));
        }
        values.insert(key, value);
    }
    QCoro::Task<> remove(QString key) override {
        if (removeGate) {
            co_await awaitState(AsyncStatePtr<void>(removeGate));
        }
        values.remove(key);
    }
};

} // namespace kvio::test
