/*
 * Takes DeviceCredentials through registration, rejection, sign-out and profile updates against a
 * fake device service. Results are checked in the secure store, in the pair the API client holds
 * and in the calls the service received. Each test starts with a new world, whose first registered
 * device is dev-1, and an empty installation on top of it. An answer queued for a path replaces
 * the service's own reply to the next call there, so a fault hits one call and the following one
 * succeeds. A second installation on the same storage plays a restart.
 */
#include "core/crypto.h"
#include "core/redactor.h"
#include "net/http_overrides.h"
#include "support/fake_clock.h"
#include "support/test_env.h"
#include "support/test_installation.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace kvio;
using namespace kvio::test;

namespace keys = identity_keys;

namespace {
const QByteArray kRegister = "/api/v1/devices/register";
const QByteArray kLogout = "/api/v1/auth/logout";
const QByteArray kMe = "/api/v1/me";

std::optional<QString> opt(const char* text) {
    // A null pointer gives nullopt, which stays distinct from an empty text in the comparisons.
    return text ? std::optional<QString>(QString::fromUtf8(text)) : std::nullopt;
}
} // namespace

class TestDeviceCredentials : public QObject {
    Q_OBJECT

    std::unique_ptr<DeviceServiceWorld> m_world;
    std::unique_ptr<TestInstallation> m_install;

    TestInstallation& install() { return *m_install; }
    DeviceCredentials& credentials() { return *m_install->credentials; }
    // Counts requests received, refused ones included: a 500 followed by a success makes 2.
    int registrations() const { return static_cast<int>(m_world->registry.callsTo("POST", kRegister).size()); }

private slots:
    void init() {
        m_world = std::make_unique<DeviceServiceWorld>();
        m_install = std::make_unique<TestInstallation>(m_world->service, m_world->vault);
    }
    void cleanup() {
        // The installation was built on the world's service and vault, so it is destroyed before
        // them.
        m_install.reset();
        m_world.reset();
    }

    void concurrentCallersShareOneRegistrationAndTokensSignWithIt() {
        auto first = startTask(credentials().ensureDeviceRegistered());
        // Started before the first call has been waited for, so the two overlap. One POST and one
        // identity change between them show that the second call joined the registration already
        // under way.
        auto second = startTask(credentials().ensureDeviceRegistered());
        QTRY_VERIFY(first->done && second->done);
        QCOMPARE(first->error, QString());
        QCOMPARE(second->error, QString());
        QCOMPARE(registrations(), 1);
        QCOMPARE(install().identityChanges, 1);

        const ReceivedRequest request = m_world->registry.callsTo("POST", kRegister).first();
        // Registration is what creates the credentials, so there is no token yet that this request
        // could carry.
        QVERIFY(!request.headers.contains("Authorization"));
        QVERIFY(!request.headers.contains("Idempotency-Key"));
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        QCOMPARE(body.value("platform").toString(), QStringLiteral("linux"));
        QCOMPARE(body.value("os_name").toString(), QStringLiteral("Linux"));
        QVERIFY(!body.contains("os_api_level"));

        QCOMPARE(install().stored(keys::kDeviceId), opt("dev-1"));
        QCOMPARE(install().stored(keys::kDeviceSecret), opt("secret-1-of-device"));
        // This mark is set by a new registration and not when a stored identity is loaded; a
        // completed reclaim run takes it away again.
        QCOMPARE(install().stored(keys::kFreshIdentity), opt("1"));
        QCOMPARE(install().stored(keys::kVirtualMac), opt("02:00:00:00:00:01"));
        QCOMPARE(install().stored(keys::kDeviceKey), opt("KEY-0001"));
        QCOMPARE(install().client->credentials(),
                 std::optional(DeviceSecretPair{QStringLiteral("dev-1"), QStringLiteral("secret-1-of-device")}));

        // An authenticated call: the token request is signed with the new identity.
        const auto identity = await(credentials().fetchDeviceProfile());
        QCOMPARE(m_world->service.badSignatures(), 0);
        // Needed beside the signature count, which would also be zero if no token request had been
        // sent at all.
        QVERIFY(m_world->service.tokenRequests() >= 1);
        QCOMPARE(identity, std::optional(DeviceIdentity{opt("02:00:00:00:00:01"), opt("KEY-0001")}));
    }

    void registrationAnswerFaults_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure");
        // The body is complete and would do for a 201, so the status alone decides here. A wrong
        // status gives SessionError with that status, while a 201 with an unusable body gives
        // IdentityFormatError.
        QTest::newRow("200 is not 201") << 200 << QByteArray("{\"device\":{\"id\":\"x\"},\"device_secret\":\"s\"}")
                                        << QStringLiteral("SessionError(registration_failed, 200)");
        QTest::newRow("refused") << 503 << QByteArray("{\"error\":\"busy\"}")
                                 << QStringLiteral("SessionError(registration_failed, 503)");
        QTest::newRow("no secret") << 201 << QByteArray("{\"device\":{\"id\":\"x\"}}")
                                   << QStringLiteral("IdentityFormatError");
        QTest::newRow("numeric id") << 201 << QByteArray("{\"device\":{\"id\":7},\"device_secret\":\"s\"}")
                                    << QStringLiteral("IdentityFormatError");
        QTest::newRow("device not an object")
            << 201 << QByteArray("{\"device\":\"x\",\"device_secret\":\"s\"}") << QStringLiteral("IdentityFormatError");
    }
    void registrationAnswerFaults() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        m_world->registry.queue("POST", kRegister, status, body);
        const QString got = failureOf(credentials().ensureDeviceRegistered());
        // Compared by its beginning, which leaves room for details after the error's name.
        QVERIFY2(got.startsWith(failure), qPrintable(got));
        QVERIFY(!install().client->credentials());
        // A failed registration must leave no part behind. In the "no secret" row, for example,
        // the id was readable but must not be stored without the secret that belongs to it.
        QVERIFY(install().storage->values.isEmpty());
        QCOMPARE(install().identityChanges, 0);
    }

    void issuedSecretsAreMaskedInLogs() {
        // The list of known secrets outlives a single test. Entries left by earlier tests would
        // mask the line below even if this registration had added nothing, so it is emptied before
        // each of the two checks.
        clearRedactionSecrets();
        // Makes the registration answer carry an access token as well. The client takes it over,
        // so there are two values that must be masked.
        m_world->registry.issueAccessToken = true;
        await(credentials().ensureDeviceRegistered());
        QCOMPARE(install().client->accessToken(), opt("reg-token-1"));
        const QString line = redactSecrets(QStringLiteral("secret=secret-1-of-device token reg-token-1"));
        QVERIFY2(!line.contains("secret-1-of-device") && !line.contains("reg-token-1"), qPrintable(line));
        // Read back from the store by a later start, the secret is masked too.
        clearRedactionSecrets();
        // Shares the first installation's storage, so the secret reaches the redactor by being
        // loaded and not by being issued.
        TestInstallation restarted(m_world->service, m_world->vault, install().storage);
        await(restarted.credentials->ensureDeviceRegistered());
        QVERIFY(!redactSecrets(QStringLiteral("k secret-1-of-device")).contains("secret-1-of-device"));
    }

    void failedRegistrationIsRetriedByTheNextCall() {
        m_world->registry.queue("POST", kRegister, 500, "{}");
        QCOMPARE(failureOf(credentials().ensureDeviceRegistered()),
                 QStringLiteral("SessionError(registration_failed, 500)"));
        // The failure must not be remembered: if the finished registration were still shared with
        // later callers, this call would get the same error without sending anything.
        await(credentials().ensureDeviceRegistered());
        QCOMPARE(registrations(), 2);
        // Still dev-1, because the queued 500 created no device at the service.
        QCOMPARE(install().stored(keys::kDeviceId), opt("dev-1"));
    }

    void unreachableServiceFailsWithStatusZero() {
        // Built by hand because the shared installation talks to a service that answers. The
        // client and the storage are declared before the credentials that use them, so they are
        // destroyed after them.
        ServiceApiClient client({FakeService::deadOrigin()}, createHttpClient(FakeService::trust()));
        MemorySecureStorage storage;
        DeviceCredentials credentials(&client, buildDeviceFacts(), SecureStore(storage));
        // With no HTTP answer there is no status to report, and 0 takes its place.
        QCOMPARE(failureOf(credentials.ensureDeviceRegistered()),
                 QStringLiteral("SessionError(registration_failed, 0)"));
        QVERIFY(storage.values.isEmpty());
    }

    void storedIdentityIsHandedToTheClientWithoutRegistering() {
        install().storage->values = {{keys::kDeviceId, "dev-9"},
                                     {keys::kDeviceSecret, "secret-9"},
                                     {keys::kVirtualMac, "02:00:00:00:00:09"},
                                     {keys::kDeviceKey, "KEY-9"}};
        // Makes the pair known to the service too, so that it would accept a token request signed
        // with it.
        m_world->service.addDevice("dev-9", "secret-9");
        await(credentials().ensureDeviceRegistered());
        QCOMPARE(registrations(), 0);
        QCOMPARE(install().client->credentials(), std::optional(DeviceSecretPair{"dev-9", "secret-9"}));
        // Handing a stored identity to the client counts as one identity change, although nothing
        // was registered.
        QCOMPARE(install().identityChanges, 1);
        QCOMPARE(await(credentials().readDeviceIdentity()),
                 std::optional(DeviceIdentity{opt("02:00:00:00:00:09"), opt("KEY-9")}));
        QVERIFY(!install().stored(keys::kFreshIdentity));
    }

    void deviceIdWithoutSecretRegistersAnew() {
        // An id cannot sign anything without its secret, so this counts as having no identity, and
        // the new registration overwrites the id.
        install().storage->values = {{keys::kDeviceId, "dev-old"}};
        await(credentials().ensureDeviceRegistered());
        QCOMPARE(registrations(), 1);
        QCOMPARE(install().stored(keys::kDeviceId), opt("dev-1"));
    }

    void unreadableStoreNeverRegisters() {
        install().storage->values = {{keys::kDeviceId, "dev-9"}, {keys::kDeviceSecret, "secret-9"}};
        // A failed read is not the same as an empty store. Registering at this point would
        // overwrite dev-9, which is still there and merely cannot be read for the moment.
        install().storage->failReads = true;
        QCOMPARE(failureOf(credentials().ensureDeviceRegistered()),
                 QStringLiteral("SessionError(identity_unreadable, 0)"));
        QCOMPARE(registrations(), 0);
        QVERIFY(!install().client->credentials());
        // Once reads work again, the same call finds dev-9 and hands it over, still without a
        // registration.
        install().storage->failReads = false;
        await(credentials().ensureDeviceRegistered());
        QCOMPARE(registrations(), 0);
        QCOMPARE(install().client->credentials()->deviceId, QStringLiteral("dev-9"));
    }

    void registrationWaitsForAForgettingInFlight() {
        await(credentials().ensureDeviceRegistered());
        // The unset state holds back deletions in the storage until setValue, which stops the
        // forgetting halfway.
        install().storage->removeGate = makeAsyncState<void>();
        auto forgetting = startTask(credentials().forgetDeviceIdentity(QStringLiteral("device_revoked")));
        // Taken from the client at once, before any deletion ran.
        QVERIFY(!install().client->credentials());
        auto registering = startTask(credentials().ensureDeviceRegistered());
        // Gives the second registration every chance to go out. The count stays at the 1 from the
        // first line, because a registration that overtook the deletions would have its new values
        // wiped by them.
        flushEvents();
        QCOMPARE(registrations(), 1);
        QVERIFY(!registering->done);

        install().storage->removeGate->setValue();
        QTRY_VERIFY(registering->done);
        // Checked without waiting: the registration could not finish before the forgetting did, so
        // by now it has to be done.
        QVERIFY(forgetting->done);
        QCOMPARE(registering->error, QString());
        QCOMPARE(registrations(), 2);
        QCOMPARE(install().stored(keys::kDeviceId), opt("dev-2"));
        // The new registration's writes came after the reason and removed it.
        QVERIFY(!install().stored(keys::kDeviceRejected));
    }

    void rejectionForgetsTheIdentityAndTheNextCallRegistersAgain_data() {
        QTest::addColumn<QString>("reason");
        QTest::newRow("revoked") << QStringLiteral("device_revoked");
        QTest::newRow("unknown") << QStringLiteral("unknown_device");
    }
    void rejectionForgetsTheIdentityAndTheNextCallRegistersAgain() {
        QFETCH(QString, reason);
        await(credentials().ensureDeviceRegistered());
        // Planted by hand so that the loop below also covers the removal of a reclaim secret.
        install().storage->values.insert(keys::kReclaimSecret, "reclaim");
        m_world->service.rejectDevice("dev-1", reason);
        // The rejection comes to light in an ordinary authenticated call. With the quiet argument
        // set, the call answers none instead of the stored identity.
        QCOMPARE(await(credentials().fetchDeviceProfile(true)), std::nullopt);
        QVERIFY(!install().client->credentials());
        // Polled, because the store may still be being cleaned when the call returns. The other
        // keys are then checked without waiting, so the reason has to be written after they are
        // deleted.
        QTRY_COMPARE(install().stored(keys::kDeviceRejected), std::optional(reason));
        for (const QString& key :
             {keys::kDeviceId, keys::kDeviceSecret, keys::kVirtualMac, keys::kDeviceKey, keys::kReclaimSecret}) {
            QVERIFY2(!install().stored(key), qPrintable(key));
        }
        QCOMPARE(await(credentials().readRejectionReason()), std::optional(reason));
        // Read twice: the reason held in memory must survive being answered.
        QCOMPARE(await(credentials().readRejectionReason()), std::optional(reason));
        QCOMPARE(await(credentials().readDeviceIdentity()), std::nullopt);

        // A new registration clears the reason in the store and in memory; if either were left,
        // the next read would still report the device as rejected.
        await(credentials().ensureDeviceRegistered());
        QCOMPARE(install().stored(keys::kDeviceId), opt("dev-2"));
        QVERIFY(!install().stored(keys::kDeviceRejected));
        QCOMPARE(await(credentials().readRejectionReason()), std::nullopt);
    }

    void signOutTellsTheServiceAndDropsTheIdentity() {
        await(credentials().ensureDeviceRegistered());
        await(credentials().fetchDeviceProfile());
        await(credentials().signOutDevice());
        QCOMPARE(m_world->registry.signedOut, QStringList{"dev-1"});
        QVERIFY(!install().client->credentials());
        QVERIFY(!install().stored(keys::kDeviceId));
        // A sign-out leaves its reason under the same key as a rejection by the service, so
        // readRejectionReason covers both.
        QCOMPARE(install().stored(keys::kDeviceRejected), opt("signed_out"));
        // The service answered, so there is nothing to deliver later.
        QVERIFY(!await(credentials().hasPendingLogout()));
        // The manager's wipe ran as the sign-out hook.
        QCOMPARE(install().stored(reclaim_keys::kSignedOut), opt("1"));
    }

    void signOutWithoutAnAnswerIsKeptAndDeliveredLater() {
        await(credentials().ensureDeviceRegistered());
        // A body that is not JSON: no usable answer.
        m_world->registry.queue("POST", kLogout, 200, "<html>", HttpHeaders{{"Content-Type", "text/html"}});
        // The sign-out goes through locally even though the service gave no usable answer. The old
        // pair moves to the pending list, because the later delivery needs its secret after the
        // identity itself is gone.
        await(credentials().signOutDevice());
        QVERIFY(m_world->registry.signedOut.isEmpty());
        QVERIFY(!install().stored(keys::kDeviceId));
        QCOMPARE(install().stored(keys::kDeviceRejected), opt("signed_out"));
        QCOMPARE(await(credentials().readPendingLogouts()),
                 (QList<DeviceSecretPair>{{QStringLiteral("dev-1"), QStringLiteral("secret-1-of-device")}}));

        // The next start registers a new identity and sends the old sign-out on its own; here it
        // again gets no usable answer, so it stays.
        m_world->registry.queue("POST", kLogout, 200, "<html>", HttpHeaders{{"Content-Type", "text/html"}});
        // Registering sets off the delivery, which is why the unusable answer was queued
        // beforehand. The second logout call is polled for, since awaiting the registration does
        // not mean that the delivery has ended.
        await(credentials().ensureDeviceRegistered());
        QTRY_COMPARE(m_world->registry.callsTo("POST", kLogout).size(), 2);
        QVERIFY(await(credentials().hasPendingLogout()));
        // Makes the client hold a token for dev-2, so that the comparison at the end is not
        // between two absent tokens.
        await(credentials().fetchDeviceProfile());
        const auto current = install().client->credentials();
        const auto token = install().client->accessToken();
        QCOMPARE(current->deviceId, QStringLiteral("dev-2"));

        await(credentials().deliverPendingLogouts());
        QCOMPARE(m_world->registry.signedOut, QStringList{"dev-1"});
        QVERIFY(!await(credentials().hasPendingLogout()));
        // Delivering the last entry removes the key altogether and leaves no empty list behind.
        QVERIFY(!install().stored(keys::kPendingLogout));
        // Sent with the stored pair alone: the current identity's credentials and token stay.
        QCOMPARE(install().client->credentials(), current);
        QCOMPARE(install().client->accessToken(), token);
    }

    void pendingSignOutOfAnUnknownDeviceIsDropped() {
        // The service has never heard of dev-gone. Its refusal is a final answer, unlike the HTML
        // page above, so the entry is dropped instead of being kept for another try.
        install().storage->values.insert(keys::kPendingLogout, "[{\"id\":\"dev-gone\",\"secret\":\"s\"}]");
        await(credentials().deliverPendingLogouts());
        QVERIFY(!await(credentials().hasPendingLogout()));
        QVERIFY(m_world->registry.signedOut.isEmpty());
    }

    void pendingLogoutEntries_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("ids");
        // Entries are judged one at a time: the numeric id and the bare string are skipped, and
        // "a" survives next to them.
        QTest::newRow("mixed") << QStringLiteral(
                                      "[{\"id\":\"a\",\"secret\":\"s\"},{\"id\":5,\"secret\":\"x\"},\"bare\"]")
                               << QStringList{"a"};
        QTest::newRow("order kept") << QStringLiteral(
                                           "[{\"id\":\"b\",\"secret\":\"1\"},{\"id\":\"a\",\"secret\":\"2\"}]")
                                    << QStringList{"b", "a"};
        QTest::newRow("not json") << QStringLiteral("[{") << QStringList{};
        // A lone object is not taken for a list of one, even though its fields would be valid
        // inside a list.
        QTest::newRow("object") << QStringLiteral("{\"id\":\"a\",\"secret\":\"s\"}") << QStringList{};
    }
    void pendingLogoutEntries() {
        QFETCH(QString, stored);
        QFETCH(QStringList, ids);
        install().storage->values.insert(keys::kPendingLogout, stored);
        QStringList got;
        for (const auto& pair : await(credentials().readPendingLogouts())) {
            got.append(pair.deviceId);
        }
        QCOMPARE(got, ids);
    }

    void deviceProfileAnswers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("quiet");
        QTest::addColumn<QString>("expected"); // MAC answered, "none", or "error"
        const QByteArray fresh = "{\"device\":{\"virtual_mac\":\"02:aa\",\"device_key\":\"KEY-N\"}}";
        QTest::newRow("new values") << 200 << fresh << false << QStringLiteral("02:aa");
        QTest::newRow("503 quiet") << 503 << QByteArray("{}") << true << QStringLiteral("none");
        // With the same 503, a quiet call answers none while a loud one falls back on the stored
        // identity, here the MAC from the registration.
        QTest::newRow("503 loud") << 503 << QByteArray("{}") << false << QStringLiteral("02:00:00:00:00:01");
        QTest::newRow("mac not text, quiet")
            << 200 << QByteArray("{\"device\":{\"virtual_mac\":5,\"device_key\":\"K\"}}") << true
            << QStringLiteral("none");
        QTest::newRow("mac not text, loud")
            << 200 << QByteArray("{\"device\":{\"virtual_mac\":5,\"device_key\":\"K\"}}") << false
            << QStringLiteral("02:00:00:00:00:01");
        // An answer of the wrong overall shape is an error, whereas a single field of the wrong
        // type, as in the two rows above, is handled like a failed call.
        QTest::newRow("device not an object")
            << 200 << QByteArray("{\"device\":[]}") << false << QStringLiteral("error");
    }
    void deviceProfileAnswers() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, quiet);
        QFETCH(QString, expected);
        await(credentials().ensureDeviceRegistered());
        m_world->registry.queue("GET", kMe, status, body);
        if (expected == QLatin1String("error")) {
            QVERIFY(failureOf(credentials().fetchDeviceProfile(quiet)).startsWith("IdentityFormatError"));
        } else {
            const auto identity = await(credentials().fetchDeviceProfile(quiet));
            // The "?" keeps an identity without a MAC apart from having no identity at all.
            QCOMPARE(identity ? identity->virtualMac.value_or("?") : QStringLiteral("none"), expected);
        }
        // Only the first row may change the store. In the others the registered values must still
        // be there, including the device_key "K" rows, where a usable key came with an unusable
        // MAC.
        const bool changed = expected == QLatin1String("02:aa");
        QCOMPARE(install().stored(keys::kVirtualMac), opt(changed ? "02:aa" : "02:00:00:00:00:01"));
        QCOMPARE(install().stored(keys::kDeviceKey), opt(changed ? "KEY-N" : "KEY-0001"));
    }

    void recoveredDeviceRecordReplacesThePublicIdentity() {
        await(credentials().ensureDeviceRegistered());
        const int before = install().identityChanges;
        const auto identity =
            await(credentials().applyRecoveredDevice(OrderedJson{{"virtual_mac", "02:bb"}, {"device_key", 12}}));
        QCOMPARE(identity, std::optional(DeviceIdentity{opt("02:bb"), opt("KEY-0001")}));
        QCOMPARE(install().identityChanges, before + 1);
    }

    void deviceFactsKeepTheirKeyOrder() {
        DeviceFacts facts = buildDeviceFacts();
        // Fixed values take the place of the running system's, so the expected text is the same on
        // any machine.
        facts.osFactsSource = [] {
            OsFacts os;
            os.osVersion = QStringLiteral("6.1.0");
            os.processor = QStringLiteral("arm64");
            os.cpuAbis = {os.processor};
            return os;
        };
        // Compared as text because comparing parsed objects would not notice a change in key
        // order.
        QCOMPARE(QString::fromStdString(deviceFactsJson(facts).dump()),
                 QStringLiteral("{\"platform\":\"linux\",\"form_factor\":\"desktop\",\"app_version\":\"1.5.14\","
                                "\"app_build\":20,\"install_channel\":\"sideload\",\"device_class\":\"desktop\","
                                "\"os_name\":\"Linux\",\"os_version\":\"6.1.0\",\"cpu_abis\":[\"arm64\"]}"));
        facts.appVersion.reset();
        // Absent facts drop their keys and are not sent as null: app_version, os_version and
        // cpu_abis disappear, while os_name stays because it does not come from this source.
        facts.osFactsSource = [] { return OsFacts{}; };
        QCOMPARE(
            QString::fromStdString(deviceFactsJson(facts).dump()),
            QStringLiteral("{\"platform\":\"linux\",\"form_factor\":\"desktop\",\"app_build\":20,"
                           "\"install_channel\":\"sideload\",\"device_class\":\"desktop\",\"os_name\":\"Linux\"}"));
        const OsFacts running = osFactsInstance();
        // The real source depends on the machine, so the processor is compared with the build's
        // own and the version is merely required to exist.
        QCOMPARE(running.cpuAbis, QStringList{buildProcessor()});
        QVERIFY(running.osVersion.has_value());
    }

    void kernelVersions_data() {
        QTest::addColumn<QString>("release");
        QTest::addColumn<QString>("version");
        QTest::newRow("debian") << QStringLiteral("6.1.0-18-amd64") << QStringLiteral("6.1.0");
        QTest::newRow("four parts") << QStringLiteral("5.15.153.1-microsoft-standard-WSL2")
                                    << QStringLiteral("5.15.153");
        QTest::newRow("plain") << QStringLiteral("6.8.12") << QStringLiteral("6.8.12");
        // Two numbers are not enough: 6.8 is not padded to 6.8.0 but gives no version.
        QTest::newRow("no patch") << QStringLiteral("6.8-rc1") << QString();
        QTest::newRow("text") << QStringLiteral("unknown") << QString();
    }
    void kernelVersions() {
        QFETCH(QString, release);
        QFETCH(QString, version);
        QCOMPARE(kernelVersion(release).value_or(QString()), version);
    }
};

KVIO_TEST_MAIN(TestDeviceCredentials)
#include "test_device_credentials.moc"
