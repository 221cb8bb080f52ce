#include "core/detached.h"
#include "core/secure_store.h"
#include "core/secure_vault.h"
#include "core/storage_errors.h"
#include "core/storage_notices.h"
#include "support/fake_clock.h"
#include "support/small_disk.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimer>
#include <QMap>

#include <cstdio>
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

namespace {
constexpr char kQuitChildFlag[] = "--write-then-quit";

// The child: a first write on a folder that cannot keep it, then the program's end.
QCoro::Task<> writeThenQuit(const SecureStore* store) {
    try {
        co_await store->secureWrite(QStringLiteral("k"), QStringLiteral("v"));
        std::puts("write stored");
    } catch (const std::exception&) {
        std::puts("write failed");
    }
    std::fflush(stdout);
    QCoreApplication::quit();
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}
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

    // A key file that can never open the store again sets the store aside and
    // starts afresh with a new key file; a damaged record is no record, and the
    // key file it stands beside still opens the store.
    void damagedKeyFileOrRecordNeverLocksTheStore_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("secretsKept");
        for (const char* damage : {"truncate", "zero", "flip", "empty", "delete"}) {
            QTest::addRow("key file %s", damage) << QStringLiteral("secure_store.key") << damage << false;
        }
        for (const char* damage : {"truncate", "zero", "flip"}) {
            QTest::addRow("record %s", damage) << QStringLiteral("secure_store.keyhome") << damage << true;
        }
    }
    void damagedKeyFileOrRecordNeverLocksTheStore() {
        QFETCH(QString, file);
        QFETCH(QString, damage);
        QFETCH(bool, secretsKept);
        const QString dir = freshFolder(QStringLiteral("vault-damaged-key"));
        {
            SecureVault vault(dir, false);
            await(SecureStore(vault).secureWrite(QStringLiteral("k"), QStringLiteral("v")));
        }
        StorageNotices::instance().takeVaultSetAside();
        const QString path = dir + u'/' + file;
        QByteArray bytes = readAll(path);
        if (damage == QLatin1String("truncate")) {
            bytes.truncate(bytes.size() / 2);
        } else if (damage == QLatin1String("zero")) {
            bytes.fill('\0');
        } else if (damage == QLatin1String("flip")) {
            bytes[1] = char(bytes[1] ^ 0x04);
        } else if (damage == QLatin1String("empty")) {
            bytes.clear();
        }
        QFile::remove(path);
        if (damage != QLatin1String("delete")) {
            writeAll(path, bytes);
        }

        SecureVault vault(dir, false);
        SecureStore store(vault);
        QCOMPARE(await(store.secureRead(QStringLiteral("k"))),
                 secretsKept ? std::optional<QString>("v") : std::nullopt);
        QCOMPARE(StorageNotices::instance().takeVaultSetAside(), !secretsKept);
        QCOMPARE(QDir(dir).entryList({QStringLiteral("secure_store.kvs.damaged-*")}).size(), secretsKept ? 0 : 1);
        QCOMPARE(vault.recordedKeyHome(), QStringLiteral("file"));
        await(store.secureWrite(QStringLiteral("new"), QStringLiteral("line")));

        SecureVault again(dir, false);
        QCOMPARE(await(SecureStore(again).secureRead(QStringLiteral("new"))), std::optional<QString>("line"));
        QCOMPARE(StorageNotices::instance().takeVaultSetAside(), false);
    }

    void damagedVaultIsMovedAsideAndAFreshOneStarts_data() {
        QTest::addColumn<QString>("damage");
        QTest::newRow("flipped byte") << QStringLiteral("flip");
        QTest::newRow("truncated") << QStringLiteral("truncate");
        QTest::newRow("garbage") << QStringLiteral("garbage");
        QTest::newRow("directory") << QStringLiteral("directory");
    }
    void damagedVaultIsMovedAsideAndAFreshOneStarts() {
        QFETCH(QString, damage);
        const QString dir = freshFolder(QStringLiteral("vault-damaged-") + damage.left(4));
        const QString path = dir + QStringLiteral("/secure_store.kvs");
        {
            SecureVault vault(dir, false);
            await(SecureStore(vault).secureWrite(QStringLiteral("k"), QStringLiteral("v")));
        }
        const QByteArray key = readAll(dir + QStringLiteral("/secure_store.key"));
        QByteArray bytes = readAll(path);
        if (damage == QLatin1String("flip")) {
            bytes[20] = char(bytes[20] ^ 0x01);
        } else if (damage == QLatin1String("truncate")) {
            bytes.truncate(10);
        } else if (damage == QLatin1String("garbage")) {
            bytes = QByteArray("not a vault at all");
        }
        QFile::remove(path);
        if (damage == QLatin1String("directory")) {
            QVERIFY(QDir(dir).mkdir(QStringLiteral("secure_store.kvs")));
        } else {
            writeAll(path, bytes);
        }

        StorageNotices::instance().takeVaultSetAside();
        SecureVault vault(dir, false);
        SecureStore store(vault);
        QCOMPARE(await(store.secureRead(QStringLiteral("k"))), std::nullopt);
        // Said once, for the screen that opens next.
        QVERIFY(StorageNotices::instance().takeVaultSetAside());
        QVERIFY(!StorageNotices::instance().takeVaultSetAside());
        await(store.secureWrite(QStringLiteral("k"), QStringLiteral("fresh")));
        QCOMPARE(readAll(dir + QStringLiteral("/secure_store.key")), key);
        const QStringList aside = QDir(dir).entryList({QStringLiteral("secure_store.kvs.damaged-*")},
                                                      QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(aside.size(), 1);
        if (damage != QLatin1String("directory")) {
            QCOMPARE(readAll(dir + u'/' + aside.first()), bytes);
        }
        SecureVault again(dir, false);
        QCOMPARE(await(SecureStore(again).secureRead(QStringLiteral("k"))), std::optional<QString>("fresh"));
    }

    void missingKeyHomeRecordFindsTheKeyFileWhenTheKeyringCannotStart() {
        const QString dir = freshFolder(QStringLiteral("vault-no-record"));
        {
            SecureVault vault(dir, false);
            await(SecureStore(vault).secureWrite(QStringLiteral("k"), QStringLiteral("v")));
        }
        QVERIFY(QFile::remove(dir + QStringLiteral("/secure_store.keyhome")));
        // No session bus here: the keyring cannot answer.
        const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        SecureVault vault(dir, true);
        const auto value = await(SecureStore(vault).secureRead(QStringLiteral("k")));
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
        QCOMPARE(value, std::optional<QString>("v"));
        QCOMPARE(vault.recordedKeyHome(), QStringLiteral("file"));
    }

    void keyFileLeftShortWithoutSecretsCountsAsNoKey_data() {
        QTest::addColumn<QByteArray>("keyFile");
        QTest::addColumn<QByteArray>("record");
        QTest::newRow("empty, no record") << QByteArray() << QByteArray();
        QTest::newRow("short, no record") << QByteArray("abc") << QByteArray();
        QTest::newRow("empty, recorded") << QByteArray() << QByteArray("file");
    }
    void keyFileLeftShortWithoutSecretsCountsAsNoKey() {
        QFETCH(QByteArray, keyFile);
        QFETCH(QByteArray, record);
        const QString dir = freshFolder(QStringLiteral("vault-short-key-%1").arg(QTest::currentDataTag()).replace(
            QRegularExpression(QStringLiteral("[^a-z-]")), QString()));
        writeAll(dir + QStringLiteral("/secure_store.key"), keyFile);
        if (!record.isEmpty()) {
            writeAll(dir + QStringLiteral("/secure_store.keyhome"), record);
        }
        SecureVault vault(dir, false);
        await(SecureStore(vault).secureWrite(QStringLiteral("k"), QStringLiteral("v")));
        SecureVault again(dir, false);
        QCOMPARE(await(SecureStore(again).secureRead(QStringLiteral("k"))), std::optional<QString>("v"));
        QCOMPARE(again.recordedKeyHome(), QStringLiteral("file"));
    }

    void leftOverPartFilesAreRemovedAtTheNextLoad_data() {
        QTest::addColumn<bool>("stored");
        QTest::newRow("secrets stored") << true;
        // A kill while the first key was made: nothing else is there yet.
        QTest::newRow("nothing stored yet") << false;
    }
    void leftOverPartFilesAreRemovedAtTheNextLoad() {
        QFETCH(bool, stored);
        const QString dir = freshFolder(QStringLiteral("vault-parts"));
        if (stored) {
            SecureVault vault(dir, false);
            await(SecureStore(vault).secureWrite(QStringLiteral("k"), QStringLiteral("v")));
        }
        for (const char* name : {"secure_store.kvs.part", "secure_store.key.part", "secure_store.keyhome.part"}) {
            writeAll(dir + u'/' + QLatin1String(name), "left by a crash");
        }
        SecureVault vault(dir, false);
        QCOMPARE(await(SecureStore(vault).secureRead(QStringLiteral("k"))),
                 stored ? std::optional<QString>("v") : std::nullopt);
        QCOMPARE(QDir(dir).entryList({QStringLiteral("*.part")}, QDir::Files), QStringList());
    }

    void fullDiskAtTheFirstKeyIsRecoveredOnceSpaceIsFree() {
        const QString dir = freshFolder(QStringLiteral("vault-full-disk"));
        if (!mountUnwritable(dir, false)) {
            QSKIP("cannot mount a small tmpfs here");
        }
        const auto unmount = qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {dir}); });
        const QString filler = dir + QStringLiteral("/filler");
        SecureVault vault(dir, false);
        QVERIFY(!failureOf(SecureStore(vault).secureWrite(QStringLiteral("k"), QStringLiteral("v"))).isEmpty());
        QVERIFY(QFile::remove(filler));
        SecureVault again(dir, false);
        await(SecureStore(again).secureWrite(QStringLiteral("k"), QStringLiteral("v")));
        SecureVault third(dir, false);
        QCOMPARE(await(SecureStore(third).secureRead(QStringLiteral("k"))), std::optional<QString>("v"));
    }

    // A first sign-in that failed on a disk that keeps nothing leaves its
    // secrets held; the program's end tries them once more and ends all the same.
    void quitEndsWhenHeldSecretsCannotBeSaved_data() {
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("read-only") << true;
        QTest::newRow("full") << false;
    }
    void quitEndsWhenHeldSecretsCannotBeSaved() {
        QFETCH(bool, readOnly);
        const QString dir = freshFolder(QStringLiteral("vault-quit"));
        if (!mountUnwritable(dir, readOnly)) {
            QSKIP("cannot mount a small tmpfs here");
        }
        const auto unmount = qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {dir}); });
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QLatin1String(kQuitChildFlag), dir});
        QVERIFY(child.waitForStarted());
        // A hang is for ever; the limit only has to outlast a loaded machine.
        QVERIFY2(child.waitForFinished(60000), "the program did not end");
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(child.readAllStandardOutput(), QByteArray("write failed\n"));
        QVERIFY(child.readAllStandardError().contains("Secure store: the secrets of this run could not be saved"));
    }
};

int main(int argc, char** argv) {
    if (argc == 3 && qstrcmp(argv[1], kQuitChildFlag) == 0) {
        QCoreApplication app(argc, argv);
        SecureVault vault(QString::fromLocal8Bit(argv[2]), false);
        const SecureStore store(vault);
        // Started inside the loop, so that its quit is never asked before the loop runs.
        QTimer::singleShot(0, &app, [&store] { startDetached(writeThenQuit(&store)); });
        return app.exec();
    }
    kvio::test::prepareTestEnvironment();
    QCoreApplication app(argc, argv);
    SecureStoreTest test;
    const int status = QTest::qExec(&test, argc, argv);
    kvio::test::drainEventLoop();
    return status;
}
#include "test_secure_store.moc"
