#pragma once

#include "core/secure_store.h"

#include <QMap>

namespace kvio::test {

// Secrets in memory, for tests of the secure store's users.
class MemorySecureStorage final : public SecureStorageBackend {
public:
    QMap<QString, QString> values;

    QCoro::Task<std::optional<QString>> read(QString key) override {
        if (values.contains(key)) {
            co_return values.value(key);
        }
        co_return std::nullopt;
    }
    QCoro::Task<> write(QString key, QString value) override {
        values.insert(key, value);
        co_return;
    }
    QCoro::Task<> remove(QString key) override {
        values.remove(key);
        co_return;
    }
};

} // namespace kvio::test
