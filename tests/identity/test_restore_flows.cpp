/*
 * Runs the device identity manager's restore paths against a fake clock and a device service and
 * vault whose contents the tests can read directly. Each test gets a new clock, world and
 * installation; tests that need to steer the platform's answers swap in a scripted platform first,
 * queue its replies and then call the manager. Results are checked both in what the manager
 * returns and in what it leaves in storage, the registry, the vault and the recorded attempts.
 * Timed behaviour moves forward when a test advances the clock, after which pending coroutines are
 * given event loop turns to finish.
 */
#include "core/async_state.h"
#include "core/crypto.h"
#include "support/fake_clock.h"
#include "support/test_env.h"
#include "support/test_installation.h"

#include <QTest>

#include <deque>

using namespace kvio;
using namespace kvio::test;

namespace idkeys = identity_keys;
namespace keys = reclaim_keys;

namespace {

// A platform whose restore by code or line answers what the test queued.
class ScriptedPlatform final : public RecoveryPlatform {
public:
    bool signInRestoreAvailable() const override { return true; }
    // The payload is ignored, so tests prove which restores reach the platform through the
    // attempts count. Once the queue is empty the answer is notFound, which the manager takes as
    // final; a test that expects a longer wait must queue enough answers.
    QCoro::Task<RecoveryStatus> attemptRestore(RestorePayload) override {
        ++attempts;
        RecoveryStatus status;
        if (!answers.empty()) {
            status = answers.front();
            answers.pop_front();
        } else {
            status.state = RecoveryState::notFound;
        }
        co_return status;
    }
    // One flag drives both fields, so picture backup is either fully readable or not supported at
    // all.
    QCoro::Task<PictureVaultStatus> pictureStatus() override {
        co_return PictureVaultStatus{.supported = picture, .canRead = picture};
    }
    // Held open until the test answers through accessAnswer.
    QCoro::Task<bool> askPictureAccess(bool) override {
        // Each call opens a new state and awaits its own copy of the pointer, so the coroutine
        // does not depend on the member after it suspends. Until the first call accessAnswer is
        // null, which lets a test poll it to learn that the question has been asked.
        accessAnswer = makeAsyncState<bool>();
        const auto answer = accessAnswer;
        co_return co_await awaitState(answer);
    }
    // Counts calls so a test can show that no save was reached.
    QCoro::Task<QString> savePicture() override {
        ++saves;
        co_return QStringLiteral("saved");
    }
    std::deque<RecoveryStatus> answers;
    int attempts = 0;
    bool picture = false;
    AsyncStatePtr<bool> accessAnswer;
    int saves = 0;
};

// Takes the retry delay in seconds and stores milliseconds, so 60 becomes 60000. Without a delay,
// retryAfter keeps its default.
RecoveryStatus answer(RecoveryState state, std::optional<int> retrySeconds = std::nullopt) {
    RecoveryStatus status;
    status.state = state;
    if (retrySeconds) {
        status.retryAfter = Millis(*retrySeconds * 1000);
    }
    return status;
}

RestorePayload line(const QString& server, const QString& user, const QString& password) {
    return PlaylistRestorePayload{server, user, password};
}
RestorePayload code(const QString& text) {
    return CodeRestorePayload{text};
}

} // namespace

// QTest data columns and QFETCH store values by meta type, so the payload must be declared before
// the test class uses it in a column. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(RestorePayload)

class TestRestoreFlows : public QObject {
    Q_OBJECT

    std::unique_ptr<ScopedFakeClock> m_clock;
    // Holds the service and vault handed to the installation, so cleanup releases it after the
    // installation.
    std::unique_ptr<DeviceServiceWorld> m_world;
    // Null unless the test called useScriptedPlatform. Sharing it with the installation lets a
    // test use the platform after the installation is gone.
    std::shared_ptr<ScriptedPlatform> m_platform;
    std::unique_ptr<TestInstallation> m_install;

    // Looks up the current installation on each call. A reference kept from before
    // useScriptedPlatform or a reset would dangle.
    TestInstallation& install() { return *m_install; }
    DeviceIdentityManager& manager() { return *m_install->manager; }
    // Replaces the installation from init, ending the old one before the new one starts on the
    // same world. The new one begins with its own empty storage, so call this first: values stored
    // or references taken earlier are lost.
    void useScriptedPlatform() {
        m_install.reset();
        m_platform = std::make_shared<ScriptedPlatform>();
        m_install = std::make_unique<TestInstallation>(m_world->service, m_world->vault,
                                                       std::make_shared<MemorySecureStorage>(), m_platform);
    }

private slots:
    // QTest calls this before each test function and again for each data row, so rows share no
    // stored state.
    void init() {
        m_clock = std::make_unique<ScopedFakeClock>();
        m_world = std::make_unique<DeviceServiceWorld>();
        m_install = std::make_unique<TestInstallation>(m_world->service, m_world->vault);
    }
    // Releases in the reverse order of init, so the installation goes while its world and the fake
    // clock still exist.
    void cleanup() {
        m_install.reset();
        m_platform.reset();
        m_world.reset();
        m_clock.reset();
    }

    // The rows fix these rules: trim, assume https when no http or https scheme is given,
    // lower-case the host, and drop the user part, path, query and the scheme's default port.
    void normalizedServers_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("normalized");
        QTest::newRow("bare host and port")
            << QStringLiteral("  10.0.0.5:8080/get.php ") << QStringLiteral("https://10.0.0.5:8080");
        QTest::newRow("default http port") << QStringLiteral("http://MyHost:80/x") << QStringLiteral("http://myhost");
        QTest::newRow("other https port")
            << QStringLiteral("https://MyHost:8443") << QStringLiteral("https://myhost:8443");
        QTest::newRow("default https port")
            << QStringLiteral("https://host.tv:443/a?b=c") << QStringLiteral("https://host.tv");
        QTest::newRow("user part dropped")
            << QStringLiteral("http://bob:pw@Host.tv:8000/") << QStringLiteral("http://host.tv:8000");
        // The unknown scheme becomes https, and port 80 stays because https defaults to 443.
        QTest::newRow("other scheme") << QStringLiteral("rtmp://host.tv:80") << QStringLiteral("https://host.tv:80");
        QTest::newRow("empty") << QStringLiteral("   ") << QString();
        // Text that does not parse as a server address comes back trimmed but otherwise unchanged,
        // as does an address without a host.
        QTest::newRow("not an address") << QStringLiteral(" http://exa mple.com ")
                                        << QStringLiteral("http://exa mple.com");
        QTest::newRow("no host") << QStringLiteral("http://:8080") << QStringLiteral("http://:8080");
    }
    void normalizedServers() {
        QFETCH(QString, server);
        QFETCH(QString, normalized);
        QCOMPARE(normalizeRestoreServer(server), normalized);
    }

    // Two payloads with equal digests count as the same restore, so these rows decide which
    // retyped input is recognised.
    void payloadDigests_data() {
        QTest::addColumn<RestorePayload>("a");
        QTest::addColumn<RestorePayload>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("spaces around the user")
            << line("http://h.tv", " bob ", "pw") << line("http://h.tv", "bob", "pw") << true;
        QTest::newRow("spaces around the code") << code(" 1234-5678 ") << code("1234-5678") << true;
        QTest::newRow("server spelled differently")
            << line("H.TV:443/get.php", "bob", "pw") << line("https://h.tv", "bob", "pw") << true;
        // Spaces in a password are significant, unlike those around a user or code.
        QTest::newRow("other password") << line("http://h.tv", "bob", "pw") << line("http://h.tv", "bob", "pw ")
                                        << false;
        // The same text as a code and as a user must differ, because the payload type is part of
        // what is hashed.
        QTest::newRow("code and line") << code("bob") << line("", "bob", "") << false;
    }
    void payloadDigests() {
        QFETCH(RestorePayload, a);
        QFETCH(RestorePayload, b);
        QFETCH(bool, same);
        QCOMPARE(restorePayloadDigest(a) == restorePayloadDigest(b), same);
    }

    // Pins the exact bytes that are hashed: compact JSON, type first, values already trimmed and
    // the server normalized. Reordering keys or adding a space would change the digest.
    void digestIsOverTheKeysInTheirOrder() {
        QCOMPARE(restorePayloadDigest(code(" AB12 ")),
                 sha256Hex(QByteArray("{\"type\":\"activation_code\",\"code\":\"AB12\"}")));
        QCOMPARE(restorePayloadDigest(line("h.tv", " u ", "p")),
                 sha256Hex(QByteArray(
                     "{\"type\":\"playlist\",\"server\":\"https://h.tv\",\"username\":\"u\",\"password\":\"p\"}")));
    }

    // An empty stored value asks the test to build a record from hoursAgo, and "-" means that
    // nothing is stored.
    void restoreMissesCountOnlyWithinADay_data() {
        QTest::addColumn<qint64>("hoursAgo");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("misses");
        QTest::newRow("25 hours ago") << qint64(25) << QString() << 0;
        QTest::newRow("2 hours ago") << qint64(2) << QString() << 3;
        // A since that is text instead of a number makes the whole record count as no misses, even
        // though n is 3.
        QTest::newRow("malformed") << qint64(0) << QStringLiteral("{\"since\":\"x\",\"n\":3}") << 0;
        QTest::newRow("absent") << qint64(0) << QStringLiteral("-") << 0;
    }
    void restoreMissesCountOnlyWithinADay() {
        QFETCH(qint64, hoursAgo);
        QFETCH(QString, stored);
        QFETCH(int, misses);
        // Based on the fake clock, which the manager is measured against. 25 hours is 90,000,000
        // ms, past the 86,400,000 of a day, so the three misses lapse; 2 hours is 7,200,000 ms and
        // keeps them.
        const qint64 since = (*m_clock)->now().toMSecsSinceEpoch() - hoursAgo * 3600 * 1000;
        if (stored.isEmpty()) {
            stored = QStringLiteral("{\"since\":%1,\"n\":3}").arg(since);
        }
        if (stored != QLatin1String("-")) {
            install().storage->values.insert(keys::kRestoreMisses, stored);
        }
        QCOMPARE(await(manager().restoreMisses()), misses);
    }

    // Uses the installation from init, without the scripted platform, where sign-in restore gives
    // no status at all while a direct attemptRestore reports unsupported.
    void thisPlatformsFixedAnswers() {
        // Registering before the snapshot keeps what registration stores out of the comparison
        // below.
        await(install().credentials->ensureDeviceRegistered());
        const auto before = install().storage->values;
        QCOMPARE(await(manager().attemptSignInRestore(code("1234"))), std::nullopt);
        QCOMPARE(await(manager().attemptSignInRestore(line("h.tv", "u", "p"))), std::nullopt);
        QCOMPARE(install().storage->values, before);
        QCOMPARE(manager().recoveryStatus().state, RecoveryState::idle);
        QCOMPARE(manager().waitDeadline(), std::nullopt);
        QVERIFY(!manager().restoreOfferPending());
        QCOMPARE(await(manager().attemptRestore(code("1234"))).state, RecoveryState::unsupported);
        QCOMPARE(await(manager().firstLaunchDecision()), FirstLaunchDecision::none);
        QVERIFY(!await(manager().shouldOfferProtection()));
        QCOMPARE(await(manager().pictureVaultStatus()), PictureVaultStatus{});
        QVERIFY(!await(manager().askPictureAccess(false)));
        QCOMPARE(await(manager().findRecoveryPicture(true)).find, PictureFind::unavailable);
        QCOMPARE(await(manager().findRecoveryPicture(false)).find, PictureFind::unavailable);
        QCOMPARE(await(manager().preparePictureBackup()), QStringLiteral("unsupported"));
        // The mark is set by now although the platform refused the picture calls above, which is
        // why the storage comparison comes before them.
        QCOMPARE(install().stored(keys::kPictureWriteAsked), std::optional<QString>("1"));
        await(manager().saveFirstLaunchChoice("restored"));
        QCOMPARE(install().stored(keys::kFirstLaunchChoice), std::optional<QString>("restored"));
    }

    // The identity goes while the access question is open: the answer comes
    // later and nothing is saved for the gone owner.
    void ownerGoneWhileAskingPictureAccess() {
        useScriptedPlatform();
        m_platform->picture = true;
        auto prepared = startTask(manager().preparePictureBackup());
        // Wait until the question is really open; resetting the installation earlier would not
        // test a coroutine suspended in it.
        QTRY_VERIFY(m_platform->accessAnswer);
        // Destroys the manager while its task is suspended. The test's own pointer keeps the
        // platform, and so the open question, available for the next line.
        m_install.reset();
        m_platform->accessAnswer->setValue(true);
        QTRY_VERIFY(prepared->done);
        QCOMPARE(prepared->value, std::optional<QString>(QStringLiteral("unsupported")));
        QCOMPARE(m_platform->saves, 0);
    }

    void firstRunModes_data() {
        QTest::addColumn<FirstLaunchDecision>("decision");
        QTest::addColumn<QString>("mode");
        QTest::newRow("ask") << FirstLaunchDecision::ask << QStringLiteral("fresh");
        QTest::newRow("none") << FirstLaunchDecision::none << QString();
        QTest::newRow("restored") << FirstLaunchDecision::restored << QString();
    }
    void firstRunModes() {
        QFETCH(FirstLaunchDecision, decision);
        QFETCH(QString, mode);
        const auto decided = await(manager().decideFirstRunMode(decision));
        // Keeps the text after the first dot, the bare mode name, and turns a missing mode into an
        // empty string. An empty expected mode therefore means that no mode was decided.
        QCOMPARE(decided ? printable(*decided).section(u'.', 1) : QString(), mode);
    }

    // One status is changed step by step and copied into each row, so a row inherits the settings
    // of those before it and their order matters. Direct reading stands alone; otherwise a TV puts
    // permission before the picker and other devices do the reverse.
    void pictureRoutesByCapability_data() {
        QTest::addColumn<PictureVaultStatus>("status");
        QTest::addColumn<QList<PictureRoute>>("routes");
        PictureVaultStatus status;
        QTest::newRow("unsupported") << status << QList<PictureRoute>{};
        status.supported = true;
        status.canRead = true;
        QTest::newRow("readable") << status << QList<PictureRoute>{PictureRoute::direct};
        status.canRead = false;
        status.picker = true;
        QTest::newRow("other device") << status << QList<PictureRoute>{PictureRoute::picker, PictureRoute::permission};
        status.tv = true;
        QTest::newRow("tv") << status << QList<PictureRoute>{PictureRoute::permission, PictureRoute::picker};
        status.permission = false;
        QTest::newRow("tv without permission") << status << QList<PictureRoute>{PictureRoute::picker};
    }
    void pictureRoutesByCapability() {
        QFETCH(PictureVaultStatus, status);
        QFETCH(QList<PictureRoute>, routes);
        QCOMPARE(pictureRoutes(status), routes);
    }

    void consentWaitIsJoinedAndEndsWithTheRecovery() {
        useScriptedPlatform();
        // The first answer opens the wait with a 60 second retry, and the second is what that
        // retry receives.
        m_platform->answers = {answer(RecoveryState::waitingConsent, 60), answer(RecoveryState::recovered)};
        const auto first = await(manager().attemptSignInRestore(line("http://h.tv", "bob", "pw")));
        QVERIFY(first && first->wait);
        QCOMPARE(first->state, RecoveryState::waitingConsent);
        // The deadline is 30 minutes from the attempt, independent of the 60 second retry delay.
        QCOMPARE(manager().waitDeadline(), std::optional((*m_clock)->now().addSecs(30 * 60)));
        // The same restore typed again joins the wait.
        const auto joined = await(manager().attemptSignInRestore(line("http://h.tv", " bob ", "pw")));
        // The trimmed user gives the same digest, so the caller receives the very same wait and
        // the platform is not asked again.
        QVERIFY(joined && joined->wait == first->wait);
        QCOMPARE(m_platform->attempts, 1);

        // The wait is passed as a parameter because a coroutine copies its parameters into its
        // frame. A capture would live in the temporary lambda, which is gone once this statement
        // ends.
        auto outcome = startTask(
            [](RecoveryWait wait) -> QCoro::Task<RecoveryStatus> { co_return co_await awaitState(wait); }(first->wait));
        (*m_clock)->advance(Millis(59000));
        // At 59 of the 60 seconds nothing is due; turning the event loop shows that the wait is
        // truly still open rather than just not yet processed.
        flushEvents();
        QVERIFY(!outcome->done);
        (*m_clock)->advance(Millis(1000));
        QTRY_VERIFY(outcome->done);
        QCOMPARE(outcome->value->state, RecoveryState::recovered);
        QCOMPARE(m_platform->attempts, 2);
        QCOMPARE(manager().waitDeadline(), std::nullopt);
        QCOMPARE(install().stored(keys::kSignInRestoreDone), std::optional<QString>("1"));
        QVERIFY(install().attempts.contains("identity_signin_restore/retry_recovered"));
    }

    void consentWaitEndsAfterThirtyMinutes() {
        useScriptedPlatform();
        // More answers than the half hour can use, so an emptied queue cannot end the wait with
        // notFound before the deadline does.
        for (int i = 0; i < 10; ++i) {
            m_platform->answers.push_back(answer(RecoveryState::waitingConsent, 900));
        }
        const auto first = await(manager().attemptSignInRestore(code("1234")));
        auto outcome = startTask(
            [](RecoveryWait wait) -> QCoro::Task<RecoveryStatus> { co_return co_await awaitState(wait); }(first->wait));
        (*m_clock)->advance(Millis(900 * 1000));
        // The wait asked again at a quarter of an hour; the next quarter ends it.
        QTRY_COMPARE(m_platform->attempts, 2);
        // The attempt is counted before its answer has been handled, so let the wait settle before
        // the clock moves on.
        flushEvents();
        QVERIFY(!outcome->done);
        (*m_clock)->advance(Millis(900 * 1000));
        QTRY_VERIFY(outcome->done);
        // At 900 + 900 = 1800 seconds the limit is reached, and the wait ends with its last state
        // instead of a failure.
        QCOMPARE(outcome->value->state, RecoveryState::waitingConsent);
        QCOMPARE(manager().waitDeadline(), std::nullopt);
        QVERIFY(install().attempts.contains("identity_signin_restore/wait_ended"));
        // Tried in this run: the same code is not tried again.
        QCOMPARE(await(manager().attemptSignInRestore(code("1234"))), std::nullopt);
    }

    // A different digest does not join: the earlier wait is finished so that its awaiters are
    // released, and the new payload gets a wait of its own.
    void anotherPayloadEndsTheEarlierWait() {
        useScriptedPlatform();
        m_platform->answers = {answer(RecoveryState::waitingConsent), answer(RecoveryState::waitingConsent)};
        const auto first = await(manager().attemptSignInRestore(code("1111")));
        const auto second = await(manager().attemptSignInRestore(code("2222")));
        QVERIFY(first->wait->isDone());
        QVERIFY(!second->wait->isDone());
        QVERIFY(first->wait != second->wait);
    }

    // Unavailable means that the question was never answered, so the same payload may be tried
    // again. Not found and unsupported are answers and settle it for this run.
    void unansweredRestoreStaysRetryable_data() {
        QTest::addColumn<RecoveryState>("state");
        QTest::addColumn<bool>("retried");
        QTest::newRow("unavailable") << RecoveryState::unavailable << true;
        QTest::newRow("not found") << RecoveryState::notFound << false;
        QTest::newRow("unsupported") << RecoveryState::unsupported << false;
    }
    void unansweredRestoreStaysRetryable() {
        QFETCH(RecoveryState, state);
        QFETCH(bool, retried);
        useScriptedPlatform();
        // Two equal answers, so a retry that does reach the platform sees the same state as the
        // first attempt.
        m_platform->answers = {answer(state), answer(state)};
        QCOMPARE(await(manager().attemptSignInRestore(code("1234")))->state, state);
        const auto again = await(manager().attemptSignInRestore(code("1234")));
        QCOMPARE(again.has_value(), retried);
        // The platform's count confirms that a settled payload is turned away before it reaches
        // the platform.
        QCOMPARE(m_platform->attempts, retried ? 2 : 1);
    }

    // Pairing that ends without applying a device must look as if it never happened: no result, no
    // stored change, nothing published and an idle status.
    void phonePairingWithoutADeliveryChangesNothing() {
        await(install().credentials->ensureDeviceRegistered());
        bool opened = false;
        install().phonePairing = [&opened]() -> QCoro::Task<> {
            opened = true;
            co_return;
        };
        const auto before = install().storage->values;
        QCOMPARE(await(manager().offerRestoreByPhone(nullptr)), std::nullopt);
        QVERIFY(opened);
        QCOMPARE(install().storage->values, before);
        QVERIFY(install().published.isEmpty());
        QCOMPARE(manager().recoveryStatus().state, RecoveryState::idle);
    }

    void phonePairingThatMovedTheIdentityCompletesTheRestore() {
        // Gives the installation a reclaim secret first, so the test can show that the restore
        // replaces it.
        await(manager().startIdentityReclaim());
        const QString oldSecret = *install().stored(idkeys::kReclaimSecret);
        // Seeded leftovers of an earlier recovery; without them, their absence at the end would
        // prove nothing.
        install().storage->values.insert(keys::kAttempt, "{}");
        install().storage->values.insert(keys::kRestoreOffer, "1");
        DeviceCredentials* credentials = install().credentials.get();
        // The callback returns no value, so the manager has to learn of the restore from the
        // changed identity itself.
        install().phonePairing = [credentials]() -> QCoro::Task<> {
            co_await credentials->applyRecoveredDevice(
                OrderedJson{{"virtual_mac", "02:00:00:00:00:77"}, {"device_key", "KEY-77"}});
        };
        QCOMPARE(await(manager().offerRestoreByPhone(nullptr)), std::optional<QString>("02:00:00:00:00:77"));
        QCOMPARE(install().published.size(), 1);
        QCOMPARE(manager().recoveryStatus().state, RecoveryState::recovered);
        QCOMPARE(manager().recoveryStatus().mac, std::optional<QString>("02:00:00:00:00:77"));
        QVERIFY(!install().stored(keys::kAttempt));
        QVERIFY(!install().stored(keys::kRestoreOffer));
        QCOMPARE(install().stored(keys::kPictureSettled), std::optional<QString>("dev-1"));
        // A new secret, enrolled and vaulted.
        const QString newSecret = *install().stored(idkeys::kReclaimSecret);
        QVERIFY(newSecret != oldSecret);
        // The new secret must agree in local storage, the registry and the vault.
        QCOMPARE(m_world->registry.devices.value("dev-1").reclaimSecret, newSecret);
        QCOMPARE(m_world->vault.entries.value(testVaultTarget()), newSecret.toUtf8());
        // Polled because the work after a recovery may finish later than the offer returns.
        QTRY_COMPARE(install().postRecoveries, 1);
        QVERIFY(install().attempts.contains("identity_restore/recovered_by_phone"));
    }

    // Sign-out must release whoever awaits the consent wait and clear the attempt record, yet
    // leave a signed-out mark behind.
    void signOutEndsAPendingWaitAndWipesTheRecoveryState() {
        useScriptedPlatform();
        await(manager().startIdentityReclaim());
        m_platform->answers = {answer(RecoveryState::waitingConsent)};
        const auto pending = await(manager().attemptSignInRestore(code("1234")));
        install().storage->values.insert(keys::kAttempt, "{}");
        await(install().credentials->signOutDevice());
        QVERIFY(pending->wait->isDone());
        QCOMPARE(manager().waitDeadline(), std::nullopt);
        QVERIFY(!install().stored(keys::kAttempt));
        QCOMPARE(install().stored(keys::kSignedOut), std::optional<QString>("1"));
        // The vault entry is overwritten with a marker, not removed, so the vault itself also
        // tells that the device signed out.
        QCOMPARE(m_world->vault.entries.value(testVaultTarget()), QByteArray("signed-out-v1"));
    }
};

// Q_OBJECT sits in a .cpp file here, so the moc output has to be included after the class for its
// meta-object code to be built.
KVIO_TEST_MAIN(TestRestoreFlows)
#include "test_restore_flows.moc"
