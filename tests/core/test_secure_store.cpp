#include "core/secure_store.h"
#include "core/secure_vault.h"
#include "core/storage_errors.h"
#include "support/fake_clock.h"
#include "support/test_env.h"

#include <QFile>
#include <QMap>

#include <stdexcept>

using namespace kvio;
using namespace kvio::test;

namespace {

// A secure storage whose calls can hang until released, or fail a number of
// times first, so the chain's rules can be watched.
class ScriptedStorage final : public SecureStorageBackend {
public:
    QMap<QString, QString> values;
    QStringList calls;
    int fileSystemFailures = 0;
    bool otherFailure = false;
    AsyncStatePtr<void> gate; // while set and open, calls wait on it
    int running = 0;
    int maxRunning = 0;

    QCoro::Task<std::optional<QString>> read(QString key) override {
        co_await enter(QStringLiteral("read ") + key);
        leave();
        if (values.contains(key)) {
            co_return values.value(key);
        }
        co_return std::nullopt;
    }
    QCoro::Task<> write(QString key, QString value) override {
        co_await enter(QStringLiteral("write ") + key);
        leave();
        values.insert(key, value);
    }
    QCoro::Task<> remove(QString key) override {
        co_await enter(QStringLiteral("delete ") + key);
        leave();
        values.remove(key);
    }

private:
    QCoro::Task<> enter(QString call) {
        calls << call;
        maxRunning = std::max(maxRunning, ++running);
        if (gate) {
            auto g = gate;
            co_await awaitState(g);
        }
        if (fileSystemFailures > 0) {
            --fileSystemFailures;
            --running;
            throw FileSystemError(QStringLiteral("path access"));
        }
        if (otherFailure) {
            otherFailure = false;
            --running;
            throw std::runtime_error("plugin refused");
        }
    }
    void leave() { --running; }
};

} // namespace

class SecureStoreTest : public QObject {
    Q_OBJECT

private slots:
    void writeThenReadReturnsTheValue() {
        ScopedFakeClock clock;
        ScriptedStorage storage;
        SecureStore store(storage);
        auto write = startTask(store.secureWrite(QStringLiteral("k"), QStringLiteral("v1")));
        auto read = startTask(store.secureRead(QStringLiteral("k")));
        clock->advance(Millis(0));
        QVERIFY(write->done && write->error.isEmpty());
        QCOMPARE(read->value.value(), std::optional<QString>(QStringLiteral("v1")));
        QCOMPARE(storage.maxRunning, 1);
    }

    void readBehindAHungOperationTimesOutAndStillRunsLater() {
        ScopedFakeClock clock;
        ScriptedStorage storage;
        storage.gate = makeAsyncState<void>();
        SecureStore store(storage);
        auto hung = startTask(store.secureWrite(QStringLiteral("a"), QStringLiteral("1")));
        clock->advance(Millis(5000));
        auto read = startTask(store.secureRead(QStringLiteral("a")));
        clock->advance(Millis(9999));
        QVERIFY(!hung->done);
        QCOMPARE(storage.calls, QStringList({"write a"}));

        // The hung call's caller gives up after 15 s and its attempt ends too,
        // so the read runs in its turn...
        clock->advance(Millis(1));
        QCOMPARE(hung->error, QStringLiteral("KeyValueStoreTimeout(write)"));
        QCOMPARE(storage.calls, QStringList({"write a", "read a"}));
        QVERIFY(!read->done);

        // ...but its own caller's 15 s were counted from its call.
        clock->advance(Millis(5000));
        QVERIFY(read->done);
        QCOMPARE(read->at, 20000);
        QCOMPARE(read->error, QStringLiteral("KeyValueStoreTimeout(read)"));
        storage.gate->setValue();
        storage.gate.reset();
        clock->advance(Millis(0));
        QVERIFY(!read->value.has_value());
    }

    void fileSystemErrorsAreRetriedWithBackOff() {
        ScopedFakeClock clock;
        ScriptedStorage storage;
        storage.fileSystemFailures = 4;
        SecureStore store(storage);
        auto write = startTask(store.secureWrite(QStringLiteral("k"), QStringLiteral("v")));
        clock->advance(Millis(749));
        QVERIFY(!write->done);
        clock->advance(Millis(1));
        QVERIFY(write->done);
        QCOMPARE(write->error, QString());
        QCOMPARE(storage.calls.size(), 5);
        QCOMPARE(storage.values.value(QStringLiteral("k")), QStringLiteral("v"));

        storage.fileSystemFailures = 5;
        storage.calls.clear();
        auto failing = startTask(store.secureDelete(QStringLiteral("k")));
        clock->advance(Millis(2000));
        QCOMPARE(failing->error, QStringLiteral("path access"));
        QCOMPARE(storage.calls.size(), 5);
    }

    void otherErrorsFailAtOnceAndTheChainGoesOn() {
        ScopedFakeClock clock;
        ScriptedStorage storage;
        storage.otherFailure = true;
        SecureStore store(storage);
        auto failed = startTask(store.secureRead(QStringLiteral("x")));
        auto next = startTask(store.secureWrite(QStringLiteral("y"), QStringLiteral("2")));
        clock->advance(Millis(0));
        QCOMPARE(failed->error, QStringLiteral("plugin refused"));
        QCOMPARE(failed->at, 0);
        QVERIFY(next->done && next->error.isEmpty());
        QCOMPARE(storage.calls, QStringList({"read x", "write y"}));
    }

    void unserialisedStoreRunsSideBySideWithoutRetries() {
        ScopedFakeClock clock;
        ScriptedStorage storage;
        setSecureStoreSerialised(false);
        SecureStore store(storage);
        setSecureStoreSerialised(true);
        QVERIFY(!store.isSerialised());
        storage.gate = makeAsyncState<void>();
        auto one = startTask(store.secureRead(QStringLiteral("a")));
        auto two = startTask(store.secureRead(QStringLiteral("b")));
        clock->advance(Millis(0));
        QCOMPARE(storage.maxRunning, 2);
        storage.fileSystemFailures = 1;
        storage.gate->setValue();
        storage.gate.reset();
        clock->advance(Millis(0));
        QCOMPARE(one->error, QStringLiteral("path access"));
        QVERIFY(two->done && two->error.isEmpty());
    }

    void vaultWithKeyFileKeepsSecretsEncryptedAcrossRuns() {
        const QString dir = freshFolder(QStringLiteral("vault"));
        {
            SecureVault vault(dir, false);
            SecureStore store(vault);
            await(store.secureWrite(QStringLiteral("device_secret"), QStringLiteral("s3cr3t-value")));
            await(store.secureWrite(QStringLiteral("other"), QStringLiteral("x")));
            await(store.secureDelete(QStringLiteral("other")));
            QCOMPARE(vault.recordedKeyHome(), QStringLiteral("file"));
            const auto rights = QFile::permissions(vault.keyFilePath());
            QVERIFY(rights & QFile::ReadOwner);
            const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                QFile::WriteOther | QFile::ExeOther;
            QCOMPARE(rights & others, QFileDevice::Permissions());
        }
        QFile raw(dir + QStringLiteral("/secure_store.kvs"));
        QVERIFY(raw.open(QIODevice::ReadOnly));
        QVERIFY(!raw.readAll().contains("s3cr3t-value"));

        SecureVault again(dir, false);
        SecureStore store(again);
        QCOMPARE(await(store.secureRead(QStringLiteral("device_secret"))),
                 std::optional<QString>(QStringLiteral("s3cr3t-value")));
        QVERIFY(!await(store.secureRead(QStringLiteral("other"))).has_value());
    }

    void vaultNeverMakesANewKeyWhileSecretsExist() {
        const QString dir = freshFolder(QStringLiteral("vault-lost-key"));
        {
            SecureVault vault(dir, false);
            await(SecureStore(vault).secureWrite(QStringLiteral("k"), QStringLiteral("v")));
        }
        QFile::remove(dir + QStringLiteral("/secure_store.key"));
        const QByteArray before = [&] {
            QFile f(dir + QStringLiteral("/secure_store.kvs"));
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        SecureVault vault(dir, false);
        SecureStore store(vault);
        QVERIFY(!failureOf(store.secureRead(QStringLiteral("k"))).isEmpty());
        QVERIFY(!failureOf(store.secureWrite(QStringLiteral("k"), QStringLiteral("new"))).isEmpty());
        QFile f(dir + QStringLiteral("/secure_store.kvs"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
        QVERIFY(!QFile::exists(dir + QStringLiteral("/secure_store.key")));
    }

    void damagedVaultFailsInsteadOfStartingEmpty() {
        const QString dir = freshFolder(QStringLiteral("vault-damaged"));
        {
            SecureVault vault(dir, false);
            await(SecureStore(vault).secureWrite(QStringLiteral("k"), QStringLiteral("v")));
        }
        QFile f(dir + QStringLiteral("/secure_store.kvs"));
        QVERIFY(f.open(QIODevice::ReadWrite));
        f.seek(20);
        f.write("XXXX");
        f.close();
        SecureVault vault(dir, false);
        QVERIFY(failureOf(SecureStore(vault).secureRead(QStringLiteral("k"))).contains(QStringLiteral("decrypt")));
    }
};

KVIO_TEST_MAIN(SecureStoreTest)
#include "test_secure_store.moc"
