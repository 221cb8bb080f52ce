#include "core/key_value_store.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <vector>

using namespace kvio;
using namespace kvio::test;

namespace {
QJsonObject fileContent() {
    QFile file(KeyValueStore::filePath());
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

QCoro::Task<> writeMany(int count) {
    KeyValueStore store;
    std::vector<QCoro::Task<>> writes;
    for (int i = 0; i < count; ++i) {
        writes.push_back(store.writeStoredString(QStringLiteral("key%1").arg(i), QString::number(i)));
    }
    for (auto& w : writes) {
        co_await std::move(w);
    }
}
} // namespace

class KeyValueStoreTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        await(KeyValueStore::closeProcessStore());
        QDir(QFileInfo(KeyValueStore::filePath()).absolutePath()).removeRecursively();
    }

    void valuesSurviveARestart() {
        KeyValueStore store;
        QVERIFY(!await(store.readStoredString(QStringLiteral("missing"))).has_value());
        await(store.writeStoredString(QStringLiteral("plain"), QStringLiteral("2026-01-02T03:04:05")));
        await(store.writeStoredString(QStringLiteral("json"), QStringLiteral("{\"a\":1}")));
        await(store.writeStoredString(QStringLiteral("plain"), QStringLiteral("replaced")));
        await(store.removeStoredValue(QStringLiteral("json")));
        await(store.removeStoredValue(QStringLiteral("never there")));

        await(KeyValueStore::closeProcessStore());
        QCOMPARE(await(store.readStoredString(QStringLiteral("plain"))),
                 std::optional<QString>(QStringLiteral("replaced")));
        QVERIFY(!await(store.readStoredString(QStringLiteral("json"))).has_value());
        QVERIFY(!QFile::exists(KeyValueStore::filePath() + QStringLiteral(".part")));
    }

    void concurrentWritesOfDifferentKeysAreAllKept() {
        await(writeMany(50));
        await(KeyValueStore::closeProcessStore());
        const QJsonObject saved = fileContent();
        QCOMPARE(saved.size(), 50);
        QCOMPARE(saved.value(QStringLiteral("key49")).toString(), QStringLiteral("49"));
    }

    void partFileLeftByACrashIsRemovedAtTheNextOpen() {
        await(KeyValueStore().writeStoredString(QStringLiteral("kept"), QStringLiteral("1")));
        await(KeyValueStore::closeProcessStore());
        {
            QFile part(KeyValueStore::filePath() + QStringLiteral(".part"));
            QVERIFY(part.open(QIODevice::WriteOnly));
            part.write("{\"deleted since\":\"x\"}");
        }
        QCOMPARE(await(KeyValueStore().readStoredString(QStringLiteral("kept"))), std::optional<QString>("1"));
        QVERIFY(!QFile::exists(KeyValueStore::filePath() + QStringLiteral(".part")));
    }

    void unreadableFileIsMovedAsideNotOverwritten() {
        QDir().mkpath(QFileInfo(KeyValueStore::filePath()).absolutePath());
        {
            QFile file(KeyValueStore::filePath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{ this is not json");
        }
        KeyValueStore store;
        QVERIFY(!await(store.readStoredString(QStringLiteral("anything"))).has_value());
        await(store.writeStoredString(QStringLiteral("fresh"), QStringLiteral("1")));

        const QStringList aside = QFileInfo(KeyValueStore::filePath())
                                      .absoluteDir()
                                      .entryList({QStringLiteral("preferences.json.unreadable-*")});
        QCOMPARE(aside.size(), 1);
        QFile kept(QFileInfo(KeyValueStore::filePath()).absoluteDir().filePath(aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("{ this is not json"));
        QCOMPARE(fileContent().value(QStringLiteral("fresh")).toString(), QStringLiteral("1"));
    }

    void failedWriteReachesTheCaller() {
        const QString dir = QFileInfo(KeyValueStore::filePath()).absolutePath();
        QDir().mkpath(dir);
        // A folder in place of the file makes the rename fail.
        QDir().mkpath(KeyValueStore::filePath());
        KeyValueStore store;
        const QString failure = failureOf(store.writeStoredString(QStringLiteral("k"), QStringLiteral("v")));
        QVERIFY2(!failure.isEmpty(), "the write should fail");
        QDir(KeyValueStore::filePath()).removeRecursively();
    }
};

KVIO_TEST_MAIN(KeyValueStoreTest)
#include "test_key_value_store.moc"
