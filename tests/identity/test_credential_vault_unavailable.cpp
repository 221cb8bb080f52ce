/*
 * Checks that a vault without a reachable Secret Service fails softly: a write answers false and a
 * read answers none. The bus address goes into the environment in initTestCase, before the test
 * creates the credential API that would use it.
 */
#include "identity/identity_vault.h"
#include "support/test_env.h"

#include <QDir>
#include <QTest>

using namespace kvio;
using namespace kvio::test;

// A session bus address where nothing listens: no Secret Service answers.
class TestCredentialVaultUnavailable : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QDir(freshFolder("no-bus")).filePath("bus").toUtf8());
    }

    void readsGiveNothingAndWritesFail() {
        auto api = makeSecretServiceCredentialApi();
        IdentityVault vault(*api, [] { return QStringLiteral("/x/Kestrivio"); });
        QVERIFY(!await(vault.write(QStringLiteral("AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcd"))));
        QCOMPARE(await(vault.read()), std::nullopt);
    }
};

KVIO_TEST_MAIN(TestCredentialVaultUnavailable)
#include "test_credential_vault_unavailable.moc"
