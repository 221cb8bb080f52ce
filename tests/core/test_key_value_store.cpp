/*
 * Checks that the key-value store keeps its values across restarts, crashes, damaged files and
 * failed saves. KeyValueStore objects share one store per process, so making a new object is no
 * restart; closeProcessStore() is, and the next read or write then loads the file again. Beside
 * the main file the tests watch a .part file used while saving, a backup holding the state before
 * the last save, and damaged files moved aside under a new name. StorageNotices carries the
 * message for the user about a damaged file.
 */
#include "core/app_paths.h"
#include "core/key_value_store.h"
#include "core/storage_notices.h"
#include "core/ui_texts.h"
#include "support/small_disk.h"
#include "support/test_env.h"

#include <sys/mount.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <vector>

using namespace kvio;
using namespace kvio::test;

namespace {
// Reads the saved file directly, past the store's memory. A missing file or invalid JSON gives an
// empty object, so a lookup in it yields an empty string.
QJsonObject fileContent() {
    QFile file(KeyValueStore::filePath());
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

// A failed QVERIFY here returns from this helper only and not from the calling test, though the
// test is still marked as failed.
void damageFile(const QString& path, const QString& how) {
    QFile file(path);
    const qint64 size = file.size();
    QVERIFY(file.open(QIODevice::ReadWrite));
    if (how == u"truncated") {
        QVERIFY(file.resize(size / 2));
    } else if (how == u"zeroed") {
        // ReadWrite does not cut the file, so the zeros overwrite the content from the start and
        // the length stays the same.
        file.write(QByteArray(size, '\0'));
    } else {
        QVERIFY(file.resize(0));
    }
}

QString backupFile() {
    return QFileInfo(KeyValueStore::filePath()).absoluteDir().filePath(QStringLiteral("preferences.backup.json"));
}

// The temporary store lives until the end of the full expression, and await() has finished the
// read by then.
std::optional<QString> readBack(const QString& key) {
    return await(KeyValueStore().readStoredString(key));
}

// Starts all the writes before awaiting the first, so they overlap. The store is a local of this
// coroutine and stays alive until the last write is done.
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
    // QtTest calls this before each test and each data row. The store is closed before its folder
    // is deleted, otherwise values from the previous test would remain in memory.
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
        // Removing a key that does not exist must succeed without an error.
        await(store.removeStoredValue(QStringLiteral("never there")));

        // Without this the reads below could be answered from memory and would prove nothing about
        // the file.
        await(KeyValueStore::closeProcessStore());
        QCOMPARE(await(store.readStoredString(QStringLiteral("plain"))),
                 std::optional<QString>(QStringLiteral("replaced")));
        QVERIFY(!await(store.readStoredString(QStringLiteral("json"))).has_value());
        // No .part file may remain after a completed save.
        QVERIFY(!QFile::exists(KeyValueStore::filePath() + QStringLiteral(".part")));
    }

    void concurrentWritesOfDifferentKeysAreAllKept() {
        await(writeMany(50));
        await(KeyValueStore::closeProcessStore());
        const QJsonObject saved = fileContent();
        // Each save has to include the values of the other writes; a save from an older snapshot
        // would lose keys and leave fewer than 50.
        QCOMPARE(saved.size(), 50);
        QCOMPARE(saved.value(QStringLiteral("key49")).toString(), QStringLiteral("49"));
    }

    void partFileLeftByACrashIsRemovedAtTheNextOpen() {
        await(KeyValueStore().writeStoredString(QStringLiteral("kept"), QStringLiteral("1")));
        await(KeyValueStore::closeProcessStore());
        {
            QFile part(KeyValueStore::filePath() + QStringLiteral(".part"));
            QVERIFY(part.open(QIODevice::WriteOnly));
            // The content is valid JSON on purpose: a store that took it for a newer save would
            // bring back a value deleted in the meantime.
            part.write("{\"deleted since\":\"x\"}");
        }
        // This read opens the store again, and that opening must ignore and delete the .part file.
        QCOMPARE(await(KeyValueStore().readStoredString(QStringLiteral("kept"))), std::optional<QString>("1"));
        QVERIFY(!QFile::exists(KeyValueStore::filePath() + QStringLiteral(".part")));
    }

    void unreadableFileIsMovedAsideNotOverwritten() {
        // init() has deleted the folder, so it must exist before a file can be planted by hand.
        QDir().mkpath(QFileInfo(KeyValueStore::filePath()).absolutePath());
        {
            QFile file(KeyValueStore::filePath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{ this is not json");
        }
        KeyValueStore store;
        // The first read opens the store and meets the broken file. It must report a missing
        // value, not fail, and the write after it must work normally.
        QVERIFY(!await(store.readStoredString(QStringLiteral("anything"))).has_value());
        await(store.writeStoredString(QStringLiteral("fresh"), QStringLiteral("1")));

        const QStringList aside = QFileInfo(KeyValueStore::filePath())
                                      .absoluteDir()
                                      .entryList({QStringLiteral("preferences.json.unreadable-*")});
        QCOMPARE(aside.size(), 1);
        QFile kept(QFileInfo(KeyValueStore::filePath()).absoluteDir().filePath(aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // The file set aside keeps its exact bytes, while the new value goes to a fresh file under
        // the usual name.
        QCOMPARE(kept.readAll(), QByteArray("{ this is not json"));
        QCOMPARE(fileContent().value(QStringLiteral("fresh")).toString(), QStringLiteral("1"));
    }

    // A damaged file is moved aside and the store starts from the backup
    // that the save before the last one left, saying so once.
    void damagedFileIsRestoredFromItsBackup_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("truncated") << "truncated";
        QTest::newRow("zeroed") << "zeroed";
        QTest::newRow("empty") << "empty";
    }
    void damagedFileIsRestoredFromItsBackup() {
        QFETCH(QString, how);
        // Taking a notice also clears it. The notices object outlives init(), so one left by an
        // earlier test has to be dropped first.
        StorageNotices::instance().takeSettingsNotice();
        KeyValueStore store;
        await(store.writeStoredString(QStringLiteral("kvio_settings_v1"), QStringLiteral("{\"ui_language\":\"fr\"}")));
        // The second save is what creates the backup: it keeps the file as it was after the first
        // one, with the settings but without the progress.
        await(store.writeStoredString(QStringLiteral("playback_progress"), QStringLiteral("{\"9\":120}")));
        await(KeyValueStore::closeProcessStore());
        QVERIFY(QFile::exists(backupFile()));
        damageFile(KeyValueStore::filePath(), how);

        // The backup is the file as it was before the last save.
        QCOMPARE(readBack(QStringLiteral("kvio_settings_v1")), std::optional<QString>("{\"ui_language\":\"fr\"}"));
        // The progress was written by the last save, so the backup does not have it and its loss
        // is expected.
        QCOMPARE(readBack(QStringLiteral("playback_progress")), std::nullopt);
        QCOMPARE(StorageNotices::instance().takeSettingsNotice(), std::optional<QString>("storage.prefs_restored"));
        // The second take is empty, so the user is told only once.
        QVERIFY(!StorageNotices::instance().takeSettingsNotice());
        const QStringList aside = QFileInfo(KeyValueStore::filePath())
                                      .absoluteDir()
                                      .entryList({QStringLiteral("preferences.json.unreadable-*")});
        QCOMPARE(aside.size(), 1);
        // The restored values are the file again, for the next run.
        QCOMPARE(fileContent().value(QStringLiteral("kvio_settings_v1")).toString(), QStringLiteral("{\"ui_language\":\"fr\"}"));
        // The notice is a text key and not a finished sentence, so it needs translations to be
        // shown.
        QVERIFY(!translationsOf(u"storage.prefs_restored").isEmpty());
    }

    void damagedFileWithoutABackupStartsFromDefaultsAndSaysSo() {
        StorageNotices::instance().takeSettingsNotice();
        QDir().mkpath(QFileInfo(KeyValueStore::filePath()).absolutePath());
        {
            QFile file(KeyValueStore::filePath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            // 4096 zero bytes give the file a plausible size but no JSON, so its size alone cannot
            // show that it is intact.
            file.write(QByteArray(4096, '\0'));
        }
        QCOMPARE(readBack(QStringLiteral("kvio_settings_v1")), std::nullopt);
        // The key differs from the one for a restored backup, because here the values are really
        // gone.
        QCOMPARE(StorageNotices::instance().takeSettingsNotice(), std::optional<QString>("storage.prefs_set_aside"));

        // A file removed by hand is a reset: its backup does not bring it back.
        await(KeyValueStore().writeStoredString(QStringLiteral("kvio_settings_v1"), QStringLiteral("{}")));
        // A second save is needed to have a backup at all, as it keeps the file left by the first.
        await(KeyValueStore().writeStoredString(QStringLiteral("kvio_settings_v1"), QStringLiteral("{\"ui_language\":\"fr\"}")));
        await(KeyValueStore::closeProcessStore());
        QVERIFY(QFile::exists(backupFile()));
        // The store is closed at this point, so the next read finds a backup but no main file.
        // That counts as a wish to start over, not as damage, and gives no notice.
        QVERIFY(QFile::remove(KeyValueStore::filePath()));
        QCOMPARE(readBack(QStringLiteral("kvio_settings_v1")), std::nullopt);
        QVERIFY(!StorageNotices::instance().takeSettingsNotice());

        // A first start (no file, no backup) says nothing.
        await(KeyValueStore::closeProcessStore());
        // Deletes the backup together with the folder, which leaves the state of a first start.
        QDir(QFileInfo(KeyValueStore::filePath()).absolutePath()).removeRecursively();
        QCOMPARE(readBack(QStringLiteral("kvio_settings_v1")), std::nullopt);
        QVERIFY(!StorageNotices::instance().takeSettingsNotice());
    }

    // A save that fails on a full disk takes its value back: within the run it
    // reads as the old one, and a later good save does not write it after all.
    void failedWriteReadsBackAsTheOldValue() {
        KeyValueStore store;
        await(store.writeStoredString(QStringLiteral("playback_progress"), QStringLiteral("old")));
        await(store.writeStoredString(QStringLiteral("gone_later"), QStringLiteral("kept")));
        const QString dir = QFileInfo(KeyValueStore::filePath()).absolutePath();
        // Tells whether the folder could be covered by an unwritable mount. The flag is needed
        // again below to undo the right one of the two setups.
        const bool mounted = mountUnwritable(dir, false);
        if (!mounted) {
            // Where nothing can be mounted: a folder in place of the part file
            // makes the save fail as a full disk does, before the rename.
            QDir().mkpath(KeyValueStore::filePath() + QStringLiteral(".part/x"));
        }
        const QString failure = failureOf(store.writeStoredString(QStringLiteral("playback_progress"), QStringLiteral("new")));
        QVERIFY2(!failure.isEmpty(), "the save should fail");
        // A removal is a save too, so when it fails the key has to come back.
        QVERIFY(!failureOf(store.removeStoredValue(QStringLiteral("gone_later"))).isEmpty());
        // Read while saving is still impossible and without closing the store, so this checks the
        // value held in memory.
        QCOMPARE(readBack(QStringLiteral("playback_progress")), std::optional<QString>("old"));
        QCOMPARE(readBack(QStringLiteral("gone_later")), std::optional<QString>("kept"));
        if (mounted) {
            // The mount must go before the next save, which has to reach the real folder, and
            // before init() deletes that folder for the next test.
            QCOMPARE(::umount(QFile::encodeName(dir).constData()), 0);
        } else {
            QDir(KeyValueStore::filePath() + QStringLiteral(".part")).removeRecursively();
        }

        // Saving an unrelated key writes the other values along with it. If the failed value "new"
        // or the failed removal were still in memory, it would reach the file here.
        await(store.writeStoredString(QStringLiteral("other"), QStringLiteral("1")));
        await(KeyValueStore::closeProcessStore());
        QCOMPARE(fileContent().value(QStringLiteral("playback_progress")).toString(), QStringLiteral("old"));
        QCOMPARE(fileContent().value(QStringLiteral("gone_later")).toString(), QStringLiteral("kept"));
        // The store was closed above, so this read loads the file again and confirms the old value
        // after a restart.
        QCOMPARE(readBack(QStringLiteral("playback_progress")), std::optional<QString>("old"));
    }

    void failedWriteReachesTheCaller() {
        const QString dir = QFileInfo(KeyValueStore::filePath()).absolutePath();
        QDir().mkpath(dir);
        // A folder in place of the file makes the rename fail.
        QDir().mkpath(KeyValueStore::filePath());
        KeyValueStore store;
        // The failure must reach whoever awaits the write, otherwise the caller would take the
        // value as saved. failureOf() returns its text, which is empty on success.
        const QString failure = failureOf(store.writeStoredString(QStringLiteral("k"), QStringLiteral("v")));
        QVERIFY2(!failure.isEmpty(), "the write should fail");
        QDir(KeyValueStore::filePath()).removeRecursively();
    }
};

KVIO_TEST_MAIN(KeyValueStoreTest)
#include "test_key_value_store.moc"
