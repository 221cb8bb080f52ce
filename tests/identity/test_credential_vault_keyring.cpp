/*
 * Exercises IdentityVault against a live Secret Service and looks at the results from two sides:
 * through the vault itself and through the secret-tool program run as a separate process. The
 * helpers at the top use that program to look up, plant and count entries by their target
 * attribute. initTestCase has to succeed first, because it creates the credential API that vaultIn
 * dereferences. Entries stay in the keyring after a test ends, so the tests that store something
 * use folder names that do not overlap.
 */
#include "identity/identity_vault.h"
#include "support/test_env.h"

#include <QProcess>
#include <QTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// secret-tool talks to the same Secret Service as the vault, as another program would.
QByteArray secretTool(const QStringList& arguments, const QByteArray& input = {}) {
    // The write channel is closed because a store reads its secret from standard input until the
    // end of it. Both waits are bounded at 10 seconds, and a program that is missing or fails
    // shows up as empty output, not as an error, so callers notice it through what they compare.
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), arguments);
    tool.waitForStarted(10000);
    tool.write(input);
    tool.closeWriteChannel();
    tool.waitForFinished(10000);
    return tool.readAllStandardOutput();
}

QByteArray lookup(const QString& target) {
    return secretTool({QStringLiteral("lookup"), QStringLiteral("target"), target});
}

void storeRaw(const QString& target, const QByteArray& bytes) {
    secretTool({QStringLiteral("store"), QStringLiteral("--label=other"), QStringLiteral("target"), target}, bytes);
}

int entriesUnder(const QString& target) {
    // Counts lines that begin with "secret = ". The pattern with the newline misses such a line at
    // the very start of the output, so that case adds one: a listing that opens with it and has
    // another further down gives 1 + 1 = 2.
    const QByteArray listing =
        secretTool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("target"), target});
    return static_cast<int>(listing.count("\nsecret = ") + (listing.startsWith("secret = ") ? 1 : 0));
}

} // namespace

// Runs inside its own D-Bus session with a real, unlocked keyring daemon
// (tests/support/with-keyring.sh).
class TestCredentialVaultKeyring : public QObject {
    Q_OBJECT

    std::unique_ptr<CredentialStoreApi> m_api;

    IdentityVault vaultIn(const QString& folderPath) {
        // The lambda captures folderPath by value, since the vault can ask for it after this
        // function has returned.
        return IdentityVault(*m_api, [folderPath] { return folderPath; });
    }

private slots:
    void initTestCase() {
        // A failure here makes QTest skip the test functions, so none of them runs against a
        // missing bus.
        QVERIFY2(!qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").isEmpty(), "needs the keyring session wrapper");
        m_api = makeSecretServiceCredentialApi();
    }

    void textIsKeptUnderTheTargetNameAndReadBack() {
        IdentityVault vault = vaultIn(QStringLiteral("/home/u/.local/share/Kestrivio-a"));
        QCOMPARE(vault.targetName(), std::optional<QString>("Kestrivio/Kestrivio-a/reclaim-v1"));
        const QString secret = QStringLiteral("AbJmFwBvClZgAxVsVjSsTbJlAq6005910254-_oldo");
        QVERIFY(await(vault.write(secret)));
        QCOMPARE(await(vault.read()), std::optional(secret));
        // The exact comparison through another program shows that the text is stored as plain
        // UTF-8 under the target attribute, with nothing wrapped around or added to it.
        QCOMPARE(lookup(QStringLiteral("Kestrivio/Kestrivio-a/reclaim-v1")), secret.toUtf8());

        // Overwritten in place: one entry with the last text.
        QVERIFY(await(vault.write(QStringLiteral("signed-out-v1"))));
        // The repeat covers writing a text that is already there; a store that added entries would
        // make the count below exceed 1.
        QVERIFY(await(vault.write(QStringLiteral("signed-out-v1"))));
        QCOMPARE(await(vault.read()), std::optional<QString>("signed-out-v1"));
        QCOMPARE(entriesUnder(QStringLiteral("Kestrivio/Kestrivio-a/reclaim-v1")), 1);
    }

    void anEntryOutlivesTheObjectsThatWroteIt() {
        {
            auto api = makeSecretServiceCredentialApi();
            IdentityVault vault(*api, [] { return QStringLiteral("/data/Kestrivio-b/"); });
            QVERIFY(await(vault.write(QStringLiteral("ünïcode text"))));
        }
        QCOMPARE(await(vaultIn(QStringLiteral("\\Users\\u\\Kestrivio-b")).read()),
                 std::optional<QString>("ünïcode text"));
    }

    void unusableBlobsWrittenByOthersReadAsNone_data() {
        QTest::addColumn<QByteArray>("blob");
        // Longer than the 512 characters that largestBlobIsRead shows to be the limit. The other
        // rows fail on encoding: 0xff cannot occur in UTF-8, and 0xc3 opens a two-byte sequence
        // whose second byte is absent.
        QTest::newRow("600 bytes") << QByteArray(600, 'a');
        QTest::newRow("not UTF-8") << QByteArray("\xff\xfe\x41", 3);
        QTest::newRow("cut UTF-8 sequence") << QByteArray("ab\xc3", 3);
    }
    void unusableBlobsWrittenByOthersReadAsNone() {
        QFETCH(QByteArray, blob);
        // The row's tag becomes part of the folder, as in Kestrivio-600-bytes, so no row reads an
        // entry planted by another.
        const QString folder = QStringLiteral("Kestrivio-%1").arg(QTest::currentDataTag()).replace(u' ', u'-');
        storeRaw(vaultTargetName(folder), blob);
        // Proves that the blob really arrived. Without this check a failed store would also read
        // as none and the test would pass for the wrong reason.
        QCOMPARE(lookup(vaultTargetName(folder)).size(), blob.size());
        QCOMPARE(await(vaultIn(QStringLiteral("/x/") + folder).read()), std::nullopt);
    }

    void largestBlobIsRead() {
        const QString text(512, u'z');
        IdentityVault vault = vaultIn(QStringLiteral("/x/Kestrivio-large"));
        QVERIFY(await(vault.write(text)));
        QCOMPARE(await(vault.read()), std::optional(text));
        // 513 characters and an empty text are both refused, and a refused write leaves the stored
        // 512 characters as they were.
        QVERIFY(!await(vault.write(text + u'z')));
        QVERIFY(!await(vault.write(QString())));
        QCOMPARE(await(vault.read()), std::optional(text));
    }

    void missingEntryOrFolderGivesNothing() {
        QCOMPARE(await(vaultIn(QStringLiteral("/x/Kestrivio-never-written")).read()), std::nullopt);
        // Every segment of this path is blank once trimmed, so there is no folder to name a target
        // after, and both reads and writes end without one.
        IdentityVault rootless = vaultIn(QStringLiteral(" / \\ "));
        QCOMPARE(rootless.targetName(), std::nullopt);
        QVERIFY(!await(rootless.write(QStringLiteral("text"))));
        QCOMPARE(await(rootless.read()), std::nullopt);
    }

    void folderNames_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("folder");
        QTest::newRow("unix") << QStringLiteral("/home/u/.local/share/Kestrivio") << QStringLiteral("Kestrivio");
        QTest::newRow("trailing separator") << QStringLiteral("/home/u/Kestrivio/") << QStringLiteral("Kestrivio");
        QTest::newRow("backslashes") << QStringLiteral("C:\\Users\\u\\AppData\\Kestri\\Player\\")
                                     << QStringLiteral("Player");
        QTest::newRow("blank segment") << QStringLiteral("/a/Kestrivio/  /") << QStringLiteral("Kestrivio");
        QTest::newRow("spaces trimmed") << QStringLiteral("/a/ My App ") << QStringLiteral("My App");
        QTest::newRow("nothing") << QStringLiteral("//") << QString();
    }
    void folderNames() {
        QFETCH(QString, path);
        QFETCH(QString, folder);
        // value_or folds "no folder" into an empty text, which is how the last row states its
        // expectation.
        QCOMPARE(appSupportFolderName(path).value_or(QString()), folder);
    }
};

KVIO_TEST_MAIN(TestCredentialVaultKeyring)
#include "test_credential_vault_keyring.moc"
