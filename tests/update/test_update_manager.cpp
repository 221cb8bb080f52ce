/*
 * Tests when UpdateManager asks the update service, what it makes of the answer and what it keeps
 * between runs. A World joins a fake service, its client, a checker and the manager; a test sets
 * the next answer, runs a check, then reads the result, the logged events and the stored values.
 * Time comes from a fake clock, so hours pass through advance() without waiting. Stored values
 * outlive a World, which is why init() clears the manager's keys and why a second manager made
 * from the same World can act as the next program start.
 */
#include "update/update_manager.h"
#include "service/service_api_client.h"
#include "support/fake_clock.h"
#include "support/fake_update_service.h"
#include "support/test_env.h"

#include <QSignalSpy>
#include <QTest>

using namespace kvio;
using namespace kvio::test;

namespace {

struct Event {
    QString code;
    EventData data;
};

// The first match wins. A missing name gives an invalid QVariant, which toString() turns into an
// empty string and toBool() into false.
QVariant field(const EventData& data, const QString& name) {
    for (const auto& [key, value] : data) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

} // namespace

class TestUpdateManager : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSigner> m_signer;

    // One run of the program: the service, its client, the manager and what it logged.
    struct World {
        FakeClock& clock;
        // The order of these members matters. updates is built on service, and manager, declared
        // last, is destroyed first, while the client its checker uses and the event list its hook
        // writes to still exist.
        FakeService service;
        FakeUpdateService updates;
        std::unique_ptr<ServiceApiClient> client;
        QList<Event> events;
        std::unique_ptr<UpdateManager> manager;

        // The starting payload carries no release, so a check answers "up to date" until a test
        // calls offer() or replaces the payload.
        World(FakeClock& c, TestSigner& signer) : clock(c), updates(service, signer) {
            client = deviceClientFor(service);
            updates.payload = updatePayload(nowSecs());
            manager = makeManager(signer);
        }
        // Each call gives a manager with empty memory but the same client, key and event list,
        // which is what a restart looks like to the stored values. The hook captures this World by
        // pointer, so a manager made here must not outlive it.
        std::unique_ptr<UpdateManager> makeManager(TestSigner& signer) {
            UpdateChecker::Parts parts;
            parts.apiClient = client.get();
            parts.key = signer.key();
            parts.builtInHosts = builtInUpdateHosts();
            UpdateManager::Hooks hooks;
            hooks.logEvent = [this](const QString& code, const EventData& data) { events.append({code, data}); };
            return std::make_unique<UpdateManager>(std::make_unique<UpdateChecker>(std::move(parts)), std::move(hooks));
        }
        qint64 nowSecs() const { return clock.now().toSecsSinceEpoch(); }
        // Changes only what the service will answer next; the manager learns of it at its next
        // check. The payload is stamped with the fake clock's current time, so call this after
        // advancing the clock if the offer has to be fresh. An empty snooze removes the field
        // altogether instead of sending 0.
        void offer(const QString& decision, qint64 version = 21, std::optional<int> snooze = 2) {
            OrderedJson release = installerRelease();
            release["version_code"] = version;
            if (snooze) {
                release["snooze_hours"] = *snooze;
            } else {
                release.erase("snooze_hours");
            }
            updates.payload = updatePayload(nowSecs(), decision, release);
        }
        int checks() const { return int(updates.checks().size()); }
        QStringList codes() const {
            QStringList out;
            for (const auto& e : events) {
                out.append(e.code);
            }
            return out;
        }
        // Searches from the newest event back, so earlier events with the same code do not hide
        // the latest one. The pointer leads into the events list and holds only until another
        // event is appended; it is null if the code was never logged.
        const Event* last(const QString& code) const {
            for (qsizetype i = events.size() - 1; i >= 0; --i) {
                if (events[i].code == code) {
                    return &events[i];
                }
            }
            return nullptr;
        }
        std::optional<QString> stored(const QString& key) { return await(KeyValueStore().readStoredString(key)); }
    };

private slots:
    void initTestCase() { m_signer = std::make_unique<TestSigner>(); }

    // Qt Test runs this before each test function and each data row. Without it a last-check time,
    // a required update or a snooze left by one test would change the decisions in the next.
    void init() {
        for (const QString& key : {UpdateManager::kLastCheckKey, UpdateManager::kRequiredKey, UpdateManager::kSnoozeKey}) {
            await(KeyValueStore().removeStoredValue(key));
        }
    }

    void scheduledChecksKeepTheirInterval() {
        ScopedFakeClock clock;
        World w(*clock, *m_signer);
        QCOMPARE(await(w.manager->runScheduledCheck(false)), std::nullopt);
        QCOMPARE(w.checks(), 1);
        QVERIFY(w.stored(UpdateManager::kLastCheckKey).has_value());
        // Five hours are less than the six-hour interval, so the count stays at 1 until the force
        // flag overrides it.
        clock->advance(Millis(5 * 3600 * 1000));
        await(w.manager->runScheduledCheck(false));
        QCOMPARE(w.checks(), 1);
        w.manager->setForceNextCheck(true);
        await(w.manager->runScheduledCheck(false));
        QCOMPARE(w.checks(), 2);
        // The flag is used up by the check it forced, so it does not force a second one.
        QVERIFY(!w.manager->forceNextCheck());
        // A screen that is not on top asks nothing.
        w.manager->setForceNextCheck(true);
        await(w.manager->runScheduledCheck(true));
        QCOMPARE(w.checks(), 2);
        clock->advance(Millis(6 * 3600 * 1000));
        // Cleared so that elapsed time alone can allow this check, six hours after the forced one.
        w.manager->setForceNextCheck(false);
        await(w.manager->runScheduledCheck(false));
        QCOMPARE(w.checks(), 3);

        // A last check in the future waits until 6 h after it.
        await(KeyValueStore().writeStoredString(
            UpdateManager::kLastCheckKey, clock->now().addSecs(3600).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))));
        // The stored time lay 1 h ahead, so after 6 h only 5 h have passed since it and no check
        // is due.
        clock->advance(Millis(6 * 3600 * 1000));
        await(w.manager->runScheduledCheck(false));
        QCOMPARE(w.checks(), 3);
        // An unreadable time lets the check run.
        await(KeyValueStore().writeStoredString(UpdateManager::kLastCheckKey, QStringLiteral("soon")));
        await(w.manager->runScheduledCheck(false));
        QCOMPARE(w.checks(), 4);
    }

    void scheduledCheckOffersAnOptionalRelease() {
        ScopedFakeClock clock;
        World w(*clock, *m_signer);
        w.offer(QStringLiteral("optional"));
        // The optional offer is the return value here. A required one is read from
        // requiredDecision() instead, as the restart test does.
        const auto offer = await(w.manager->runScheduledCheck(false));
        QVERIFY(offer.has_value());
        QCOMPARE(offer->versionCode, 21);
        QCOMPARE(FakeUpdateService::queryOf(w.updates.checks().first()).queryItemValue("platform"), QStringLiteral("linux"));
    }

    void startupCheckTimesOutAfterEightSeconds() {
        ScopedFakeClock clock;
        World w(*clock, *m_signer);
        // The answer would come after 9 s. At 7.9 s the task must still be waiting; at 8.1 s the
        // limit of 8 s has passed and the task ends, before any answer could arrive.
        w.updates.delay = Millis(9000);
        auto run = startTask(w.manager->startStartupCheck());
        // The request has to be out before the clock moves, otherwise the advance could pass
        // before the timeout is counting.
        QTRY_COMPARE(w.checks(), 1);
        clock->advance(Millis(7900));
        flushEvents();
        QVERIFY(!run->done);
        clock->advance(Millis(200));
        QTRY_VERIFY(run->done);
        const Event* event = w.last("startup_check");
        QVERIFY(event);
        QCOMPARE(field(event->data, "result").toString(), QStringLiteral("unreachable"));
        QCOMPARE(field(event->data, "reason").toString(), QStringLiteral("timeout"));
        // An unanswered check leaves no time behind, so it does not hold back the next scheduled
        // check for six hours.
        QCOMPARE(w.stored(UpdateManager::kLastCheckKey), std::nullopt);
        // Started once: a second call does not ask again.
        await(w.manager->startStartupCheck());
        QCOMPARE(w.checks(), 1);
    }

    void startupOfferWaitsForTheFirstScheduledCheck() {
        ScopedFakeClock clock;
        World w(*clock, *m_signer);
        w.offer(QStringLiteral("optional"));
        // Started but not awaited, so that the scheduled check below meets it while it is still
        // running.
        auto startup = startTask(w.manager->startStartupCheck());
        // The main screen's check waits for the start-up check and takes its offer without asking.
        const auto offer = await(w.manager->runScheduledCheck(false));
        QVERIFY(startup->done);
        QVERIFY(offer.has_value());
        QCOMPARE(w.checks(), 1);
        // Taking the offer empties the slot; the same offer is not handed out a second time.
        QCOMPARE(w.manager->pendingOffer(), std::nullopt);
        QCOMPARE(field(w.last("startup_check")->data, "result").toString(), QStringLiteral("available"));
    }

    void manualChecksAreThrottled() {
        ScopedFakeClock clock;
        World w(*clock, *m_signer);
        w.offer(QStringLiteral("optional"));
        ManualCheckReport first = await(w.manager->checkForUpdatesManually());
        QCOMPARE(first.result, ManualCheckResult::available);
        // At 59 s the manager refuses to ask again but still hands back the decision it already
        // has. One second later the full 60 s are over and a second request goes out.
        clock->advance(Millis(59000));
        ManualCheckReport soon = await(w.manager->checkForUpdatesManually());
        QCOMPARE(soon.result, ManualCheckResult::tooSoon);
        QCOMPARE(soon.decision->versionCode, 21);
        QCOMPARE(w.checks(), 1);
        clock->advance(Millis(1000));
        QCOMPARE(await(w.manager->checkForUpdatesManually()).result, ManualCheckResult::available);
        QCOMPARE(w.checks(), 2);
        QCOMPARE(w.last("manual_check")->code, QStringLiteral("manual_check"));

        // Only answered checks count with throttleOnlyAnswered: an unreachable one is retried at once.
        clock->advance(Millis(61000));
        w.updates.plainAnswer = std::make_pair(503, QByteArray("{}"));
        // With these options an answer without a release is reported as noRelease, and a check
        // that got no answer does not start the 60 s throttle.
        const ManualCheckOptions settings{.throttleOnlyAnswered = true, .reportNoRelease = true, .waitIfBusy = true};
        QCOMPARE(await(w.manager->checkForUpdatesManually(settings)).result, ManualCheckResult::unreachable);
        w.updates.plainAnswer.reset();
        w.updates.payload = updatePayload(w.nowSecs());
        w.updates.payload["status"] = "unsupported_no_release";
        QCOMPARE(await(w.manager->checkForUpdatesManually(settings)).result, ManualCheckResult::noRelease);
        // The clock has not moved since the failed check, yet only now is the answer tooSoon,
        // because the check just before was answered. The four requests are two from the first
        // part, the 503 and the noRelease.
        QCOMPARE(await(w.manager->checkForUpdatesManually(settings)).result, ManualCheckResult::tooSoon);
        QCOMPARE(w.checks(), 4);
    }

    void manualCheckDuringTheStartupCheck() {
        ScopedFakeClock clock;
        World w(*clock, *m_signer);
        // Each answer takes 3 s of fake time, which leaves the start-up check open while the
        // manual ones come in.
        w.updates.delay = Millis(3000);
        auto startup = startTask(w.manager->startStartupCheck());
        QTRY_COMPARE(w.checks(), 1);
        // Without waitIfBusy the call returns at once and sends no request of its own.
        QCOMPARE(await(w.manager->checkForUpdatesManually()).result, ManualCheckResult::busy);
        auto waiting = startTask(w.manager->checkForUpdatesManually({.waitIfBusy = true}));
        flushEvents();
        QVERIFY(!waiting->done);
        clock->advance(Millis(3000));
        QTRY_VERIFY(startup->done);
        // The waiting call does not borrow the start-up result. It sends its own request once the
        // first check is done, and so needs another 3 s for its answer.
        QTRY_COMPARE(w.checks(), 2);
        clock->advance(Millis(3000));
        QTRY_VERIFY(waiting->done);
        QCOMPARE(waiting->value->result, ManualCheckResult::upToDate);
    }

    void laterHidesOneVersion() {
        ScopedFakeClock clock;
        World w(*clock, *m_signer);
        UpdateDecision v21;
        v21.decision = QStringLiteral("optional");
        v21.versionCode = 21;
        v21.snoozeHours = 2;
        await(w.manager->snoozeDecision(v21));
        QVERIFY(await(w.manager->isDecisionSnoozed(v21)));
        UpdateDecision v22 = v21;
        v22.versionCode = 22;
        QVERIFY(!await(w.manager->isDecisionSnoozed(v22)));
        w.offer(QStringLiteral("optional"), 21);
        // The service still offers 21, but the snooze keeps it from the caller; 22 below gets
        // through although 21 is hidden.
        QCOMPARE(await(w.manager->runScheduledCheck(false)), std::nullopt);
        w.offer(QStringLiteral("optional"), 22);
        // The check just made would otherwise hold this one back for the interval.
        w.manager->setForceNextCheck(true);
        QCOMPARE(await(w.manager->runScheduledCheck(false))->versionCode, 22);
        // One second past the 2 h, so the result does not hang on how the exact end is treated.
        clock->advance(Millis(2 * 3600 * 1000 + 1000));
        QVERIFY(!await(w.manager->isDecisionSnoozed(v21)));
        // A required decision is never snoozed; without hours the snooze lasts 24 h.
        UpdateDecision required = v21;
        required.decision = QStringLiteral("required");
        await(w.manager->snoozeDecision(required));
        // The earlier snooze of 21 has run out, so if the required decision had been stored as a
        // snooze of the same version, it would show here.
        QVERIFY(!await(w.manager->isDecisionSnoozed(v21)));
        v21.snoozeHours.reset();
        await(w.manager->snoozeDecision(v21));
        clock->advance(Millis(23 * 3600 * 1000));
        QVERIFY(await(w.manager->isDecisionSnoozed(v21)));
        // A snooze record that cannot be parsed counts as no snooze, so damaged storage cannot
        // hide an update.
        await(KeyValueStore().writeStoredString(UpdateManager::kSnoozeKey, QStringLiteral("{broken")));
        QVERIFY(!await(w.manager->isDecisionSnoozed(v21)));
    }

    void requiredDecisionSurvivesARestart() {
        ScopedFakeClock clock;
        World w(*clock, *m_signer);
        w.offer(QStringLiteral("required"));
        QSignalSpy raised(w.manager.get(), &UpdateManager::requiredDecisionChanged);
        await(w.manager->runScheduledCheck(false));
        QCOMPARE(raised.size(), 1);
        QVERIFY(w.manager->requiredDecision()->isRequired());
        const OrderedJson record = OrderedJson::parse(w.stored(UpdateManager::kRequiredKey)->toStdString());
        // The host is stored beside the signed payload. restoreRequiredGate() needs it to judge
        // the download address again, as editedHostDoesNotWidenTrust shows.
        QCOMPARE(record["host"].get<std::string>(), std::string("dl.kestrivio.app"));
        // The number kinds of the payload survive storage.
        QVERIFY(record["payload"]["release"]["version_code"].is_number_integer());

        // The next run, offline: the gate comes back from storage.
        auto again = w.makeManager(*m_signer);
        await(again->restoreRequiredGate());
        QVERIFY(again->requiredDecision().has_value());
        QCOMPARE(again->requiredDecision()->versionCode, 21);

        // An unverified answer leaves it up; up to date clears it.
        w.updates.alter = [](OrderedJson& payload) { payload["device_id"] = "dev-9"; };
        QCOMPARE(await(again->checkForUpdatesManually()).result, ManualCheckResult::unverified);
        QVERIFY(again->requiredDecision().has_value());
        w.updates.alter = nullptr;
        w.updates.payload = updatePayload(w.nowSecs());
        // Moves past the 60 s throttle, otherwise the second manual check would answer tooSoon and
        // never reach the service.
        clock->advance(Millis(60000));
        QCOMPARE(await(again->checkForUpdatesManually()).result, ManualCheckResult::upToDate);
        QCOMPARE(again->requiredDecision(), std::nullopt);
        QCOMPARE(field(w.last("gate_cleared")->data, "result").toString(), QStringLiteral("upToDate"));
        // The record has to go along with the gate in memory, or the next start would bring the
        // cleared update back.
        QCOMPARE(w.stored(UpdateManager::kRequiredKey), std::nullopt);
    }

    void expiredStoredDecisionIsDropped() {
        ScopedFakeClock clock;
        World w(*clock, *m_signer);
        w.offer(QStringLiteral("required"));
        await(w.manager->runScheduledCheck(false));
        QVERIFY(w.stored(UpdateManager::kRequiredKey).has_value());
        // 3901 s after the offer was made the stored decision no longer counts, even though its
        // signature still matches.
        clock->advance(Millis((3600 + 301) * 1000));
        auto again = w.makeManager(*m_signer);
        await(again->restoreRequiredGate());
        QCOMPARE(again->requiredDecision(), std::nullopt);
        QCOMPARE(field(w.last("gate_dropped")->data, "reason").toString(), QStringLiteral("expired"));
        QCOMPARE(w.stored(UpdateManager::kRequiredKey), std::nullopt);
    }

    // Storage failures around the required update are said, and never cost the gate.
    void storageFailuresAreSaid() {
        ScopedFakeClock clock;
        World w(*clock, *m_signer);
        w.offer(QStringLiteral("required"));
        await(w.manager->runScheduledCheck(false));
        QVERIFY(w.stored(UpdateManager::kRequiredKey).has_value());

        // An expired record that cannot be removed: said, and left for the next start.
        clock->advance(Millis((3600 + 301) * 1000));
        const QString part = KeyValueStore::filePath() + QStringLiteral(".part");
        // A directory at the .part path blocks the store from writing there, so removing the key
        // fails while reading still works.
        QVERIFY(QDir().mkpath(part));
        // ignoreMessage also makes the test fail if the message never comes, so these lines check
        // that the failure is logged. Each must be registered before the call that logs it.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Clearing the stored required update failed: ")));
        await(w.makeManager(*m_signer)->restoreRequiredGate());
        QVERIFY(QDir(part).removeRecursively());
        // Closing the store makes the next read come from the file, so the check below sees what
        // is really on disk and not a value held in memory.
        await(KeyValueStore::closeProcessStore());
        QVERIFY(w.stored(UpdateManager::kRequiredKey).has_value());

        // The preferences file cannot be read at all.
        await(KeyValueStore::closeProcessStore());
        const QString saved = KeyValueStore::filePath() + QStringLiteral(".saved");
        QVERIFY(QFile::rename(KeyValueStore::filePath(), saved));
        // With a directory in place of the preferences file, reading fails even for a user whom
        // file permissions would not stop. The real file waits under .saved and is put back
        // afterwards.
        QVERIFY(QDir().mkpath(KeyValueStore::filePath()));
        auto again = w.makeManager(*m_signer);
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Reading the stored required update failed: ")));
        await(again->restoreRequiredGate());
        QCOMPARE(again->requiredDecision(), std::nullopt);
        QVERIFY(QDir(KeyValueStore::filePath()).removeRecursively());
        QVERIFY(QFile::rename(saved, KeyValueStore::filePath()));

        // A record that does not decode is dropped with its reason.
        await(KeyValueStore().writeStoredString(UpdateManager::kRequiredKey, QStringLiteral("[1")));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Stored required update unreadable, dropped: ")));
        await(again->restoreRequiredGate());
        QCOMPARE(w.stored(UpdateManager::kRequiredKey), std::nullopt);
    }

    void editedHostDoesNotWidenTrust() {
        ScopedFakeClock clock;
        World w(*clock, *m_signer);
        // A required release on a host that only the configuration trusted when it came.
        OrderedJson release = installerRelease(QStringLiteral("https://files.example.com/k.deb"));
        OrderedJson payload = updatePayload(w.nowSecs(), QStringLiteral("required"), release);
        // The signature is real and covers the payload but not the host beside it, so the host is
        // the one part that can be edited without breaking the signature.
        OrderedJson record{{"payload", payload}, {"signature", m_signer->signJson(payload).toStdString()},
                           {"host", "example.com"}};
        await(KeyValueStore().writeStoredString(UpdateManager::kRequiredKey, QString::fromStdString(record.dump())));
        await(w.manager->restoreRequiredGate());
        // "example.com" does not cover "files.example.com": the stored host has to name the very
        // host of the download, and a parent domain would trust more than was once accepted.
        QCOMPARE(w.manager->requiredDecision(), std::nullopt);
        QCOMPARE(field(w.last("gate_dropped")->data, "reason").toString(), QStringLiteral("untrusted_host"));

        // With the exact host the same payload and signature are accepted, so the refusal above
        // came from the host alone.
        record["host"] = "files.example.com";
        await(KeyValueStore().writeStoredString(UpdateManager::kRequiredKey, QString::fromStdString(record.dump())));
        await(w.manager->restoreRequiredGate());
        QVERIFY(w.manager->requiredDecision().has_value());
    }

    void blockedReleases() {
        ScopedFakeClock clock;
        World w(*clock, *m_signer);
        w.offer(QStringLiteral("required"));
        await(w.manager->runScheduledCheck(false));
        QVERIFY(w.manager->requiredDecision().has_value());
        OrderedJson release = installerRelease();
        // This method does not fit the Linux platform that the checks report, so the release is
        // refused although its signature is valid.
        release["method"] = "app_store";
        w.updates.payload = updatePayload(w.nowSecs(), QStringLiteral("required"), release);
        w.manager->setForceNextCheck(true);
        await(w.manager->runScheduledCheck(false));
        QCOMPARE(w.manager->blockedReason(), QStringLiteral("wrong_platform"));
        // The earlier required update is withdrawn as well; the blocked reason takes its place.
        QCOMPARE(w.manager->requiredDecision(), std::nullopt);
        QCOMPARE(field(w.last("release_refused")->data, "required").toBool(), true);

        w.updates.payload = updatePayload(w.nowSecs(), QStringLiteral("optional"), release);
        w.manager->setForceNextCheck(true);
        await(w.manager->runScheduledCheck(false));
        // A refused optional release blocks nothing, so the reason left by the required one is
        // cleared and only the event is logged.
        QCOMPARE(w.manager->blockedReason(), std::nullopt);
        QCOMPARE(field(w.last("release_refused")->data, "required").toBool(), false);
    }

    void rejectedAndUnreachableAnswers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("reason");
        QTest::newRow("503") << 503 << QByteArray("{}") << int(ManualCheckResult::unreachable) << "";
        QTest::newRow("429 code") << 429 << QByteArray("{\"error\":\"rate_limited\"}") << int(ManualCheckResult::rejected)
                                  << "rate_limited";
        // An error text that is not a plain code is not passed on; the reason is built from the
        // status instead, 403 giving "http_403".
        QTest::newRow("403 free text") << 403 << QByteArray("{\"error\":\"Go Away!\"}")
                                       << int(ManualCheckResult::rejected) << "http_403";
        // Status 200 alone is not enough: without a signature the "required" in the body has no
        // effect and the result is unverified.
        QTest::newRow("200 unsigned") << 200 << QByteArray("{\"decision\":\"required\"}")
                                      << int(ManualCheckResult::unverified) << "unsigned";
    }
    void rejectedAndUnreachableAnswers() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, result);
        QFETCH(QString, reason);
        ScopedFakeClock clock;
        World w(*clock, *m_signer);
        w.updates.plainAnswer = std::make_pair(status, body);
        const ManualCheckReport report = await(w.manager->checkForUpdatesManually());
        QCOMPARE(int(report.result), result);
        // An absent reason becomes an empty string here, which is what the 503 row expects.
        QCOMPARE(report.reason.value_or(QString()), reason);
    }

    void checksCarryFreshIds() {
        ScopedFakeClock clock;
        World w(*clock, *m_signer);
        await(w.manager->checkForUpdatesManually());
        // Forced, so that the interval cannot swallow the second check, whose id is compared with
        // the first.
        w.manager->setForceNextCheck(true);
        await(w.manager->runScheduledCheck(false));
        const auto checks = w.updates.checks();
        QCOMPARE(checks.size(), 2);
        QVERIFY(FakeUpdateService::queryOf(checks[0]).queryItemValue("check_id") !=
                FakeUpdateService::queryOf(checks[1]).queryItemValue("check_id"));
        // A reply signed for another check is refused.
        w.updates.alter = [](OrderedJson& payload) { payload["check_id"] = "earlier"; };
        // 61 s pass the manual throttle, so the altered answer is really fetched.
        clock->advance(Millis(61000));
        const ManualCheckReport report = await(w.manager->checkForUpdatesManually());
        QCOMPARE(report.result, ManualCheckResult::unverified);
        // The reason names the check id, which shows that the reply was refused for belonging to
        // another check and not for a bad signature.
        QCOMPARE(report.reason, QStringLiteral("wrong_check"));
    }
};

KVIO_TEST_MAIN(TestUpdateManager)
#include "test_update_manager.moc"
