/*
 * Exercises SecureStore over a SecureVault that keeps its key in the keyring, with the secret-tool
 * program as a witness from outside the program's own code. Each test writes a token through one
 * vault, lets that vault go out of scope, then opens a second one on the same folder to stand for
 * a restart. Between the two, the first test looks the key up and the second deletes it.
 */
#include "core/secure_store.h"
#include "core/secure_vault.h"
#include "support/test_env.h"

#include <QFile>
#include <QProcess>

using namespace kvio;
using namespace kvio::test;

// Runs inside its own D-Bus session with a real, unlocked keyring daemon
// (tests/support/with-keyring.sh).
class SecureStoreKeyringTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").isEmpty(), "needs the keyring session wrapper");
    }

    void keyLivesInTheKeyringAndSecretsSurviveARestart() {
        const QString dir = freshFolder(QStringLiteral("keyring-vault"));
        {
            SecureVault vault(dir, true);
            SecureStore store(vault);
            await(store.secureWrite(QStringLiteral("token"), QStringLiteral("abc123")));
            QCOMPARE(vault.recordedKeyHome(), QStringLiteral("keyring"));
            // The recorded home alone would not prove where the key went, so the key file must be
            // missing as well.
            QVERIFY(!QFile::exists(vault.keyFilePath()));
        }
        // The key is in the keyring, looked up by the vault's path.
        QProcess lookup;
        lookup.start(QStringLiteral("secret-tool"),
                     {QStringLiteral("lookup"), QStringLiteral("vault"), dir + QStringLiteral("/secure_store.kvs")});
        // This is also false when secret-tool could not be started, so a machine without it fails
        // here rather than at the size check.
        QVERIFY(lookup.waitForFinished(10000));
        QCOMPARE(lookup.readAllStandardOutput().size(), 43);
        // Its label names the program, so a keyring prompt says who asks.
        QProcess search;
        // Both streams are read as one, so the label is found whichever of them secret-tool prints
        // it on.
        search.setProcessChannelMode(QProcess::MergedChannels);
        search.start(QStringLiteral("secret-tool"), {QStringLiteral("search"), QStringLiteral("vault"),
                                                     dir + QStringLiteral("/secure_store.kvs")});
        QVERIFY(search.waitForFinished(10000));
        QVERIFY2(search.readAllStandardOutput().contains("label = Kestrivio\n"), "label");

        SecureVault again(dir, true);
        QCOMPARE(await(SecureStore(again).secureRead(QStringLiteral("token"))),
                 std::optional<QString>(QStringLiteral("abc123")));
    }

    void keyringWithoutTheKeyFailsAndKeepsTheSecrets() {
        const QString dir = freshFolder(QStringLiteral("keyring-cleared"));
        {
            SecureVault vault(dir, true);
            await(SecureStore(vault).secureWrite(QStringLiteral("token"), QStringLiteral("abc123")));
        }
        QProcess clear;
        clear.start(QStringLiteral("secret-tool"),
                    {QStringLiteral("clear"), QStringLiteral("vault"), dir + QStringLiteral("/secure_store.kvs")});
        QVERIFY(clear.waitForFinished(10000));

        SecureVault vault(dir, true);
        SecureStore store(vault);
        QVERIFY(failureOf(store.secureRead(QStringLiteral("token"))).contains(QStringLiteral("no key")));
        // A write that went ahead under a new key would leave the earlier secrets unreadable, so
        // it has to fail too, with the file and the recorded home left as they were.
        QVERIFY(!failureOf(store.secureWrite(QStringLiteral("token"), QStringLiteral("other"))).isEmpty());
        QVERIFY(QFile::exists(dir + QStringLiteral("/secure_store.kvs")));
        QCOMPARE(vault.recordedKeyHome(), QStringLiteral("keyring"));
    }
};

KVIO_TEST_MAIN(SecureStoreKeyringTest)
#include "test_secure_store_keyring.moc"
