/*
 * Runs whole service sessions against loopback fakes of the device registry, the hub routes and
 * the playlist service, then checks what was sent, in which order, and what state is left. Network
 * replies arrive in real time while the session's timers run on a fake clock, so tests advance the
 * clock to fire a timer and then flush or poll events to let coroutines and replies move on. The
 * environment lends the session raw access to storage and clock owned by the fixture, so a session
 * must be gone before cleanup() takes those down. Startup has two stages: the start call returns
 * once the stores are loaded, and the remaining steps end with startupFinished().
 */
#include "core/key_value_store.h"
#include "core/settings_store.h"
#include "identity/device_identity_manager.h"
#include "lines/delivery_inbox.h"
#include "lines/line_keys.h"
#include "lines/line_services.h"
#include "lines/line_session.h"
#include "lines/playlist_store.h"
#include "net/dns_settings.h"
#include "net/network_core.h"
#include "service/diagnostics_queue.h"
#include "service/domain_telemetry.h"
#include "session/hub_refresher.h"
#include "session/inbox_loop.h"
#include "session/service_session.h"
#include "session/startup_step_runner.h"
#include "service/signed_config.h"
#include "support/fake_clock.h"
#include "support/fake_device_registry.h"
#include "support/fake_hub_routes.h"
#include "support/fake_playlist_service.h"
#include "support/memory_credential_store.h"
#include "support/memory_secure_storage.h"
#include "support/service_session_world.h"
#include "support/test_env.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// The device's secure storage, with keys whose reads fail and a gate that
// holds every read back while it is set.
class TestStorage final : public SecureStorageBackend {
public:
    // Public so that tests can plant and inspect stored values directly, past the gate and the
    // failing keys.
    MemorySecureStorage memory;
    // Consulted by read() alone: writing or removing a listed key still works. Clearing the set
    // makes the keys readable again in the middle of a test.
    QSet<QString> failingReads;
    // Null means reads are not held. A test that sets it has to complete it with setValue() before
    // a held read can go on.
    AsyncStatePtr<void> readGate;

    // The gate comes first and the failing keys are looked up after it opens, so a key added while
    // a read is held still makes that read fail.
    QCoro::Task<std::optional<QString>> read(QString key) override {
        if (readGate) {
            // The wait gets its own copy of the pointer, so replacing readGate meanwhile does not
            // change what this read waits for.
            co_await awaitState(AsyncStatePtr<void>(readGate));
        }
        if (failingReads.contains(key)) {
            // An unreachable key throws, which callers must be able to tell from a missing key,
            // reported as an empty optional.
            throw SecureStoreUnavailable(QStringLiteral("test: key unreachable"));
        }
        co_return co_await memory.read(key);
    }
    QCoro::Task<> write(QString key, QString value) override { co_await memory.write(key, value); }
    QCoro::Task<> remove(QString key) override { co_await memory.remove(key); }
};

// Four distinct ids, so each action in the hub's answer is an entry of its own. The last one is
// looked for again in the Idempotency-Key of its acknowledgement.
const QString kActionRefresh = QStringLiteral("00000000-0000-4000-8000-000000000001");
const QString kActionSync = QStringLiteral("00000000-0000-4000-8000-000000000002");
const QString kActionUpdates = QStringLiteral("00000000-0000-4000-8000-000000000003");
const QString kActionDiagnostics = QStringLiteral("00000000-0000-4000-8000-000000000004");

// Wraps the wait in a task that await() can run. The session is taken by reference and has to live
// until the task ends, which the blocking await() at the call sites ensures.
QCoro::Task<> finished(ServiceSession& session) {
    co_await awaitState(session.startupFinished());
}

// Returns the position of the first match in arrival order, or -1 when there is none. The target
// is matched by prefix, so a query string or a longer path below it counts too.
int indexOf(const QList<ReceivedRequest>& calls, const QByteArray& method, const QByteArray& prefix) {
    for (int i = 0; i < calls.size(); ++i) {
        if (calls[i].method == method && calls[i].target.startsWith(prefix)) {
            return i;
        }
    }
    return -1;
}

} // namespace

// Qt Test calls init() and cleanup() around each test slot and around each data row, so rows share
// no fixture state either. The helpers above the slots section are not run as tests.
class TestServiceSession : public QObject {
    Q_OBJECT

    std::unique_ptr<ScopedFakeClock> m_clock;
    // Rebuilt for each test, so recorded calls and prepared answers do not leak from one test into
    // the next.
    std::unique_ptr<ServiceSessionWorld> m_world;
    // Owned here and lent to the environment as a raw pointer; it has to outlive the session made
    // from that environment.
    std::unique_ptr<TestStorage> m_storage;

    // Returns the environment by value, so a test can change build settings or callbacks before it
    // creates a session.
    ServiceSessionEnvironment environment(bool managed = true) {
        // The first star reaches the scoped holder, the second the clock inside it.
        return m_world->environment(m_storage.get(), **m_clock, managed);
    }

    // Waits for both stages of startup. Nothing here advances the clock, so a test whose startup
    // has to sit out a timeout must create the session itself and move time in a loop.
    std::unique_ptr<ServiceSession> startedSession(ServiceSessionEnvironment env) {
        auto session = createServiceSession(std::move(env));
        await(session->startServiceSession());
        await(finished(*session));
        return session;
    }

    // Every startup event: those already uploaded and those still queued.
    QList<QJsonObject> startupEvents(ServiceSession& session) {
        // Startup may have uploaded part of its events already, so neither the requests nor the
        // queue alone gives the full picture. Uploaded events come first, then the queued ones,
        // and stepFailures() hands that order on to exact list comparisons.
        QList<QJsonObject> events;
        for (const ReceivedRequest& request : m_world->routes.callsTo("POST", FakeHubRoutes::kDiagnostics)) {
            for (const QJsonValue& event : FakeHubRoutes::bodyOf(request).value("events").toArray()) {
                events << event.toObject();
            }
        }
        const OrderedJson queued = await(session.diagnostics()->loadDiagnosticsQueue());
        for (const auto& event : queued) {
            // Queued events use another JSON type; dumping and parsing them again gives both
            // sources one type that can be compared.
            events << QJsonDocument::fromJson(QByteArray::fromStdString(event.dump())).object();
        }
        return events;
    }

    // Reduces the events to the data objects of those coded step_failed, such as {"step":
    // "restore_config", "error": "error"}. An empty list means that no failed step was recorded.
    QList<QJsonObject> stepFailures(ServiceSession& session) {
        QList<QJsonObject> failures;
        for (const QJsonObject& event : startupEvents(session)) {
            if (event.value("code") == QStringLiteral("step_failed")) {
                failures << event.value("data").toObject();
            }
        }
        return failures;
    }

    // Plants one line under three separate keys, directly in the backing map. Call it before the
    // session is started, because loading the stores is what turns these keys into a playlist.
    void storeLegacyLine() {
        m_storage->memory.values.insert(line_keys::kServerKey, QStringLiteral("http://line.test:8080"));
        m_storage->memory.values.insert(line_keys::kUserKey, QStringLiteral("viewer"));
        m_storage->memory.values.insert(line_keys::kPasswordKey, QStringLiteral("secret-pw"));
    }

private slots:
    void init() {
        // These values live outside the rebuilt fixture. A report remembered as sent or a notice
        // remembered as seen by an earlier test could otherwise change what the next one sends.
        for (const QString& key : {hub_keys::kReportSent, hub_keys::kNoticesSeen, DiagnosticsQueue::kStorageKey,
                                   DnsSettings::kServerKey, DnsSettings::kUserKey, DomainTelemetry::kStorageKey}) {
            await(KeyValueStore().removeStoredValue(key));
        }
        // The clock is installed first and removed last in cleanup(), so world and storage exist
        // entirely under fake time.
        m_clock = std::make_unique<ScopedFakeClock>();
        m_world = std::make_unique<ServiceSessionWorld>();
        m_storage = std::make_unique<TestStorage>();
        // The settings store is one instance for the whole process, so it has to be reset rather
        // than rebuilt.
        SettingsStore::instance().resetForTests();
    }
    void cleanup() {
        // A failed check returns from a test at once and may leave the gate closed. Opening it
        // lets held reads finish instead of staying suspended on a storage about to be destroyed.
        if (m_storage->readGate) {
            m_storage->readGate->setValue();
        }
        // Resumed coroutines still touch the storage, so they must run before the resets below.
        flushEvents();
        m_world.reset();
        m_storage.reset();
        m_clock.reset();
    }

    // Two independent ways to end up without a service. An empty domains column keeps the fake's
    // own domains, so the first row shows that the switch alone is enough.
    void storeOnlySession_data() {
        QTest::addColumn<QString>("managed");
        QTest::addColumn<QString>("domains");
        QTest::newRow("switch off") << "off"
                                    << "";
        // The switch is on here, but a plain http domain does not count, which leaves the session
        // without a usable one.
        QTest::newRow("no https domain") << "on"
                                         << "http://api.test";
    }
    // A store-only session offers playlists and diagnostics but no service objects, arms no timer
    // and sends nothing, even when its refresher is called directly.
    void storeOnlySession() {
        QFETCH(QString, managed);
        QFETCH(QString, domains);
        ServiceSessionEnvironment env = environment();
        env.build.managedService = managed;
        if (!domains.isEmpty()) {
            env.build.apiDomains = domains;
        }
        storeLegacyLine();
        auto session = createServiceSession(env);
        QVERIFY(!session->isManaged());
        QVERIFY(!session->apiClient() && !session->credentials() && !session->hub() && !session->playlistSync() &&
                !session->signedConfig() && !session->identityManager() && !session->telemetry());
        QVERIFY(!session->deliveryInbox());
        QVERIFY(session->playlistStore() && session->diagnostics());
        // Both states are done before any start, so code waiting on them goes straight on. In a
        // managed session they begin undone, as managedSessionObjects() checks.
        QVERIFY(session->restoreConfigDone()->isDone());
        QVERIFY(session->configFetched()->isDone());
        // Lines work on the session's own store, and the sync callback stays empty because there
        // is nothing to sync with.
        QCOMPARE(session->lineServices().store.data(), session->playlistStore());
        QVERIFY(!session->lineServices().startPlaylistSync);

        await(session->startServiceSession());
        QVERIFY(session->startupFinished()->isDone());
        // The stores are loaded (the legacy line became a playlist); nothing else runs.
        QCOMPARE(await(session->playlistStore()->listPlaylists()).size(), 1);
        QVERIFY(!session->hubRefresher().hasTimer() && !session->inboxLoop().hasTimer());
        await(session->hubRefresher().refreshHub(true));
        QVERIFY(!session->hubRefresher().hasTimer());
        // Counts timers on the whole fake clock, not just those of the two loops, so nothing can
        // wake up later.
        QCOMPARE((**m_clock).activeTimers(), 0);
        QVERIFY(m_world->service.calls().isEmpty());
    }

    void managedSessionObjects() {
        ServiceSessionEnvironment env = environment();
        // Surrounding spaces and upper case must not matter for the switch.
        env.build.managedService = QStringLiteral(" ON ");
        auto session = createServiceSession(env);
        QVERIFY(session->isManaged());
        QVERIFY(session->apiClient() && session->credentials() && session->hub() && session->playlistSync() &&
                session->signedConfig() && session->identityManager() && session->telemetry() &&
                session->diagnostics());
        QCOMPARE(session->apiDomainsSnapshot(), QStringList{m_world->service.origin()});
        QVERIFY(session->pairing && session->activation && session->serviceLogin);
        QVERIFY(session->appContent() && session->supportReports());
        QVERIFY(!session->restoreConfigDone()->isDone());
        QVERIFY(!session->configFetched()->isDone());
        // The order of these three checks matters: the first getter merely looks, deliveryInbox()
        // creates the inbox on demand, and after that both return the same object.
        QVERIFY(!session->existingDeliveryInbox());
        QVERIFY(session->deliveryInbox());
        QCOMPARE(session->deliveryInbox(), session->existingDeliveryInbox());
        // The hooks and the sync callback are how changes in the store and on a line reach the
        // session, so they have to be in place before the start.
        QVERIFY(session->playlistStore()->hasActiveChangedHook());
        QVERIFY(session->playlistStore()->hasCredentialsChangedHook());
        QVERIFY(session->lineServices().startPlaylistSync);
        QCOMPARE(session->updateCheckRequests(), 0);
        QVERIFY(!session->identity() && !session->lastSyncResult() && !session->recoveryRestore());
        // Nothing is sent before the session is started.
        flushEvents();
        QVERIFY(m_world->service.calls().isEmpty());

        // A line that outlives the session holds its store no more.
        const LineServices kept = session->activeLineSession()->services();
        session.reset();
        // kept is a copy taken before the reset, so its store can turn null only by following the
        // lifetime of the object. Holders of such a copy have to check it before use.
        QVERIFY(!kept.store);
    }

    // Two overlapping starts must both wait for the same store load: the second may not return
    // early just because the first is already under way.
    void laterStartWaitsForStoreLoad() {
        // Closed before the session exists, so that no read can slip through ahead of it.
        m_storage->readGate = makeAsyncState<void>();
        auto session = createServiceSession(environment(false));
        auto first = startTask(session->startServiceSession());
        auto second = startTask(session->startServiceSession());
        // Gives both starts the chance to finish too early; without it the two checks below would
        // prove nothing.
        flushEvents();
        QVERIFY(!first->done);
        QVERIFY(!second->done);
        m_storage->readGate->setValue();
        QTRY_VERIFY(first->done && second->done);
        QVERIFY(first->error.isEmpty() && second->error.isEmpty());
    }

    // Follows one successful startup from stored line to armed timers: order of requests, client
    // actions with their acknowledgements, a notice with its receipt, and the release of the
    // shared client at the end.
    void startupAgainstService() {
        storeLegacyLine();
        // A stored configuration whose signature does not verify is ignored.
        m_storage->memory.values.insert(SignedConfig::kStorageKey,
                                        QStringLiteral("{\"config\":{\"issued_at\":5,\"api_domains\":"
                                                       "[\"https://stored.test\"]},\"signature\":\"AAAA\"}"));
        // The served configuration names another domain as well. Neither it nor the stored one may
        // replace the built-in list, whatever their issued_at values of 1 and 5.
        m_world->routes.setAnswer("GET", FakeHubRoutes::kConfig, 200,
                                  "{\"config\":{\"issued_at\":1,\"api_domains\":[\"https://other.test\"]},"
                                  "\"signature\":\"bm90LWEtc2lnbmF0dXJl\"}");
        m_world->routes.queue("GET", FakeHubRoutes::kActions, 200,
                              "{\"actions\":[{\"id\":\"" + kActionRefresh.toUtf8() +
                                  "\",\"type\":\"refresh_config\"},"
                                  "{\"id\":\"" +
                                  kActionSync.toUtf8() +
                                  "\",\"type\":\"sync_playlists\"},"
                                  "{\"id\":\"" +
                                  kActionUpdates.toUtf8() +
                                  "\",\"type\":\"check_updates\"},"
                                  "{\"id\":\"" +
                                  kActionDiagnostics.toUtf8() + "\",\"type\":\"send_diagnostics\"}]}");
        m_world->routes.setAnswer("GET", FakeHubRoutes::kNotices, 200,
                                  "{\"notices\":[{\"id\":9,\"text\":{\"en\":\"Maintenance tonight\"},"
                                  "\"severity\":\"maintenance\",\"requires_ack\":true}]}");

        auto session = createServiceSession(environment());
        int updateSignals = 0;
        // Connected before the start, because the check_updates action is carried out during
        // startup and its signal would be missed later.
        connect(session.get(), &ServiceSession::updateCheckRequestsChanged, this, [&] { ++updateSignals; });
        await(session->startServiceSession());
        // The stored playlists are loaded when start returns.
        QCOMPARE(await(session->playlistStore()->listPlaylists()).size(), 1);
        await(finished(*session));

        QVERIFY(session->restoreConfigDone()->isDone() && session->identityDone()->isDone());
        // An answer that is not applied still counts as fetched, so no retry is due for it.
        QVERIFY(session->configFetched()->isDone() && session->configFetchedOk() && session->startupSteps().configStepPassed());
        // The configuration's signature does not verify: the built-in domains stay.
        QCOMPARE(session->apiDomainsSnapshot(), QStringList{m_world->service.origin()});
        QVERIFY(session->identity());
        QCOMPARE(session->identity()->virtualMac, QStringLiteral("02:00:00:00:00:01"));
        // Two levels to check: a result exists, so a sync ran, and it holds no error.
        QVERIFY(session->lastSyncResult() && !session->lastSyncResult()->error);
        // The line planted on the device has reached the playlist service through the sync.
        QCOMPARE(m_world->playlists.playlists.size(), 1);
        QVERIFY(stepFailures(*session).isEmpty());

        const QList<ReceivedRequest> calls = m_world->service.calls();
        const int registered = indexOf(calls, "POST", "/api/v1/devices/register");
        const int config = indexOf(calls, "GET", "/api/v1/config");
        const int playlists = indexOf(calls, "GET", "/api/v1/playlists");
        const int report = indexOf(calls, "POST", "/api/v1/devices/me/report");
        const int actions = indexOf(calls, "GET", "/api/v1/client-actions");
        const int notices = indexOf(calls, "GET", "/api/v1/notices");
        const int inbox = indexOf(calls, "GET", "/api/v1/inbox");
        // One explicit check is enough. A missing call has index -1, and since the chain below
        // must rise strictly from a value of at least 0, it also proves that the other six calls
        // took place.
        QVERIFY(registered >= 0);
        QVERIFY2(registered < config && config < playlists && playlists < report && report < actions &&
                     actions < notices && notices < inbox,
                 qPrintable(QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                                .arg(registered)
                                .arg(config)
                                .arg(playlists)
                                .arg(report)
                                .arg(actions)
                                .arg(notices)
                                .arg(inbox)));

        // The four client actions, each acknowledged.
        const auto acks = m_world->routes.callsUnder("POST", "/api/v1/client-actions/");
        // Acknowledgements arrive in the order of the actions in the answer, which is what the
        // indexes 0 to 3 below rely on.
        QCOMPARE(acks.size(), 4);
        QCOMPARE(FakeHubRoutes::bodyOf(acks[0]), QJsonObject({{"result", "ok"}}));
        // Checked field by field, since the sync's acknowledgement also carries the applied
        // revisions and would not equal the bare ok object.
        QCOMPARE(FakeHubRoutes::bodyOf(acks[1]).value("result"), QStringLiteral("ok"));
        QVERIFY(FakeHubRoutes::bodyOf(acks[1]).value("applied_revisions").isObject());
        QCOMPARE(FakeHubRoutes::bodyOf(acks[2]), QJsonObject({{"result", "ok"}}));
        QCOMPARE(FakeHubRoutes::bodyOf(acks[3]), QJsonObject({{"result", "ok"}}));
        // The key is derived from the action's id, so sending the same acknowledgement again would
        // carry the same key.
        QCOMPARE(acks[3].headers.valueOr("Idempotency-Key"), "ack-" + kActionDiagnostics.toUtf8());
        // The counter and the signal are checked separately: one request must raise both exactly
        // once.
        QCOMPARE(session->updateCheckRequests(), 1);
        QCOMPARE(updateSignals, 1);
        // The comparisons sit inside a condition, so without this flag a missing report would pass
        // unnoticed.
        bool reported = false;
        for (const QJsonObject& event : startupEvents(*session)) {
            if (event.value("code") == QStringLiteral("diagnostic_report")) {
                reported = true;
                QCOMPARE(event.value("data").toObject().value("playlists").toInt(), 1);
                QCOMPARE(event.value("data").toObject().value("last_sync_ok").toBool(), true);
                QCOMPARE(event.value("data").toObject().value("api_domains").toInt(), 1);
            }
        }
        QVERIFY(reported);

        // The notice is published, then its receipt taken.
        QCOMPARE(session->notices().size(), 1);
        // Taken as a copy, because the receipt removes the notice from the list and would leave a
        // reference into it dangling.
        const ServiceNotice notice = session->notices().first();
        await(session->sendNoticeReceipt(notice, true));
        QVERIFY(session->notices().isEmpty());
        // By now the single notice has led to two posted receipts in total.
        QCOMPARE(m_world->routes.callsUnder("POST", "/api/v1/notices/").size(), 2);

        QVERIFY(session->hubRefresher().hasTimer());
        QVERIFY(session->inboxLoop().hasTimer());
        // The session lends its client to the process-wide settings store and has to take it back
        // on destruction, or the store would keep a dangling pointer.
        QCOMPARE(SettingsStore::instance().apiClient() != nullptr, true);
        session.reset();
        QVERIFY(!SettingsStore::instance().apiClient());
    }

    // Makes two stored keys unreadable and checks that startup still runs to its end, which
    // failures it records, and how identity retries back off until the storage recovers.
    void stepFailuresAndIdentityRetries() {
        m_storage->failingReads = {SignedConfig::kStorageKey, identity_keys::kDeviceId};
        auto session = startedSession(environment());
        const QList<QJsonObject> failures = stepFailures(*session);
        // The unreadable identity is a SessionError: retried, never a failed identity step; the
        // reclaim check that needs it fails with its code.
        QCOMPARE(failures, (QList<QJsonObject>{{{"step", "restore_config"}, {"error", "error"}},
                                               {{"step", "identity_reclaim"}, {"error", "identity_unreadable"}}}));
        // A step that failed still completes its state; otherwise whatever waits on it would hang.
        QVERIFY(session->restoreConfigDone()->isDone() && session->identityDone()->isDone());
        QVERIFY(!session->identity());
        QCOMPARE(session->startupSteps().identityRetryCount(), 1);
        // An unreadable device id is not taken for a missing one, so the device does not register
        // as if it were new.
        QVERIFY(m_world->registry.callsTo("POST", "/api/v1/devices/register").isEmpty());

        // The wait doubles after each failure. Starting from a count of 1, the retries after 5, 10
        // and 20 s bring it to 4, each checked one millisecond early and then exactly on time.
        for (const int delay : {5000, 10000, 20000}) {
            const int before = session->startupSteps().identityRetryCount();
            (**m_clock).advance(Millis(delay - 1));
            flushEvents();
            QCOMPARE(session->startupSteps().identityRetryCount(), before);
            (**m_clock).advance(Millis(1));
            QTRY_COMPARE(session->startupSteps().identityRetryCount(), before + 1);
        }

        // The store can be read again: the next retry registers and resets the count.
        m_storage->failingReads.clear();
        (**m_clock).advance(Millis(40000));
        // Following the same doubling, the fourth wait is 40 s. Success clears the count, so a
        // later failure would begin with short waits again.
        QTRY_VERIFY(session->identity().has_value());
        QCOMPARE(session->startupSteps().identityRetryCount(), 0);
        QCOMPARE(m_world->registry.callsTo("POST", "/api/v1/devices/register").size(), 1);
    }

    // No configuration answer is prepared here, so each fetch ends without one and the full retry
    // schedule can be observed.
    void configRetriesOnIdentityChange() {
        auto session = startedSession(environment());
        // A passed step means that startup has moved on, not that a configuration arrived; the
        // next check shows the difference.
        QVERIFY(session->startupSteps().configStepPassed());
        QVERIFY(!session->configFetchedOk());
        const auto configCalls = [this] { return m_world->routes.callsTo("GET", FakeHubRoutes::kConfig).size(); };
        QCOMPARE(configCalls(), 1);

        // The first retry goes at once; the following ones wait 10, 20, 40, 80 and 160 s.
        session->startupSteps().scheduleConfigRetry();
        QTRY_COMPARE(configCalls(), 2);
        for (int retry = 1; retry < 6; ++retry) {
            QTRY_VERIFY(!session->configFetched()->isDone());
            flushEvents();
            session->startupSteps().scheduleConfigRetry();
            // A second call while a retry is already waiting must not add another: the number of
            // requests still rises by just one per round.
            session->startupSteps().scheduleConfigRetry();
            // Doubles with each round: 5000 << 1 is 10000 ms for the first pass and 5000 << 5 is
            // 160000 ms for the last.
            const qint64 wait = 5000LL << retry;
            (**m_clock).advance(Millis(wait - 1));
            flushEvents();
            QCOMPARE(configCalls(), retry + 1);
            (**m_clock).advance(Millis(1));
            QTRY_COMPARE(configCalls(), retry + 2);
        }
        // Six retries are the limit. Together with the fetch at startup that makes the 7 calls
        // expected below, and a further request to schedule is ignored even after an hour.
        QCOMPARE(session->startupSteps().configRetryCount(), 6);
        flushEvents();
        session->startupSteps().scheduleConfigRetry();
        (**m_clock).advance(Millis(3600000));
        flushEvents();
        QCOMPARE(configCalls(), 7);
    }

    // Once a configuration has been answered, retries stop. The answer here carries no signature
    // and an empty configuration, and still counts as fetched.
    void answeredConfigEndsRetries() {
        auto session = startedSession(environment());
        m_world->routes.setAnswer("GET", FakeHubRoutes::kConfig, 200, "{\"config\":{}}");
        // Triggers a new fetch without any clock movement, now that an answer is in place.
        session->startupSteps().onIdentityChanged();
        QTRY_VERIFY(session->configFetchedOk());
        QVERIFY(session->configFetched()->isDone());
        const int calls = m_world->routes.callsTo("GET", FakeHubRoutes::kConfig).size();
        // Has to do nothing. The 600 s that follow are well beyond the longest retry wait of 160
        // s, so a scheduled retry would show.
        session->startupSteps().scheduleConfigRetry();
        (**m_clock).advance(Millis(600000));
        flushEvents();
        QCOMPARE(m_world->routes.callsTo("GET", FakeHubRoutes::kConfig).size(), calls);
    }

    // The hub's poll_after is in seconds and sets the refresh timer: 120 becomes 120000 ms, with
    // no poll at 119999 ms and one at 120000 ms.
    void hubTimerFollowsPollAfter() {
        m_world->routes.setAnswer("GET", FakeHubRoutes::kActions, 200, "{\"actions\":[],\"poll_after\":120}");
        auto session = startedSession(environment());
        const auto actionPolls = [this] { return m_world->routes.callsTo("GET", FakeHubRoutes::kActions).size(); };
        QCOMPARE(actionPolls(), 1);
        QCOMPARE(session->hub()->refreshInterval(), Millis(120000));
        (**m_clock).advance(Millis(119999));
        flushEvents();
        QCOMPARE(actionPolls(), 1);
        (**m_clock).advance(Millis(1));
        QTRY_COMPARE(actionPolls(), 2);
        QTRY_COMPARE(m_world->routes.callsTo("GET", FakeHubRoutes::kNotices).size(), 2);
        // Same facts: the report is not sent again.
        QCOMPARE(m_world->routes.callsTo("POST", FakeHubRoutes::kReport).size(), 1);
        QVERIFY(session->hubRefresher().hasTimer());

        // A malformed notice list keeps the notices published before and still re-arms the timer.
        m_world->routes.setAnswer("GET", FakeHubRoutes::kNotices, 200,
                                  "{\"notices\":[{\"id\":3,\"text\":{\"en\":\"x\"}}]}");
        (**m_clock).advance(Millis(120000));
        QTRY_COMPARE(session->notices().size(), 1);
        m_world->routes.setAnswer("GET", FakeHubRoutes::kNotices, 200, "{\"notices\":\"wrong\"}");
        (**m_clock).advance(Millis(120000));
        // Waits for the request count, as the notices themselves are meant to stay unchanged: one
        // call at startup, one after the first interval, then the valid list and the malformed one
        // make 4.
        QTRY_COMPARE(m_world->routes.callsTo("GET", FakeHubRoutes::kNotices).size(), 4);
        flushEvents();
        QCOMPARE(session->notices().size(), 1);
        QVERIFY(session->hubRefresher().hasTimer());
    }
    void recoveryRestoresActivePlaylist_data() {
        QTest::addColumn<bool>("syncFails");
        QTest::newRow("sync succeeds") << false;
        QTest::newRow("sync fails") << true;
    }
    // A recovered device has playlists but no active one. The restore syncs and activates the
    // playlist; when the sync fails, a marker stays in storage and nothing is activated.
    void recoveryRestoresActivePlaylist() {
        QFETCH(bool, syncFails);
        // Added before the start, so the startup sync already brings the playlist to the device,
        // though without making it active.
        m_world->playlists.addRecord(
            QStringLiteral("srv-1"),
            FakePlaylistService::xtreamCredentials(QStringLiteral("http://line.test"), QStringLiteral("viewer")));
        auto session = startedSession(environment());
        QCOMPARE(await(session->playlistStore()->listPlaylists()).size(), 1);
        QVERIFY(!await(session->playlistStore()->loadActivePlaylist()));
        // Queued after startup has finished, so the failure hits the restore's own sync and not
        // the one at startup.
        if (syncFails) {
            m_world->playlists.queue("GET", "/api/v1/playlists", 503, "{\"error\":\"unavailable\"}");
        }
        QVERIFY(!session->recoveryRestore());
        // The state must exist as soon as this call returns, so that callers can wait on it right
        // away.
        session->startRecoveryRestore();
        QVERIFY(session->recoveryRestore());
        // The state is passed as a parameter, so the coroutine keeps it in its own frame for the
        // whole wait.
        await(
            [](AsyncStatePtr<void> state) -> QCoro::Task<> { co_await awaitState(state); }(session->recoveryRestore()));

        const auto active = await(session->playlistStore()->loadActivePlaylist());
        QCOMPARE(active.has_value(), !syncFails);
        // Read from the backing map rather than through the session, to show what would remain
        // after a restart.
        QCOMPARE(m_storage->memory.values.contains(session_keys::kActiveAfterRecovery), syncFails);
        QVERIFY(session->lastSyncResult());
        QCOMPARE(session->lastSyncResult()->error.has_value(), syncFails);
        if (!syncFails) {
            QCOMPARE(active->remoteId, QStringLiteral("srv-1"));
        }
    }

    // In the background the inbox is not polled but its timer is armed again; otherwise polling
    // would never resume once the app returns.
    void pausedAppSkipsInboxPollButRearms() {
        bool foreground = false;
        ServiceSessionEnvironment env = environment();
        // Captures the local by reference, so changing it later alters what the session sees at
        // its next tick. The local is declared before the session and therefore outlives it.
        env.isAppInForeground = [&foreground] { return foreground; };
        auto session = startedSession(env);
        QVERIFY(m_world->routes.callsTo("GET", "/api/v1/inbox").isEmpty());
        QVERIFY(session->inboxLoop().hasTimer());
        foreground = true;
        (**m_clock).advance(DeliveryInbox::kDefaultInterval);
        QTRY_COMPARE(m_world->routes.callsTo("GET", "/api/v1/inbox").size(), 1);
        QTRY_VERIFY(session->inboxLoop().hasTimer());
    }

    // The session passes DNS choices on to the network core and lends its origin guard to lines;
    // both links must end with the session. The core is declared first, so it outlives the
    // session.
    void networkCoreWiring() {
        NetworkCore core;
        ServiceSessionEnvironment env = environment();
        env.networkCore = &core;
        auto session = createServiceSession(env);
        QVERIFY(session->originGuard());
        const LineServices kept = session->activeLineSession()->services();
        QCOMPARE(kept.originGuard(), session->originGuard());
        QCOMPARE(core.currentMode(), DnsMode::automatic);
        QVERIFY(await(m_world->dns.setUserDnsChoice(DnsMode::google)));
        QCOMPARE(core.currentMode(), DnsMode::google);
        session.reset();
        // The guard the session made went with it: a line left over reaches no server.
        QVERIFY(!kept.originGuard());
        // The session's connections are gone with it.
        QVERIFY(await(m_world->dns.setUserDnsChoice(DnsMode::cloudflare)));
        // The settings accept the new choice, yet the core stays at the previous one because
        // nobody passes it on any more.
        QCOMPARE(core.currentMode(), DnsMode::google);
    }
    // With no reachable service, startup must still come to its end and leave the hub timer armed,
    // so that contact can be tried again later.
    void unreachableServiceStillReachesHub() {
        ServiceSessionEnvironment env = environment();
        env.build.apiDomains = FakeService::deadOrigin();
        auto session = createServiceSession(env);
        await(session->startServiceSession());
        // Moves up to 200 s of fake time, one second per step. The bound turns a startup that
        // never ends into a failed check instead of an endless loop.
        for (int i = 0; i < 200 && !session->startupFinished()->isDone(); ++i) {
            (**m_clock).advance(Millis(1000));
            QTest::qWait(5); // a poll step: the loopback requests run on real time
        }
        QVERIFY(session->startupFinished()->isDone());
        QVERIFY(session->hubRefresher().hasTimer());
        QVERIFY(!session->configFetchedOk());
        QVERIFY(!session->identity());
        QVERIFY(session->lastSyncResult() && session->lastSyncResult()->error);
        // The identity step swallows the registration's SessionError; only the reclaim check raises it.
        QCOMPARE(stepFailures(*session),
                 (QList<QJsonObject>{{{"step", "identity_reclaim"}, {"error", "registration_failed"}}}));
    }
    // A slow reclaim check may not hold up the rest of startup: the step is abandoned after 10 s
    // and the configuration is fetched next.
    void reclaimStepWaitsAtMostTenSeconds() {
        // The reclaim check after the registration takes longer than 10 s: the vault never
        // answers (4 s each) and neither does the enrolment (8 s).
        m_world->vault->hang = true;
        // Several hanging answers are prepared, so that a repeated enrolment request hangs like
        // the first.
        for (int i = 0; i < 6; ++i) {
            m_world->registry.queueHang("POST", "/api/v1/devices/me/reclaim-secret");
        }
        auto session = createServiceSession(environment());
        await(session->startServiceSession());
        // The registration goes over loopback while the clock stands still; the
        // reclaim starts at the vault, which never answers.
        QTRY_VERIFY_WITH_TIMEOUT(!m_world->registry.callsTo("POST", "/api/v1/devices/register").isEmpty() &&
                                     m_world->vault->hanging > 0,
                                 20000);
        // Measured from the moment the vault is reached, since the limit is counted from the
        // reclaim and not from the session's start.
        const qint64 reclaimStarted = (**m_clock).elapsedMs();
        // Time moves only until the step gives up; then the configuration is
        // asked for with the clock standing at that moment.
        for (int i = 0; i < 80 && !session->startupSteps().identityStepsDone(); ++i) {
            (**m_clock).advance(Millis(250));
        }
        QVERIFY(session->startupSteps().identityStepsDone());
        const qint64 stepsDone = (**m_clock).elapsedMs();
        // The loop moves in steps of 250 ms and allows 20 s in all, so a 10 s limit shows up a
        // little off the exact value; half a second either way absorbs that.
        QVERIFY2(stepsDone - reclaimStarted >= 9500 && stepsDone - reclaimStarted <= 10500,
                 qPrintable(QString::number(stepsDone - reclaimStarted)));
        QTRY_VERIFY_WITH_TIMEOUT(!m_world->routes.callsTo("GET", FakeHubRoutes::kConfig).isEmpty(), 20000);
        // The request went out with no further fake time passing, which shows that nothing else
        // was being waited for.
        QCOMPARE((**m_clock).elapsedMs(), stepsDone);
        QVERIFY(session->startupSteps().identityStepsDone());
        for (int i = 0; i < 200 && !session->startupFinished()->isDone(); ++i) {
            (**m_clock).advance(Millis(1000));
            QTest::qWait(2); // a poll step: the loopback requests run on real time
        }
        // Looks for this one entry rather than comparing the whole list, so other recorded
        // failures do not matter. A step cut off by the limit is recorded with the plain code
        // error.
        QVERIFY(stepFailures(*session).contains(QJsonObject({{"step", "identity_reclaim"}, {"error", "error"}})));
    }
};

// The moc include after this line is needed because the Q_OBJECT class is defined in a .cpp file;
// it has to stay below the class.
KVIO_TEST_MAIN(TestServiceSession)
#include "test_service_session.moc"
