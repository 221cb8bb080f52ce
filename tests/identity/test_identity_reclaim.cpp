/*
 * Drives the reclaim run, in which a reinstalled program uses a secret kept in the vault to take
 * back the identity of its earlier installation. A run makes sure the device is registered, looks
 * for an earlier secret in the vault, sends a reclaim if it finds one, and enrols and vaults the
 * secret of the current identity. All installations in a test share one world, so a second one
 * finds what the first left in the vault; passing an existing storage makes it a restart instead.
 * Waits are driven by a fake clock that the tests advance by hand.
 */
#include "core/redactor.h"
#include "support/fake_clock.h"
#include "support/test_env.h"
#include "support/test_installation.h"

#include <QJsonDocument>
#include <QTest>

using namespace kvio;
using namespace kvio::test;

namespace idkeys = identity_keys;
namespace keys = reclaim_keys;

namespace {
const QByteArray kReclaim = "/api/v1/devices/me/reclaim";
const QByteArray kEnrol = "/api/v1/devices/me/reclaim-secret";

QJsonObject jsonOf(const std::optional<QString>& text) {
    // An absent or unreadable text becomes an empty object, so a lookup in it yields a default
    // value and the comparison fails normally.
    return QJsonDocument::fromJson(text.value_or(QString()).toUtf8()).object();
}
} // namespace

class TestIdentityReclaim : public QObject {
    Q_OBJECT

    std::unique_ptr<ScopedFakeClock> m_clock;
    std::unique_ptr<DeviceServiceWorld> m_world;
    // Holds pointers so that the references returned by start() stay valid when the vector grows.
    // The installations live until cleanup, which lets a test read an earlier one's store after
    // starting another.
    std::vector<std::unique_ptr<TestInstallation>> m_installs;

    // A new installation (empty secure store) or, given a storage, a restart of one.
    TestInstallation& start(std::shared_ptr<MemorySecureStorage> storage = std::make_shared<MemorySecureStorage>()) {
        m_installs.push_back(std::make_unique<TestInstallation>(m_world->service, m_world->vault, std::move(storage)));
        return *m_installs.back();
    }
    int calls(const QByteArray& path) const { return static_cast<int>(m_world->registry.callsTo("POST", path).size()); }
    std::optional<QString> vaulted() const {
        return m_world->vault.entries.contains(testVaultTarget())
                   ? std::optional(QString::fromUtf8(m_world->vault.entries.value(testVaultTarget())))
                   : std::nullopt;
    }
    // The first installation, reclaim run done: enrolled and vaulted.
    TestInstallation& firstInstallation() {
        TestInstallation& first = start();
        await(first.manager->startIdentityReclaim());
        return first;
    }

private slots:
    void init() {
        m_clock = std::make_unique<ScopedFakeClock>();
        m_world = std::make_unique<DeviceServiceWorld>();
    }
    void cleanup() {
        // Taken down in the reverse order of creation: the installations use the world's service
        // and vault, and the clock goes last.
        m_installs.clear();
        m_world.reset();
        m_clock.reset();
    }

    void firstStartEnrolsAndVaultsTheSecret() {
        TestInstallation& install = firstInstallation();
        // The vault was empty, so there was no earlier identity to ask for.
        QCOMPARE(calls(kReclaim), 0);
        const auto secret = install.stored(idkeys::kReclaimSecret);
        QVERIFY(secret && isReclaimSecretText(*secret));
        QCOMPARE(m_world->registry.devices.value("dev-1").reclaimSecret, *secret);
        QCOMPARE(vaulted(), secret);
        // The fingerprint records which secret the vault holds. Later runs compare it with the
        // current secret to decide whether a vault write is needed.
        QCOMPARE(install.stored(idkeys::kReclaimVaulted), std::optional(reclaimFingerprint(*secret)));
        QVERIFY(!install.stored(idkeys::kFreshIdentity));
        QVERIFY(install.manager->reclaim().isEnrolled());
        QVERIFY(!install.manager->restoreOfferPending());
        // Nothing changed since: a second run sends nothing.
        await(install.manager->startIdentityReclaim());
        QCOMPARE(calls(kEnrol), 1);
    }

    void everyRestartEnrolsAgainButVaultsOnlyAChangedSecret() {
        TestInstallation& first = firstInstallation();
        const int writes = m_world->vault.writes;
        TestInstallation& restarted = start(first.storage);
        await(restarted.manager->startIdentityReclaim());
        // Whether the secret is enrolled is not remembered across a restart, so it is sent again.
        // The vault write is skipped because the stored fingerprint still matches.
        QCOMPARE(calls(kEnrol), 2);
        QCOMPARE(m_world->vault.writes, writes);
        // The vault holds this installation's own secret, which is no reason to reclaim.
        QCOMPARE(calls(kReclaim), 0);
    }

    void reinstallationReclaimsTheEarlierIdentity() {
        TestInstallation& first = firstInstallation();
        const QString earlier = *first.stored(idkeys::kReclaimSecret);
        const auto identity = await(first.credentials->readDeviceIdentity());
        // Only what the new installation itself reads or makes is known to the redactor.
        clearRedactionSecrets();

        TestInstallation& second = start();
        await(second.manager->startIdentityReclaim());
        // The new installation keeps the device id it registered with. What it takes back is the
        // MAC and the device key, compared further down.
        QCOMPARE(second.client->credentials()->deviceId, QStringLiteral("dev-2"));
        QCOMPARE(calls(kReclaim), 1);
        const QJsonObject request = m_world->registry.bodiesTo("POST", kReclaim).first();
        QCOMPARE(request.value("reclaim_secret").toString(), earlier);
        // The request offers a replacement along with the earlier secret. After a recovery the
        // replacement must be in this store, at the service and in the vault, and the earlier
        // secret is in none of them.
        const QString next = request.value("next_reclaim_secret").toString();
        QVERIFY(isReclaimSecretText(next) && next != earlier);
        QVERIFY(!m_world->registry.callsTo("POST", kReclaim).first().headers.contains("Idempotency-Key"));

        QCOMPARE(await(second.credentials->readDeviceIdentity()), identity);
        QCOMPARE(second.manager->recoveryStatus().state, RecoveryState::recovered);
        QCOMPARE(second.manager->recoveryStatus().mac, identity->virtualMac);
        QCOMPARE(second.stored(idkeys::kReclaimSecret), std::optional(next));
        QCOMPARE(m_world->registry.devices.value("dev-2").reclaimSecret, next);
        QCOMPARE(vaulted(), std::optional(next));
        QCOMPARE(second.stored(idkeys::kReclaimVaulted), std::optional(reclaimFingerprint(next)));
        // A settled attempt is deleted, otherwise the next start would send it again.
        QVERIFY(!second.stored(keys::kAttempt));
        QCOMPARE(second.stored(keys::kSignInRestoreDone), std::optional<QString>("1"));
        QCOMPARE(second.stored(keys::kPictureSettled), std::optional<QString>("dev-2"));
        // Polled, since this follow-up may run after the awaited call has returned.
        QTRY_COMPARE(second.postRecoveries, 1);
        const QString logged = redactSecrets(QStringLiteral("earlier ") + earlier + QStringLiteral(" next ") + next);
        QVERIFY2(!logged.contains(earlier) && !logged.contains(next), qPrintable(logged));
        QVERIFY(second.attempts.contains("identity_reclaim/recovered"));
        QCOMPARE(jsonOf(second.stored(keys::kLastAttempt)).value("result").toString(), QStringLiteral("recovered"));
    }

    void unusableVaultTextIsIgnored_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("signed out") << QStringLiteral("signed-out-v1");
        // A usable secret has 43 base64url characters. These two rows miss the length by one on
        // either side, and the last has the right length, 42 + 1, but contains a plus sign, which
        // that alphabet lacks.
        QTest::newRow("42 characters") << QString(42, u'a');
        QTest::newRow("44 characters") << QString(44, u'a');
        QTest::newRow("not base64url") << QString(42, u'a') + u'+';
    }
    void unusableVaultTextIsIgnored() {
        QFETCH(QString, text);
        m_world->vault.entries.insert(testVaultTarget(), text.toUtf8());
        TestInstallation& install = start();
        await(install.manager->startIdentityReclaim());
        QCOMPARE(calls(kReclaim), 0);
        // No attempt may be stored either, or a later run would resend a text that cannot work.
        QVERIFY(!install.stored(keys::kAttempt));
        // The new identity's secret takes the entry over.
        QCOMPARE(vaulted(), install.stored(idkeys::kReclaimSecret));
    }

    void unavailableVaultStillEnrolsAndTriesTheVaultLater() {
        m_world->vault.available = false;
        TestInstallation& install = start();
        await(install.manager->startIdentityReclaim());
        // Enrolment concerns the service alone and does not depend on the vault.
        QVERIFY(install.manager->reclaim().isEnrolled());
        // The missing fingerprint is what makes the restart below try the vault write again.
        QVERIFY(!install.stored(idkeys::kReclaimVaulted));
        m_world->vault.available = true;
        TestInstallation& restarted = start(install.storage);
        await(restarted.manager->startIdentityReclaim());
        // The first object can be asked for the secret because both installations share one
        // storage.
        QCOMPARE(vaulted(), install.stored(idkeys::kReclaimSecret));
    }

    void hangingVaultIsCutOffAfterFourSeconds() {
        m_world->vault.hang = true;
        TestInstallation& install = start();
        auto run = startTask(install.manager->startIdentityReclaim());
        // The read of the earlier secret, then the write of the new one, each given up after 4 s.
        QTRY_VERIFY(install.stored(idkeys::kFreshIdentity));
        // The registration is done and the vault read now hangs. Nothing is enrolled yet, because
        // the run first has to know whether there is an earlier secret.
        QTRY_COMPARE(m_world->vault.hanging, 1);
        QCOMPARE(calls(kEnrol), 0);
        (*m_clock)->advance(Millis(4000));
        // Four seconds in, the read is given up and the run goes on as if the vault were empty.
        // Enrolment follows, and then the write hangs as the second vault call.
        QTRY_COMPARE(calls(kEnrol), 1);
        QTRY_COMPARE(m_world->vault.hanging, 2);
        QVERIFY(!run->done);
        (*m_clock)->advance(Millis(4000));
        QTRY_VERIFY(run->done);
        // Both timeouts together cost 8 seconds and cause no error. The secret stays enrolled but
        // without a fingerprint, so a later run can vault it.
        QCOMPARE(run->error, QString());
        QVERIFY(install.manager->reclaim().isEnrolled());
        QVERIFY(!install.stored(idkeys::kReclaimVaulted));
    }

    void signedOutIdentityIsNotReclaimed() {
        TestInstallation& install = firstInstallation();
        await(install.credentials->signOutDevice());
        // Sign-out overwrites the secret in the vault with a marker text. At 13 characters it can
        // never pass for a secret of 43.
        QCOMPARE(vaulted(), std::optional<QString>("signed-out-v1"));
        QCOMPARE(install.stored(keys::kSignedOut), std::optional<QString>("1"));
        QVERIFY(!install.stored(idkeys::kReclaimSecret));

        // Even a usable copy in the vault is left alone after a sign-out.
        m_world->vault.entries.insert(testVaultTarget(), QByteArray(43, 'b'));
        // The restart has the mark in its store and a well-formed secret in the vault, so the mark
        // alone has to prevent the reclaim.
        TestInstallation& next = start(install.storage);
        await(next.manager->startIdentityReclaim());
        QCOMPARE(next.client->credentials()->deviceId, QStringLiteral("dev-2"));
        QCOMPARE(calls(kReclaim), 0);
        // The mark has served its purpose once the new identity is set up; if it stayed, that
        // identity could not be reclaimed later.
        QVERIFY(!next.stored(keys::kSignedOut));
    }

    void rejectionLeavesTheVaultCopy() {
        TestInstallation& install = firstInstallation();
        const auto copy = vaulted();
        m_world->service.rejectDevice("dev-1", "device_revoked");
        await(install.credentials->fetchDeviceProfile(true));
        // The store is cleaned up after the rejected call may already have returned, hence the
        // polling.
        QTRY_VERIFY(!install.stored(idkeys::kDeviceId));
        QVERIFY(!install.stored(idkeys::kReclaimSecret));
        // Unlike a sign-out, which replaces the vault entry, a rejection clears the local secret
        // and leaves the vault copy usable.
        QCOMPARE(vaulted(), copy);
    }

    void rejectedDeviceGetsItsIdentityBackThroughTheVault() {
        TestInstallation& install = firstInstallation();
        const auto identity = await(install.credentials->readDeviceIdentity());
        m_world->service.rejectDevice("dev-1", "device_revoked");
        await(install.credentials->fetchDeviceProfile(true));
        QTRY_VERIFY(!install.stored(idkeys::kDeviceId));
        // Registered anew by the next caller; the reclaim run that follows takes the
        // identity back from the copy the rejection left alone.
        await(install.credentials->ensureDeviceRegistered());
        await(install.manager->startIdentityReclaim());
        // The id is new, while the MAC and key compared below are those the rejected dev-1 had.
        QCOMPARE(install.client->credentials()->deviceId, QStringLiteral("dev-2"));
        QCOMPARE(calls(kReclaim), 1);
        QCOMPARE(install.manager->recoveryStatus().state, RecoveryState::recovered);
        QCOMPARE(await(install.credentials->readDeviceIdentity()), identity);
    }

    void deviceScreenStatusOfASignedOutDevice() {
        TestInstallation& install = firstInstallation();
        // An HTML page is not a usable answer, so the sign-out stays pending and the status has
        // something to show for it.
        m_world->registry.queue("POST", "/api/v1/auth/logout", 200, "<html>",
                                HttpHeaders{{"Content-Type", "text/html"}});
        await(install.credentials->signOutDevice());
        const DeviceScreenStatus status =
            await(loadDeviceScreenStatus(*install.credentials, install.manager.get(),
                                         [&install](const auto& identity) { install.published.append(identity); }));
        QCOMPARE(status.identity, std::nullopt);
        QCOMPARE(status.rejectionReason, std::optional<QString>("signed_out"));
        QVERIFY(status.signOutPending);
        QVERIFY(status.snapshot && !status.snapshot->secretOnDevice && !status.snapshot->macPrefix);
        // The callback is called once, and with no identity, so whoever listens drops what it
        // showed before.
        QCOMPARE(install.published, (QList<std::optional<DeviceIdentity>>{std::nullopt}));
    }

    void consentWaitRetriesAfterTheClampedDelay_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("delaySeconds");
        // Delays are held between 5 and 900 seconds: 2 is raised to 5 and 3600 is cut to 900. A
        // missing or negative value falls back to 30.
        QTest::newRow("2 s") << QByteArray("{\"state\":\"waiting_consent\",\"retry_after\":2}") << 5;
        QTest::newRow("3600 s") << QByteArray("{\"state\":\"waiting_consent\",\"retry_after\":3600}") << 900;
        QTest::newRow("none") << QByteArray("{\"state\":\"waiting_consent\"}") << 30;
        QTest::newRow("negative") << QByteArray("{\"state\":\"waiting_consent\",\"retry_after\":-4}") << 30;
    }
    void consentWaitRetriesAfterTheClampedDelay() {
        QFETCH(QByteArray, body);
        QFETCH(int, delaySeconds);
        TestInstallation& first = firstInstallation();
        const auto identity = await(first.credentials->readDeviceIdentity());
        // Only the first answer is queued, so the resend gets the service's own reply and recovers
        // the identity.
        m_world->registry.queue("POST", kReclaim, 200, body);
        TestInstallation& second = start();
        await(second.manager->startIdentityReclaim());
        QCOMPARE(second.manager->recoveryStatus().state, RecoveryState::waitingConsent);
        // The start of the wait is stored with the attempt, which lets a later start work out how
        // long it has been going on.
        QCOMPARE(jsonOf(second.stored(keys::kAttempt)).value("waiting_since").toInteger(),
                 (*m_clock)->now().toMSecsSinceEpoch());
        // While the attempt waits, the vault keeps the earlier identity's secret.
        QCOMPARE(vaulted(), first.stored(idkeys::kReclaimSecret));

        (*m_clock)->advance(Millis(delaySeconds * 1000 - 1));
        // One millisecond before the delay is over nothing may be sent, for example at 4999 ms in
        // the first row. The next millisecond releases the request.
        flushEvents();
        QCOMPARE(calls(kReclaim), 1);
        (*m_clock)->advance(Millis(1));
        QTRY_COMPARE(second.manager->recoveryStatus().state, RecoveryState::recovered);
        QCOMPARE(calls(kReclaim), 2);
        // The resend names the same attempt.
        const auto bodies = m_world->registry.bodiesTo("POST", kReclaim);
        // An unchanged request_id lets the service recognise the resend and not take it for a
        // second attempt.
        QCOMPARE(bodies.at(1).value("request_id"), bodies.at(0).value("request_id"));
        QCOMPARE(await(second.credentials->readDeviceIdentity()), identity);
    }

    void consentWaitOfMoreThanTwoHoursIsGivenUp() {
        TestInstallation& first = firstInstallation();
        TestInstallation& second = start();
        const qint64 now = (*m_clock)->now().toMSecsSinceEpoch();
        // An attempt from an earlier start, planted by hand. Its last field puts the beginning of
        // the wait three hours back, which is beyond the two hours allowed.
        ReclaimAttempt attempt{
            QStringLiteral("req-1"), *first.stored(idkeys::kReclaimSecret), QString(43, u'n'), 2, std::nullopt,
            now - 3 * 3600 * 1000};
        second.storage->values.insert(keys::kAttempt, reclaimAttemptText(attempt));
        m_world->registry.queue("POST", kReclaim, 202, "{}");
        await(second.manager->startIdentityReclaim());
        // The old attempt is sent one more time, and the 202 says that consent is still missing.
        // With the two hours over, the attempt is deleted and no further wait is scheduled.
        QCOMPARE(second.manager->recoveryStatus().state, RecoveryState::idle);
        QVERIFY(!second.stored(keys::kAttempt));
        QVERIFY(second.attempts.contains("identity_reclaim/consent_gave_up"));
        (*m_clock)->advance(Millis(900 * 1000));
        flushEvents();
        // The clock has moved by 900 seconds, the longest delay a retry can have, so a scheduled
        // retry would have shown up here.
        QCOMPARE(calls(kReclaim), 1);
        // No attempt is left, so the new identity's secret is vaulted.
        QCOMPARE(vaulted(), second.stored(idkeys::kReclaimSecret));
    }

    void consentRetriesStopAfterThirtyMinutesInARun() {
        firstInstallation();
        // More answers than the test uses up, so no request reaches the service's own reply and
        // recovers the identity. The 600 seconds lie within the allowed range and are used
        // unchanged.
        for (int i = 0; i < 20; ++i) {
            m_world->registry.queue("POST", kReclaim, 202, "{\"retry_after\":600}");
        }
        TestInstallation& second = start();
        await(second.manager->startIdentityReclaim());
        for (int minute = 10; minute <= 60; minute += 10) {
            (*m_clock)->advance(Millis(600 * 1000));
            // At 10 minutes this expects 10 / 10 + 1 = 2 calls and at 40 minutes 5. At 50 and 60
            // minutes the sum would be 6 and 7, and the limit of 5 asserts that nothing more is
            // sent.
            QTRY_COMPARE(calls(kReclaim), std::min(minute / 10 + 1, 5));
            // Lets the answer be processed before the clock moves on. The next retry is timed from
            // that moment, so advancing too early would shift the whole schedule.
            QTRY_VERIFY(second.manager->recoveryStatus().state != RecoveryState::working);
        }
        // Sent at 0, 10, 20, 30 and 40 minutes; the one at 40 finds the run's half hour over.
        QCOMPARE(calls(kReclaim), 5);
        // Only this run stops asking. The attempt stays stored, so the next start can take it up
        // again.
        QVERIFY(second.stored(keys::kAttempt));
    }

    void rateLimitedAttemptWaitsUntilNotBefore() {
        firstInstallation();
        m_world->registry.queue("POST", kReclaim, 429, "{}", HttpHeaders{{"Retry-After", "120"}});
        TestInstallation& second = start();
        await(second.manager->startIdentityReclaim());
        QCOMPARE(second.manager->recoveryStatus().state, RecoveryState::tooManyAttempts);
        QCOMPARE(second.manager->recoveryStatus().retryAfter, std::optional(Millis(120000)));
        const QJsonObject stored = jsonOf(second.stored(keys::kAttempt));
        QCOMPARE(stored.value("tries").toInt(), 1);
        // Stored as a point in time and not as a duration, so the wait goes on while the program
        // is not running.
        QCOMPARE(stored.value("not_before").toInteger(), (*m_clock)->now().toMSecsSinceEpoch() + 120000);

        (*m_clock)->advance(Millis(45000));
        TestInstallation& restarted = start(second.storage);
        await(restarted.manager->startIdentityReclaim());
        // 45 of the 120 seconds have passed, so the restart sends nothing and reports the
        // remaining 75.
        QCOMPARE(calls(kReclaim), 1);
        QCOMPARE(restarted.manager->recoveryStatus().state, RecoveryState::tooManyAttempts);
        QCOMPARE(restarted.manager->recoveryStatus().retryAfter, std::optional(Millis(75000)));

        (*m_clock)->advance(Millis(75000));
        TestInstallation& later = start(second.storage);
        await(later.manager->startIdentityReclaim());
        // At exactly 120 seconds the attempt may go out again; the moment named by not_before is
        // no longer part of the wait.
        QCOMPARE(calls(kReclaim), 2);
        QCOMPARE(later.manager->recoveryStatus().state, RecoveryState::recovered);
    }

    void otherReclaimAnswers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<RecoveryState>("state");
        QTest::addColumn<bool>("kept");
        // A clear "not found" ends the attempt. The remaining rows settle nothing about the
        // earlier identity, so their attempts are kept for a later start.
        QTest::newRow("not found") << 200 << QByteArray("{\"state\":\"not_found\"}") << RecoveryState::notFound
                                   << false;
        QTest::newRow("400") << 400 << QByteArray("{}") << RecoveryState::unsupported << true;
        QTest::newRow("422") << 422 << QByteArray("{}") << RecoveryState::unsupported << true;
        QTest::newRow("500") << 500 << QByteArray("{}") << RecoveryState::unavailable << true;
        // A recovery that brings no device record cannot be applied, so it is treated like a
        // service that is unavailable.
        QTest::newRow("recovered without a device")
            << 200 << QByteArray("{\"state\":\"recovered\"}") << RecoveryState::unavailable << true;
    }
    void otherReclaimAnswers() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(RecoveryState, state);
        QFETCH(bool, kept);
        TestInstallation& first = firstInstallation();
        const auto firstMac = await(first.credentials->readDeviceIdentity())->virtualMac;
        m_world->registry.queue("POST", kReclaim, status, body);
        TestInstallation& second = start();
        // The MAC the fake service gives to its second device. It must still be in use afterwards,
        // since none of these answers recovers anything.
        const auto ownMac = QStringLiteral("02:00:00:00:00:02");
        await(second.manager->startIdentityReclaim());
        QCOMPARE(second.manager->recoveryStatus().state, state);
        QCOMPARE(second.stored(keys::kAttempt).has_value(), kept);
        if (kept) {
            QCOMPARE(jsonOf(second.stored(keys::kAttempt)).value("tries").toInt(), 1);
            // While an attempt is open the vault keeps the earlier secret. Writing the new one
            // over it would lose what a reinstallation needs to reclaim that identity.
            QCOMPARE(vaulted(), first.stored(idkeys::kReclaimSecret));
        } else {
            QCOMPARE(vaulted(), second.stored(idkeys::kReclaimSecret));
        }
        QCOMPARE(await(second.credentials->readDeviceIdentity())->virtualMac, std::optional(ownMac));
        // Makes sure the check before it means something: with equal MACs it could not tell an
        // unwanted recovery from none.
        QVERIFY(firstMac != ownMac);
        QVERIFY(second.attempts.contains("identity_reclaim/" + recoveryStateCode(state)));
        // The new identity's own secret is enrolled however the reclaim ended.
        QVERIFY(second.manager->reclaim().isEnrolled());
    }

    void twoConflictsInARowLeaveTheSecretUnenrolled() {
        m_world->registry.queue("POST", kEnrol, 409, "{\"error\":\"reclaim_conflict\"}");
        m_world->registry.queue("POST", kEnrol, 409, "{\"error\":\"reclaim_conflict\"}");
        TestInstallation& install = start();
        await(install.manager->startIdentityReclaim());
        const auto sent = m_world->registry.bodiesTo("POST", kEnrol);
        QCOMPARE(sent.size(), 2);
        // A conflict makes the client create another secret and try once more. After the second
        // conflict it creates a third, which is stored but not sent in this run.
        QVERIFY(sent.at(0).value("reclaim_secret") != sent.at(1).value("reclaim_secret"));
        const QString stored = *install.stored(idkeys::kReclaimSecret);
        QVERIFY(stored != sent.at(1).value("reclaim_secret").toString());
        QVERIFY(isReclaimSecretText(stored));
        QVERIFY(!install.manager->reclaim().isEnrolled());
        // The service does not know the stored secret, so a vault copy of it would be useless to a
        // later installation.
        QVERIFY(!vaulted());
        QVERIFY(!install.stored(idkeys::kReclaimVaulted));
        QCOMPARE(install.attempts.count("identity_enroll/conflict"), 2);
    }

    void refusedEnrolmentIsLoggedAndRetriedByTheNextRun_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("logged");
        QTest::newRow("403") << 403 << QStringLiteral("identity_enroll/http_403");
        QTest::newRow("no answer") << 200 << QStringLiteral("identity_enroll/unreachable");
    }
    void refusedEnrolmentIsLoggedAndRetriedByTheNextRun() {
        QFETCH(int, status);
        QFETCH(QString, logged);
        // The 200 row stands for an HTML page, for instance from something between client and
        // service. It counts as unreachable, because the answer cannot be read.
        if (status == 200) {
            m_world->registry.queue("POST", kEnrol, 200, "<html>", HttpHeaders{{"Content-Type", "text/html"}});
        } else {
            m_world->registry.queue("POST", kEnrol, status, "{\"error\":\"no\"}");
        }
        TestInstallation& install = start();
        await(install.manager->startIdentityReclaim());
        QVERIFY(install.attempts.contains(logged));
        QVERIFY(!install.manager->reclaim().isEnrolled());
        QVERIFY(!vaulted());
        // The retry is requested by the test itself and is due within the 30 seconds that the
        // clock then advances.
        install.manager->reclaim().scheduleEnrolRetry();
        (*m_clock)->advance(Millis(30000));
        QTRY_VERIFY(install.manager->reclaim().isEnrolled());
        // The vault write follows the successful enrolment, without another full run being
        // started.
        QCOMPARE(vaulted(), install.stored(idkeys::kReclaimSecret));
    }

    void snapshotShowsTheStoredState() {
        TestInstallation& install = firstInstallation();
        // A last part containing a letter replaces the registered MAC; the snapshot must show no
        // more than the first three parts, 02:00:00.
        install.storage->values.insert(idkeys::kVirtualMac, "02:00:00:00:00:0A");
        TestInstallation& restarted = start(install.storage);
        // The identity is loaded, but no reclaim run follows. That is why the phase is unknown and
        // the secret counts as not enrolled, while the secret itself and its vault fingerprint are
        // found in the store.
        await(restarted.credentials->ensureDeviceRegistered());
        const IdentitySnapshot snapshot = await(restarted.manager->snapshotIdentityStatus());
        QCOMPARE(snapshot.platform, QStringLiteral("linux"));
        QCOMPARE(snapshot.phase, QStringLiteral("unknown"));
        QCOMPARE(snapshot.macPrefix, std::optional<QString>("02:00:00"));
        QVERIFY(snapshot.secretOnDevice);
        QVERIFY(snapshot.savedInVault);
        QVERIFY(!snapshot.secretEnrolled);
        QVERIFY(!snapshot.reclaimPending);
        QCOMPARE(snapshot.lastAttemptKind, std::nullopt);
        QCOMPARE(restarted.credentials->identityPhase(), IdentityPhase::unknown);
    }
};

KVIO_TEST_MAIN(TestIdentityReclaim)
#include "test_identity_reclaim.moc"
