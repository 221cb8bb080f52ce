/*
 * Tests pairing by QR code at two levels. Some tests run PairingApi against a fake service and
 * look at the requests it sends and at how answers become tickets, states or errors; table tests
 * cover the address and device name rules. The others run QrPairingSession on a fake clock: a test
 * queues answers in ScriptedPairing, calls startQrPairing(), moves the time with advanceTo() and
 * compares recorded call times, cancelled ids and phase with exact values. Queued answers are used
 * first in, first out, so the order of the scripting calls is part of the scenario.
 */
#include "core/storage_errors.h"
#include "identity/device_credentials.h"
#include "signin/pairing_api.h"
#include "signin/qr_pairing_session.h"
#include "identity/session_error.h"
#include "support/fake_clock.h"
#include "support/fake_signin_routes.h"
#include "support/memory_secure_storage.h"
#include "support/test_env.h"

#include <QTest>

#include <deque>

using namespace kvio;
using namespace kvio::test;

namespace {

// Tickets use an id of 24 characters, which lies inside the accepted range of 20 to 64. The
// boundary rows pass 19, 20, 64 and 65, and other rows swap the origin.
QString qrUrl(int idLength, const QString& origin = kTestPairingOrigin) {
    return origin + QStringLiteral("/pair/") + QString(idLength, QLatin1Char('k'));
}

// A pairing service the test scripts answer by answer, on the fake clock.
class ScriptedPairing {
public:
    // One scripted answer to a create. runCreate() goes through the fields in a fixed order: it
    // waits for gate, then throws error, then returns ticket. An entry with neither error nor
    // ticket ends in a runtime_error once its gate opens.
    struct Create {
        std::optional<PairingTicket> ticket;
        std::exception_ptr error;
        // When set, the answer comes once the test settles it.
        AsyncStatePtr<void> gate;
    };
    // When fails is set, answer is ignored and runPoll() throws, so the session meets an exception
    // instead of a state.
    struct Poll {
        PairingPoll answer;
        bool fails = false;
    };

    ~ScriptedPairing() {
        // Creates still waiting end now; they touch nothing of this double afterwards.
        for (const auto& gate : gates) {
            // The list also holds the gates made by hangForever(), so a create that ran past the
            // script is released here too and its coroutine does not stay suspended.
            gate->setValue();
        }
    }

    // The expiry counts from the moment the ticket is scripted, not from when the create is
    // answered. Scripted at time 0, ticket("p1", 3, 5) runs out at 5000 ms on the fake clock. The
    // default of 600 seconds outlasts the longest run here, which is 100 seconds.
    PairingTicket ticket(const QString& id, int pollSeconds = 3, int expiresInSeconds = 600) {
        PairingTicket t;
        t.pairingId = id;
        t.qrUrl = qrUrl(24);
        t.shortCode = QStringLiteral("K7Q");
        t.expiresAt = appClock().now().addSecs(expiresInSeconds);
        t.pollInterval = std::chrono::seconds(pollSeconds);
        return t;
    }
    void answerCreate(PairingTicket t) { creates.push_back(Create{std::move(t), nullptr, nullptr}); }
    void failCreate(std::exception_ptr error) { creates.push_back(Create{std::nullopt, std::move(error), nullptr}); }
    // The gate is shared three ways: the queued entry holds runCreate() back with it, the caller
    // opens it at a chosen moment, and the destructor finds it in gates. Passing nullopt scripts a
    // create that has no ticket to give even after its release.
    AsyncStatePtr<void> gatedCreate(std::optional<PairingTicket> t) {
        auto gate = makeAsyncState<void>();
        gates.push_back(gate);
        creates.push_back(Create{std::move(t), nullptr, gate});
        return gate;
    }
    void answerPoll(PairingState state, std::optional<QString> playlistId = std::nullopt) {
        polls.push_back(Poll{PairingPoll{state, std::move(playlistId)}, false});
    }
    void failPoll() { polls.push_back(Poll{{}, true}); }

    // The returned functions hold this, so the double must outlive the session that uses them.
    // Times and ids are recorded as a call is made, before its answer is settled, so a hanging
    // create still shows up in createTimes.
    PairingTransport transport() {
        PairingTransport t;
        t.create = [this]() -> QCoro::Task<PairingTicket> {
            createTimes.push_back(appClock().elapsedMs());
            // With the script used up a create hangs, so an unplanned extra call is visible in
            // createTimes but brings no ticket.
            Create next = creates.empty() ? Create{std::nullopt, nullptr, hangForever()} : creates.front();
            if (!creates.empty()) {
                creates.pop_front();
            }
            // The entry moves into a static coroutine, so a waiting create owns its data and has
            // no way back into this object.
            return runCreate(std::move(next));
        };
        t.poll = [this](QString id) -> QCoro::Task<PairingPoll> {
            pollTimes.push_back(appClock().elapsedMs());
            polledIds.push_back(id);
            // An unscripted poll answers pending, which leaves the session waiting, so a test
            // queues only the answers that matter to it.
            Poll next = polls.empty() ? Poll{PairingPoll{PairingState::pending, {}}, false} : polls.front();
            if (!polls.empty()) {
                polls.pop_front();
            }
            return runPoll(next);
        };
        t.cancel = [this](QString id) -> QCoro::Task<> {
            // A QCoro task starts running when it is called, so the id is recorded even if the
            // caller does not await the task.
            cancelled.push_back(id);
            co_return;
        };
        return t;
    }

    std::deque<Create> creates;
    std::deque<Poll> polls;
    QList<AsyncStatePtr<void>> gates;
    QList<qint64> createTimes;
    QList<qint64> pollTimes;
    QStringList polledIds;
    QStringList cancelled;

private:
    AsyncStatePtr<void> hangForever() {
        auto gate = makeAsyncState<void>();
        gates.push_back(gate);
        return gate;
    }
    static QCoro::Task<PairingTicket> runCreate(Create next) {
        if (next.gate) {
            co_await awaitState(next.gate);
        }
        if (next.error) {
            std::rethrow_exception(next.error);
        }
        if (!next.ticket) {
            throw std::runtime_error("no answer");
        }
        co_return *next.ticket;
    }
    static QCoro::Task<PairingPoll> runPoll(Poll next) {
        if (next.fails) {
            throw KeyValueStoreTimeout(QStringLiteral("read"));
        }
        co_return next.answer;
    }
};

// A pairing client of a registered device over the fake service.
struct PairingWorld {
    // The order of these members matters: routes and client are built from service, credentials
    // from client and storage, and api from credentials. They are destroyed in reverse, so each
    // one goes before what it points to.
    FakeService service;
    FakeSignInRoutes routes{service};
    MemorySecureStorage storage;
    std::unique_ptr<ServiceApiClient> client = deviceClientFor(service);
    DeviceCredentials credentials{client.get(), buildDeviceFacts(), SecureStore(storage)};
    PairingApi api{&credentials, kTestPairingOrigin};

    // The tuple holds references, so auto [service, routes, api] names this world's own fakes and
    // not copies. The world has to stay alive as long as those names are used.
    std::tuple<FakeService&, FakeSignInRoutes&, PairingApi&> parts() { return {service, routes, api}; }
};

} // namespace

// addColumn() and QFETCH carry values by meta type, so the column types are declared here. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(std::exception_ptr)
Q_DECLARE_METATYPE(kvio::LoginQrPhase)

class TestPairing : public QObject {
    Q_OBJECT

    std::unique_ptr<ScopedFakeClock> m_clock;
    // The session calls into this object through its transport, so cleanup() drops the session
    // first.
    std::unique_ptr<ScriptedPairing> m_service;
    std::unique_ptr<QrPairingSession> m_session;
    // One entry for each delivery. An entry of nullopt means completion was reported without a
    // playlist id, which differs from an empty list, where nothing was delivered.
    QList<std::optional<QString>> m_delivered;
    // Read at the moment of delivery, so a test may still change it after the session was made.
    bool m_openResult = true;

    // Builds the session on first use, so the table tests and the PairingApi tests run without
    // one. Later calls return the same session until cleanup() drops it.
    QrPairingSession& session() {
        if (!m_session) {
            m_session = std::make_unique<QrPairingSession>(m_service->transport(),
                                                           [this](std::optional<QString> id) -> QCoro::Task<bool> {
                                                               m_delivered.push_back(id);
                                                               co_return m_openResult;
                                                           });
        }
        return *m_session;
    }
    LoginQrPhase phase() { return session().value().phase; }
    // Takes a time since the start of the fake clock, not a step: at 4000, advanceTo(20000) moves
    // on by 16000. The times within a test must therefore rise, or the step turns negative.
    void advanceTo(qint64 ms) { (*m_clock)->advance(Millis(ms - (*m_clock)->elapsedMs())); }

private slots:
    // The clock comes first because tickets read it for their expiry. m_session needs no reset
    // here, since cleanup() has already dropped it.
    void init() {
        m_clock = std::make_unique<ScopedFakeClock>();
        m_service = std::make_unique<ScriptedPairing>();
        m_delivered.clear();
        m_openResult = true;
    }
    void cleanup() {
        // The order counts. The session holds functions that point into m_service, so it goes
        // first. The service then opens its gates, flushEvents() lets the released creates run to
        // their end, and the fake clock is removed only after that.
        m_session.reset();
        m_service.reset();
        flushEvents();
        m_clock.reset();
    }

    // The rows pin down the accepted form: https, the expected host without a port, then /pair/
    // and 20 to 64 characters, with - and _ allowed among them.
    void acceptedQrUrls_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("accepted");
        const QString o = kTestPairingOrigin;
        QTest::newRow("19 id characters") << qrUrl(19) << false;
        QTest::newRow("20 id characters") << qrUrl(20) << true;
        QTest::newRow("64 id characters") << qrUrl(64) << true;
        QTest::newRow("65 id characters") << qrUrl(65) << false;
        QTest::newRow("id with - and _") << o + "/pair/abc-DEF_0123456789xyz" << true;
        // Host names ignore case, so this one is accepted. The replacement has to find pair.kvio
        // in the origin; without a match the row would only repeat the plain address.
        QTest::newRow("host in capitals") << QString(qrUrl(24)).replace("pair.kvio", "PAIR.KVIO") << true;
        QTest::newRow("query") << qrUrl(24) + "?a=1" << false;
        // A bare ?, #, @ or : leaves an empty part behind, which a check for a non-empty query,
        // fragment, user or port would let through. The "empty" rows keep such addresses refused.
        QTest::newRow("empty query") << qrUrl(24) + "?" << false;
        QTest::newRow("fragment") << qrUrl(24) + "#top" << false;
        QTest::newRow("empty fragment") << qrUrl(24) + "#" << false;
        QTest::newRow("user info") << QString(qrUrl(24)).replace("https://", "https://user:pw@") << false;
        QTest::newRow("empty user info") << QString(qrUrl(24)).replace("https://", "https://@") << false;
        // 443 is the port https uses anyway, yet the address is refused, because it may not name a
        // port at all.
        QTest::newRow("explicit port") << qrUrl(24, o + ":443") << false;
        QTest::newRow("empty port") << qrUrl(24, o + ":") << false;
        QTest::newRow("http") << QString(qrUrl(24)).replace("https://", "http://") << false;
        QTest::newRow("other host") << qrUrl(24, "https://pair.other.example") << false;
        QTest::newRow("subdomain of the host") << qrUrl(24, "https://x.pair.kvio-test.example") << false;
        // The length is within range, so the refusal has to come from the % sign. Decoded, the id
        // would fall into two path segments.
        QTest::newRow("encoded slash") << o + "/pair/kkkkkkkkkkkk%2Fkkkkkkkkkkkk" << false;
        QTest::newRow("trailing slash") << qrUrl(24) + "/" << false;
        QTest::newRow("other path") << o + "/pairing/kkkkkkkkkkkkkkkkkkkkkkkk" << false;
        QTest::newRow("not an address") << "pair kkkkkkkkkkkkkkkkkkkkkkkk" << false;
        QTest::newRow("empty") << QString() << false;
    }
    void acceptedQrUrls() {
        QFETCH(QString, url);
        QFETCH(bool, accepted);
        QCOMPARE(isAcceptedQrUrl(url, kTestPairingOrigin), accepted);
    }

    void pairingClientOverTheService() {
        PairingWorld world;
        auto [service, routes, api] = world.parts();

        // Without an interval in the service's answer the ticket falls back to 3 seconds, as
        // checked below.
        routes.pollInterval.reset();
        const PairingTicket ticket = await(api.createPairingSession(PairingPurpose::addPlaylist));
        QCOMPARE(ticket.pairingId, QStringLiteral("pair-1"));
        QVERIFY(isAcceptedQrUrl(ticket.qrUrl, kTestPairingOrigin));
        QCOMPARE(ticket.pollInterval, std::chrono::seconds(3));
        QCOMPARE(ticket.virtualMac, std::optional<QString>(QStringLiteral("02:00:00:00:00:01")));
        QVERIFY(ticket.expiresAt > QDateTime::currentDateTimeUtc());
        const QJsonObject body = routes.bodiesTo(FakeSignInRoutes::kCreate).first();
        QCOMPARE(body.value("purpose").toString(), QStringLiteral("add_playlist"));
        QVERIFY(!body.contains("device_name"));

        QCOMPARE(await(api.pollPairingSession(ticket.pairingId)).state, PairingState::pending);
        routes.completeSession(ticket.pairingId, QStringLiteral("srv-9"));
        const PairingPoll done = await(api.pollPairingSession(ticket.pairingId));
        QCOMPARE(done.state, PairingState::completed);
        QCOMPARE(done.playlistId, std::optional<QString>(QStringLiteral("srv-9")));
        // The service already holds this session as completed, but the queued reply is what
        // counts: a 503 and a status word the client does not know both become unknown instead of
        // an exception, which lets the caller simply poll again.
        routes.queue(FakeSignInRoutes::kPoll, 503, "{}");
        QCOMPARE(await(api.pollPairingSession(ticket.pairingId)).state, PairingState::unknown);
        routes.queue(FakeSignInRoutes::kPoll, 200, "{\"status\":\"teleported\"}");
        QCOMPARE(await(api.pollPairingSession(ticket.pairingId)).state, PairingState::unknown);

        await(api.cancelPairingSession(ticket.pairingId));
        QCOMPARE(routes.idsOf(FakeSignInRoutes::kCancel), QStringList({"pair-1"}));

        // An id that is no id never reaches a request path.
        const int before = int(service.calls().size());
        // For an unusable id, poll gives unknown and cancel returns without an error. The
        // unchanged call count shows that neither sent a request.
        QCOMPARE(await(api.pollPairingSession(QStringLiteral("../devices/me"))).state, PairingState::unknown);
        await(api.cancelPairingSession(QStringLiteral("a/b")));
        QCOMPARE(int(service.calls().size()), before);
    }

    // Failures are compared as text. A refusal carries the service's own code, or pairing_failed
    // when the body has none. A 201 can fail as well: a refused address keeps that status in its
    // SessionError, while other unusable fields give an IdentityFormatError.
    void pairingCreateFailures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure");
        QTest::newRow("refusal with a code")
            << 422 << QByteArray("{\"error\":\"too_many_sessions\"}") << "SessionError(too_many_sessions, 422)";
        QTest::newRow("refusal without a code") << 500 << QByteArray("{}") << "SessionError(pairing_failed, 500)";
        QTest::newRow("address on another host")
            << 201
            << QByteArray("{\"pairing_id\":\"p1\",\"qr_url\":\"https://evil.example/pair/kkkkkkkkkkkkkkkkkkkkkkkk\","
                          "\"short_code\":\"A\",\"expires_at\":\"2030-01-01T00:00:00Z\"}")
            << "SessionError(qr_link_refused, 201)";
        // This body lacks expires_at too, yet the address is what gets reported, so the address is
        // checked before the expiry.
        QTest::newRow("no address") << 201 << QByteArray("{\"pairing_id\":\"p1\"}")
                                    << "SessionError(qr_link_refused, 201)";
        QTest::newRow("unreadable expiry")
            << 201
            << QByteArray("{\"pairing_id\":\"p1\",\"qr_url\":\"https://pair.kvio-test.example/pair/"
                          "kkkkkkkkkkkkkkkkkkkkkkkk\",\"short_code\":\"A\",\"expires_at\":\"soon\"}")
            << "IdentityFormatError(pairing answer with an unreadable expires_at)";
        // The id has to be fit for the poll and cancel paths, where ../ would lead to another
        // endpoint, so it is refused before a ticket exists.
        QTest::newRow("pairing id unfit for a path")
            << 201
            << QByteArray("{\"pairing_id\":\"../me\",\"qr_url\":\"https://pair.kvio-test.example/pair/"
                          "kkkkkkkkkkkkkkkkkkkkkkkk\",\"short_code\":\"A\",\"expires_at\":\"2030-01-01T00:00:00Z\"}")
            << "IdentityFormatError(pairing answer with an unusable pairing_id)";
    }
    void pairingCreateFailures() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        PairingWorld world;
        auto [service, routes, api] = world.parts();
        routes.queue(FakeSignInRoutes::kCreate, status, body);
        QCOMPARE(failureOf(api.createPairingSession(PairingPurpose::recover)), failure);
        QCOMPARE(routes.bodiesTo(FakeSignInRoutes::kCreate).first().value("purpose").toString(),
                 QStringLiteral("recover"));
    }

    // The model is trimmed and the maker, with a capital first letter, is put in front unless the
    // model already names it in any letter case. A blank model gives no name even with a maker,
    // and 70 characters are cut to 60.
    void deviceNames_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("maker");
        QTest::addColumn<QString>("name");
        QTest::newRow("no model") << " "
                                  << "acme" << QString();
        QTest::newRow("maker put first") << "Box 4K"
                                         << "acme"
                                         << "Acme Box 4K";
        QTest::newRow("model names the maker") << "ACME Box"
                                               << "acme"
                                               << "ACME Box";
        QTest::newRow("no maker") << " Box "
                                  << ""
                                  << "Box";
        QTest::newRow("cut at 60") << QString(70, 'm') << "" << QString(60, 'm');
    }
    void deviceNames() {
        QFETCH(QString, model);
        QFETCH(QString, maker);
        QFETCH(QString, name);
        // A missing name becomes a null QString, which compares equal to an empty one, so these
        // rows do not tell the two apart.
        QCOMPARE(pairingDeviceName(model, maker).value_or(QString()), name);
    }

    // With a 2 second interval the gaps between polls are 2, 4, 8 and 15 seconds: each unknown
    // answer doubles the wait, and the third doubling, to 16, is cut to 15. The pending answer at
    // 29000 resets it, so the next poll comes 2 seconds later, at 31000.
    void pollBackOffGrowsOnUnknownAnswersAndResets() {
        m_service->answerCreate(m_service->ticket("p1", 2));
        m_service->answerPoll(PairingState::unknown);
        m_service->failPoll(); // a poll that cannot be made counts as unknown
        m_service->answerPoll(PairingState::unknown);
        m_service->answerPoll(PairingState::pending);
        session().startQrPairing();
        flushEvents();
        QCOMPARE(phase(), LoginQrPhase::waiting);
        advanceTo(32000);
        QCOMPARE(m_service->pollTimes, QList<qint64>({2000, 6000, 14000, 29000, 31000}));
        QCOMPARE(phase(), LoginQrPhase::waiting);
    }

    void ticketExpiringBetweenPolls_data() {
        QTest::addColumn<int>("lastAnswer");
        QTest::addColumn<LoginQrPhase>("phase");
        QTest::newRow("still pending") << int(PairingState::pending) << LoginQrPhase::expired;
        QTest::newRow("completed meanwhile") << int(PairingState::completed) << LoginQrPhase::completed;
    }
    // The ticket lasts 5 seconds and is polled every 3. The second poll would be due at 6000,
    // after the end, so it is made at 5000 instead, and its answer decides between expired and
    // completed. A pairing finished in the last seconds is therefore not lost.
    void ticketExpiringBetweenPolls() {
        QFETCH(int, lastAnswer);
        QFETCH(LoginQrPhase, phase);
        m_service->answerCreate(m_service->ticket("p1", 3, 5));
        m_service->answerPoll(PairingState::pending);
        m_service->answerPoll(PairingState(lastAnswer), QStringLiteral("srv-1"));
        session().startQrPairing();
        advanceTo(4000);
        QCOMPARE(m_service->pollTimes, QList<qint64>({3000}));
        advanceTo(5000);
        QCOMPARE(m_service->pollTimes, QList<qint64>({3000, 5000}));
        // The fetched column hides the method of the same name, hence this->.
        QCOMPARE(this->phase(), phase);
        advanceTo(30000);
        QCOMPARE(m_service->pollTimes.size(), 2);
        // Neither an expired nor a completed session is cancelled on the service.
        QVERIFY(m_service->cancelled.isEmpty());
    }

    // The first create hangs, so the refresh overtakes it and p2 becomes the current ticket. When
    // the old create answers after all, its ticket must not replace p2, and its session is
    // cancelled because nobody will use it.
    void refreshCancelsTheOldSessionAndALateCreate() {
        AsyncStatePtr<void> late = m_service->gatedCreate(m_service->ticket("late"));
        m_service->answerCreate(m_service->ticket("p2"));
        m_service->answerCreate(m_service->ticket("p3"));
        session().startQrPairing();
        flushEvents();
        QCOMPARE(phase(), LoginQrPhase::starting);
        session().startQrPairing(); // the screen's refresh while the first create runs
        flushEvents();
        QCOMPARE(session().value().ticket->pairingId, QStringLiteral("p2"));
        late->setValue();
        flushEvents();
        QCOMPARE(m_service->cancelled, QStringList({"late"}));
        QCOMPARE(session().value().ticket->pairingId, QStringLiteral("p2"));

        // This time the replaced session has a ticket already, so the refresh itself cancels p2.
        // The poll at 3000 asks for p3 alone, which shows that p2's polling has stopped.
        session().startQrPairing();
        flushEvents();
        QCOMPARE(m_service->cancelled, QStringList({"late", "p2"}));
        QCOMPARE(session().value().ticket->pairingId, QStringLiteral("p3"));
        advanceTo(3000);
        QCOMPARE(m_service->polledIds, QStringList({"p3"}));

        session().disposeQrSession();
        // Disposing cancels right away, without an event loop turn in between, and the count of
        // polled ids stays at 1 for the next 57 seconds.
        QCOMPARE(m_service->cancelled, QStringList({"late", "p2", "p3"}));
        advanceTo(60000);
        QCOMPARE(m_service->polledIds.size(), 1);
    }

    // Each row gives the reason shown and the create times. Status 0 is reported as unreachable
    // whatever its code says. Status 0, a 503 and a storage time-out are tried again, while a 422,
    // a refused address and an unknown exception end after a single create.
    void createFailures_data() {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QList<qint64>>("creates");
        // The waits between these times are 5, 10, 20, 30 and 30 seconds: they double from 5 and
        // stop growing at 30.
        const QList<qint64> retried = {0, 5000, 15000, 35000, 65000, 95000};
        QTest::newRow("refusal") << std::make_exception_ptr(SessionError("too_many_sessions", 422))
                                 << "too_many_sessions" << QList<qint64>{0};
        QTest::newRow("no connection") << std::make_exception_ptr(SessionError("registration_failed", 0))
                                       << "unreachable" << retried;
        QTest::newRow("server error") << std::make_exception_ptr(SessionError("pairing_failed", 503))
                                      << "pairing_failed" << retried;
        QTest::newRow("refused address") << std::make_exception_ptr(SessionError("qr_link_refused", 201))
                                         << "qr_link_refused" << QList<qint64>{0};
        QTest::newRow("storage time-out")
            << std::make_exception_ptr(KeyValueStoreTimeout("read")) << "storage" << retried;
        QTest::newRow("malformed answer")
            << std::make_exception_ptr(std::runtime_error("broken")) << "error" << QList<qint64>{0};
    }
    void createFailures() {
        QFETCH(std::exception_ptr, error);
        QFETCH(QString, reason);
        QFETCH(QList<qint64>, creates);
        // Retried rows use six failures by 95000, and the next create would come at 125000. Eight
        // entries keep the script from running out, which would turn a failure into a hanging
        // create.
        for (int i = 0; i < 8; ++i) {
            m_service->failCreate(error);
        }
        session().startQrPairing();
        flushEvents();
        QCOMPARE(phase(), LoginQrPhase::unavailable);
        QCOMPARE(session().value().reason, std::optional<QString>(reason));
        advanceTo(100000);
        QCOMPARE(m_service->createTimes, creates);
    }

    // The first create never answers. After 30 seconds it is given up with the reason timeout, and
    // the first retry follows 5 seconds later, at 35000. The check at 29999 pins the limit to the
    // millisecond.
    void createRunningOutOfTimeIsRetried() {
        m_service->gatedCreate(std::nullopt);
        m_service->answerCreate(m_service->ticket("p2"));
        session().startQrPairing();
        advanceTo(29999);
        QCOMPARE(phase(), LoginQrPhase::starting);
        advanceTo(30000);
        QCOMPARE(phase(), LoginQrPhase::unavailable);
        QCOMPARE(session().value().reason, std::optional<QString>(QStringLiteral("timeout")));
        advanceTo(35000);
        QCOMPARE(phase(), LoginQrPhase::waiting);
        QCOMPARE(m_service->createTimes, QList<qint64>({0, 35000}));
    }

    void deliveryOutcomes_data() {
        QTest::addColumn<bool>("withId");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<LoginQrPhase>("phase");
        QTest::newRow("opened") << true << true << LoginQrPhase::completed;
        QTest::newRow("not opened") << true << false << LoginQrPhase::unavailable;
        QTest::newRow("completed without a playlist id") << false << false << LoginQrPhase::unavailable;
    }
    void deliveryOutcomes() {
        QFETCH(bool, withId);
        QFETCH(bool, opens);
        QFETCH(LoginQrPhase, phase);
        m_openResult = opens;
        m_service->answerCreate(m_service->ticket("p1"));
        // Used only by the refresh at the end, in the rows where opening failed.
        m_service->answerCreate(m_service->ticket("p2"));
        m_service->answerPoll(PairingState::completed,
                              withId ? std::optional<QString>(QStringLiteral("srv-4")) : std::nullopt);
        session().startQrPairing();
        advanceTo(3000);
        QCOMPARE(m_delivered, QList<std::optional<QString>>({withId ? std::optional<QString>("srv-4") : std::nullopt}));
        QCOMPARE(this->phase(), phase);
        if (phase == LoginQrPhase::unavailable) {
            QCOMPARE(session().value().reason, std::optional<QString>(QStringLiteral("open_failed")));
        }
        // A failed opening is not retried by itself: polling has stopped, and the create count of
        // 2 below leaves room for the refresh alone.
        advanceTo(60000);
        QCOMPARE(m_service->pollTimes.size(), 1);
        // A refresh starts over after a failed opening; after a completed one nothing starts.
        session().startQrPairing();
        flushEvents();
        QCOMPARE(m_service->createTimes.size(), opens ? 1 : 2);
    }

    // By the time of the resume at 20000 the next poll is long overdue, so it follows shortly:
    // after 300 ms when the last answer was pending, after 1000 ms when it was unknown.
    void pauseAndResume_data() {
        QTest::addColumn<bool>("failedBefore");
        QTest::addColumn<qint64>("nextPoll");
        QTest::newRow("after pending answers") << false << qint64(20300);
        QTest::newRow("after an unknown answer") << true << qint64(21000);
    }
    void pauseAndResume() {
        QFETCH(bool, failedBefore);
        QFETCH(qint64, nextPoll);
        m_service->answerCreate(m_service->ticket("p1", 3));
        m_service->answerPoll(failedBefore ? PairingState::unknown : PairingState::pending);
        session().startQrPairing();
        // Counting starts before the pause, but those first 4 seconds alone should not bring 15
        // changes; they have to go on through the 16 paused seconds.
        int changes = 0;
        const auto counting = connect(&session(), &QrPairingSession::valueChanged, this, [&changes] { ++changes; });
        advanceTo(4000);
        session().pauseQrSession();
        advanceTo(20000);
        QCOMPARE(m_service->pollTimes, QList<qint64>({3000}));
        QVERIFY(changes >= 15); // the countdown keeps ticking while paused
        session().resumeQrSession();
        advanceTo(nextPoll - 1);
        QCOMPARE(m_service->pollTimes.size(), 1);
        advanceTo(nextPoll);
        QCOMPARE(m_service->pollTimes, QList<qint64>({3000, nextPoll}));
        // The slot writes to a local variable, while the session lives on until cleanup(), so the
        // connection has to end before this function returns.
        disconnect(counting);
    }

    // The failed create would be retried at 5000, but the pause holds that back. Resuming at 60000
    // does not create at once: it waits the second step, so the create comes at 70000.
    void resumeAfterUnreachableRetriesAgain() {
        m_service->failCreate(std::make_exception_ptr(SessionError("registration_failed", 0)));
        m_service->answerCreate(m_service->ticket("p1"));
        session().startQrPairing();
        flushEvents();
        session().pauseQrSession();
        advanceTo(60000);
        QCOMPARE(m_service->createTimes.size(), 1);
        session().resumeQrSession();
        // The retry count goes on where the paused retry left it: 10 s.
        advanceTo(69999);
        QCOMPARE(m_service->createTimes.size(), 1);
        advanceTo(70000);
        QCOMPARE(m_service->createTimes, QList<qint64>({0, 70000}));
        QCOMPARE(phase(), LoginQrPhase::waiting);
    }
};

KVIO_TEST_MAIN(TestPairing)
#include "test_pairing.moc"
