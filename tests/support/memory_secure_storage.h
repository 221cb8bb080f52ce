#pragma once

#include "core/async_state.h"
#include "core/secure_store.h"
#include "core/storage_errors.h"
#include "support/fake_clock.h"

#include <QMap>
#include <QTest>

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
    // While set and not done, every operation waits for it: a store that answers
    // late, for tests that end its user while an operation is suspended.
    AsyncStatePtr<void> answerGate;
    // Operations held at any of the gates.
    int waitingAtGate = 0;

    void holdAnswers() { answerGate = makeAsyncState<void>(); }
    // Waits until an operation is held, for a test that ends its caller then
    // (or moves the clock past its time limit).
    bool someoneWaits() {
        return QTest::qWaitFor([this] { return waitingAtGate > 0; }, 5000);
    }
    void releaseAnswers() {
        answerGate->setValue();
        flushEvents();
    }

    QCoro::Task<std::optional<QString>> read(QString key) override {
        co_await passGate();
        if (failReads) {
            throw SecureStoreUnavailable(QStringLiteral("test: store unreachable"));
        }
        if (values.contains(key)) {
            co_return values.value(key);
        }
        co_return std::nullopt;
    }
    QCoro::Task<> write(QString key, QString value) override {
        co_await passGate();
        if (writeGate) {
            co_await held(writeGate);
        }
        values.insert(key, value);
    }
    QCoro::Task<QStringList> keys(QString prefix) override {
        co_await passGate();
        if (failReads) {
            throw SecureStoreUnavailable(QStringLiteral("test: store unreachable"));
        }
        QStringList out = values.keys();
        out.removeIf([&prefix](const QString& key) { return !key.startsWith(prefix); });
        co_return out;
    }
    QCoro::Task<> remove(QString key) override {
        co_await passGate();
        if (removeGate) {
            co_await held(removeGate);
        }
        values.remove(key);
    }

private:
    QCoro::Task<> passGate() {
        if (answerGate && !answerGate->isDone()) {
            co_await held(answerGate);
        }
    }
    QCoro::Task<> held(AsyncStatePtr<void> gate) {
        ++waitingAtGate;
        co_await awaitState(gate);
        --waitingAtGate;
    }
};

} // namespace kvio::test
