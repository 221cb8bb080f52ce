/*
 * Runs runOverOrigins against scripted servers and checks which ones it asks, how long it waits
 * and what it reports, then tests classifyTransportError and parseRetryAfter by themselves.
 * attemptOf turns a Script into the attempt function; each attempt logs its origin and takes the
 * next Step from that origin's list. Tests about time set up a fake clock before the run starts
 * and move it by hand, while the others simply await the result. All runs use one shared health
 * registry, which tests also fill beforehand or read afterwards to check what a run left in it.
 */
#include "core/async_state.h"
#include "core/key_value_store.h"
#include "lines/failover_runner.h"
#include "net/doh_transport.h"
#include "net/http_errors.h"
#include "support/fake_clock.h"
#include "support/fake_provider.h"
#include "support/test_env.h"

#include <QFile>

using namespace kvio;
using namespace kvio::test;
using namespace std::chrono_literals;

namespace {

// What a scripted server does with one attempt: answer after a delay, never
// answer, or fail.
struct Step {
    // Empty for a step that hangs or throws. scripted() reads it only after both those cases have
    // been dealt with.
    std::optional<OriginOutcome> outcome;
    Millis delay{0};
    bool hang = false;
    std::exception_ptr error;
};

// Shared between the test and its attempts, since an attempt that hangs goes on after the runner
// has given up on it and still needs the script.
struct Script {
    // Used from the front, one step for each attempt. An origin with no steps left fails with
    // "connect", so servers that are down need no script.
    QHash<QString, QList<Step>> steps;
    // Written when an attempt starts, so attempts that later time out or are cancelled are in it
    // too.
    QStringList calls;
    // Settled when the test ends, so hanging attempts finish with it.
    AsyncStatePtr<void> released = makeAsyncState<void>();
};

// Leaves retryAfter empty; tests about rate limits fill it in afterwards.
OriginOutcome outcome(AttemptKind kind, const char* detail) {
    return {kind, QString::fromLatin1(detail), std::nullopt};
}
Step answers(AttemptKind kind, const char* detail, Millis delay = 0ms) {
    return {outcome(kind, detail), delay, false, nullptr};
}
Step hangs() {
    return {std::nullopt, 0ms, true, nullptr};
}

// Takes its arguments by value because the coroutine may be suspended after the caller's own are
// gone. The limits are ignored on purpose of the tests: a time-out seen in a result is then the
// runner's doing and not the attempt's.
QCoro::Task<AttemptResult<QString>> scripted(std::shared_ptr<Script> script, QString origin, AttemptLimits) {
    script->calls << origin;
    QList<Step>& steps = script->steps[origin];
    // The step is copied out before the first co_await. Another attempt may change the hash while
    // this one is suspended, and the reference to the list might no longer hold.
    const Step step = steps.isEmpty() ? answers(AttemptKind::transport, "connect") : steps.takeFirst();
    if (step.hang) {
        const auto released = script->released;
        co_await awaitState(released);
        co_return AttemptResult<QString>{outcome(AttemptKind::transport, "connect"), std::nullopt};
    }
    if (step.delay.count() > 0) {
        // Sleeps on the app clock, so a fake clock decides when the answer comes.
        co_await appClock().sleep(step.delay);
    }
    if (step.error) {
        std::rethrow_exception(step.error);
    }
    // A value goes with every kind of outcome, failures included. Tests can thus see that the
    // runner keeps it for an account answer and drops it for a transport failure or a rate limit.
    co_return AttemptResult<QString>{*step.outcome, QStringLiteral("answer of ") + origin};
}

AttemptFunction<QString> attemptOf(std::shared_ptr<Script> script) {
    // The lambda is not a coroutine itself. It passes the script on as an argument, which the
    // coroutine keeps even if the lambda is destroyed meanwhile.
    return [script](QString origin, AttemptLimits limits) { return scripted(script, origin, limits); };
}

const QString A = QStringLiteral("http://a.test");
const QString B = QStringLiteral("http://b.test");
const QString C = QStringLiteral("http://c.test");
const QString D = QStringLiteral("http://d.test");

OriginHealthRegistry& registry() {
    return OriginHealthRegistry::instance();
}

} // namespace

// These types serve as data columns, so QTest must be able to store them in a QVariant.
Q_DECLARE_METATYPE(QList<Step>)
Q_DECLARE_METATYPE(std::exception_ptr)
Q_DECLARE_METATYPE(std::optional<QString>)

class FailoverRunnerTest : public QObject {
    Q_OBJECT

    LineOriginKey key = lineOriginKeyFor(A, QStringLiteral("bob"));
    std::shared_ptr<Script> script;

    // Starts a run without waiting for its end, so that the test can move the clock or cancel
    // halfway. The events are flushed so that the first attempt is already under way when the test
    // goes on.
    std::shared_ptr<Outcome<OriginFailoverResult<QString>>>
    start(const QStringList& origins, OriginFailoverPolicy policy = {}, std::optional<CancelToken> token = {}) {
        auto out = startTask(runOverOrigins<QString>(registry(), key, origins, attemptOf(script), policy, token));
        flushEvents();
        return out;
    }

private slots:
    void init() {
        startFreshLineRun();
        script = std::make_shared<Script>();
    }

    void cleanup() {
        // Lets attempts that still hang finish, and the flush lets them do so inside their own
        // test and not during the next.
        script->released->setValue();
        flushEvents();
    }

    void timeoutThenNextServerAnswers() {
        ScopedFakeClock clock;
        script->steps[A] = {hangs()};
        script->steps[B] = {answers(AttemptKind::ok, "ok", 300ms)};
        auto run = start({A, B});
        // One attempt may take 8000 ms by default. At that moment A is given up and B is asked,
        // but B needs 300 ms more, so the run is not done yet.
        clock->advance(8000ms);
        QVERIFY(!run->done);
        clock->advance(300ms);
        QVERIFY(run->done);
        const auto& result = *run->value;
        QCOMPARE(result.outcome, outcome(AttemptKind::ok, "ok"));
        QCOMPARE(result.value, std::optional<QString>("answer of " + B));
        QCOMPARE(result.origin, std::optional<QString>(B));
        QCOMPARE(result.originIndex, std::optional<int>(1));
        QCOMPARE(result.attempts.size(), 2);
        QCOMPARE(result.attempts[0].outcome, outcome(AttemptKind::transport, "timeout"));
        QCOMPARE(result.attempts[0].ms, 8000);
        QCOMPARE(result.elapsedMs, 8300);
        // The server that answered is tried first next time.
        QCOMPARE(registry().orderOrigins(key, {A, B}).first(), 1);
    }

    void temporaryFailureIsRetriedOnce_data() {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<qint64>("elapsed");
        // The second 502 ends the run, as one retry is all a server gets. Both attempts answer at
        // once, so the 400 ms are the pause between them.
        QTest::newRow("two 502") << QList<Step>{answers(AttemptKind::temporary, "http_502"),
                                                answers(AttemptKind::temporary, "http_502")}
                                 << 2 << "http_502" << qint64(400);
        QTest::newRow("502 then ok") << QList<Step>{answers(AttemptKind::temporary, "http_502"),
                                                    answers(AttemptKind::ok, "ok")}
                                     << 2 << "ok" << qint64(400);
    }
    void temporaryFailureIsRetriedOnce() {
        QFETCH(QList<Step>, steps);
        QFETCH(int, attempts);
        QFETCH(QString, detail);
        QFETCH(qint64, elapsed);
        ScopedFakeClock clock;
        script->steps[A] = steps;
        auto run = start({A});
        // One millisecond short of the pause the run must still be waiting; the next step of the
        // clock brings the retry and its answer.
        clock->advance(399ms);
        QVERIFY(!run->done);
        clock->advance(1ms);
        QVERIFY(run->done);
        QCOMPARE(run->value->attempts.size(), attempts);
        QCOMPARE(run->value->outcome.detail, detail);
        QCOMPARE(run->value->elapsedMs, elapsed);
    }

    void noRetryWhenTheDelayWouldLeaveTooLittleTime() {
        ScopedFakeClock clock;
        // 18.8 s pass before the 502: 1.2 s are left, less 400 ms is below 1 s.
        script->steps[A] = {answers(AttemptKind::temporary, "http_502", 18800ms)};
        OriginFailoverPolicy policy;
        // Raised above 18.8 s, because the default of 8 s would end the attempt before its 502
        // arrives.
        policy.attemptTimeout = 19000ms;
        auto run = start({A}, policy);
        clock->advance(18800ms);
        QVERIFY(run->done);
        QCOMPARE(run->value->attempts.size(), 1);
        QCOMPARE(run->value->outcome.kind, AttemptKind::temporary);
        // The run ended because no retry was worth while and no server was left, not because its
        // time was up.
        QCOMPARE(run->value->deadlineHit, false);
    }

    void catalogueStyleRunDoesNotRetry() {
        script->steps[A] = {answers(AttemptKind::temporary, "http_503")};
        script->steps[B] = {answers(AttemptKind::account, "http_401")};
        OriginFailoverPolicy policy;
        // Without retries a temporary failure moves straight on to B. The account answer there is
        // final, so C is not asked.
        policy.retryTemporary = false;
        const auto result = await(runOverOrigins<QString>(registry(), key, {A, B, C}, attemptOf(script), policy));
        QCOMPARE(script->calls, QStringList({A, B}));
        QCOMPARE(result.outcome, outcome(AttemptKind::account, "http_401"));
        QVERIFY(result.value);
        QCOMPARE(result.origin, std::optional<QString>(B));
    }

    void overallDeadlineStopsTheWalk() {
        ScopedFakeClock clock;
        for (const QString& o : {A, B, C, D}) {
            script->steps[o] = {hangs()};
        }
        auto run = start({A, B, C, D});
        // The two full attempts use 8 s each and leave 4 s of the 20 s for C. D is never asked.
        clock->advance(20000ms);
        QVERIFY(run->done);
        const auto& result = *run->value;
        QCOMPARE(script->calls, QStringList({A, B, C}));
        QCOMPARE(result.attempts[2].ms, 4000);
        QVERIFY(result.deadlineHit);
        QCOMPARE(result.outcome, outcome(AttemptKind::transport, "timeout"));
        // Nobody answered, so the result names no server, although three were tried.
        QCOMPARE(result.originIndex, std::nullopt);
        QCOMPARE(result.elapsedMs, 20000);
    }

    void mostOriginsTriedIsALimit() {
        OriginFailoverPolicy policy;
        // The unscripted servers fail at once, so only this limit keeps C from being asked.
        policy.maxOrigins = 2;
        const auto result = await(runOverOrigins<QString>(registry(), key, {A, B, C}, attemptOf(script), policy));
        QCOMPARE(script->calls, QStringList({A, B}));
        QCOMPARE(result.outcome, outcome(AttemptKind::transport, "connect"));
        QVERIFY(!result.value);
    }

    void refusalEndsTheCheckAndPagesDoNot() {
        script->steps[A] = {answers(AttemptKind::intercepted, "html")};
        script->steps[B] = {answers(AttemptKind::account, "invalid")};
        const auto result = await(runOverOrigins<QString>(registry(), key, {A, B, C}, attemptOf(script), {}));
        QCOMPARE(script->calls, QStringList({A, B}));
        QCOMPARE(result.outcome, outcome(AttemptKind::account, "invalid"));
        QCOMPARE(result.originIndex, std::optional<int>(1));
        // An intercepted answer counts no failure against its server.
        QCOMPARE(registry().healthSet(key.lineKey)->records.value(originId(A)).failures, 0);
    }

    void rateLimitedProviderIsNotAsked() {
        ScopedFakeClock clock;
        OriginOutcome limited = outcome(AttemptKind::rateLimited, "rate_limited");
        limited.retryAfter = 12s;
        // The limit is recorded for another user on A, yet it holds back this user's run and B as
        // well: it belongs to the provider and not to one line.
        registry().recordOriginOutcome(lineOriginKeyFor(A, QStringLiteral("another user")), A, limited);
        clock->advance(500ms);
        const auto result = await(runOverOrigins<QString>(registry(), key, {A, B}, attemptOf(script), {}));
        QVERIFY(script->calls.isEmpty());
        QCOMPARE(result.outcome.kind, AttemptKind::rateLimited);
        // What is reported is the time still left: 12 s less the 500 ms that have passed.
        QCOMPARE(result.outcome.retryAfter, std::optional<Millis>(11500ms));
        QVERIFY(result.rateLimitedBeforeStart);
        QVERIFY(result.attempts.isEmpty());
    }

    void a429EndsTheRunWithItsServer() {
        OriginOutcome limited = outcome(AttemptKind::rateLimited, "rate_limited");
        limited.retryAfter = 60s;
        // Built by hand because answers() has no way to pass a retryAfter.
        script->steps[A] = {Step{limited, 0ms, false, nullptr}};
        const auto result = await(runOverOrigins<QString>(registry(), key, {A, B}, attemptOf(script), {}));
        QCOMPARE(script->calls, QStringList({A}));
        // The server that set the limit is named, but its value is dropped and B is not asked.
        QCOMPARE(result.originIndex, std::optional<int>(0));
        QVERIFY(!result.value);
        // The limit stays in the registry, where it can stop a later run before its first attempt.
        QVERIFY(registry().providerRateLimitRemaining(key));
    }

    void cancelEndsTheRunAtOnce() {
        ScopedFakeClock clock;
        script->steps[A] = {hangs()};
        CancelToken token;
        auto run = start({A, B}, {}, token);
        clock->advance(1000ms);
        token.cancel();
        // The cancelled run carries on through the event loop, so it is not done until the events
        // are flushed. The clock stays at 1000 ms, well short of the attempt's time-out.
        flushEvents();
        QVERIFY(run->done);
        QCOMPARE(run->value->outcome, cancelledOutcome());
        QCOMPARE(run->value->originIndex, std::nullopt);
        // The attempt cut short is still listed, but it must not count as a failure of A.
        QCOMPARE(run->value->attempts.size(), 1);
        QCOMPARE(script->calls, QStringList({A}));
        QCOMPARE(registry().healthSet(key.lineKey)->records.value(originId(A)).failures, 0);
    }

    void cancelDuringTheRetryWait() {
        ScopedFakeClock clock;
        script->steps[A] = {answers(AttemptKind::temporary, "http_500"), answers(AttemptKind::ok, "ok")};
        CancelToken token;
        auto run = start({A}, {}, token);
        clock->advance(100ms);
        token.cancel();
        // Takes the clock to 500 ms, past the 400 ms at which the retry was due. The second step
        // would answer "ok", so a single call shows that the retry was really dropped.
        clock->advance(400ms);
        QVERIFY(run->done);
        QCOMPARE(run->value->outcome, cancelledOutcome());
        QCOMPARE(script->calls.size(), 1);
    }

    void noOriginsAtAll() {
        // Blank entries are left out, which makes this an empty list. The run then ends with an
        // outcome of its own and does not throw.
        const auto result = await(runOverOrigins<QString>(registry(), key, {" ", ""}, attemptOf(script), {}));
        QCOMPARE(result.outcome, outcome(AttemptKind::intercepted, "no_origins"));
        QVERIFY(result.attempts.isEmpty());
    }

    void thrownErrorsAreTransportFailures() {
        // An exception from an attempt must not leave the runner. It becomes a transport failure
        // and the walk goes on to B.
        script->steps[A] = {
            Step{std::nullopt, 0ms, false, std::make_exception_ptr(SocketError(QStringLiteral("Connection refused")))}};
        script->steps[B] = {answers(AttemptKind::ok, "ok")};
        const auto result = await(runOverOrigins<QString>(registry(), key, {A, B}, attemptOf(script), {}));
        QCOMPARE(result.attempts[0].outcome, outcome(AttemptKind::transport, "connect"));
        QCOMPARE(result.outcome.kind, AttemptKind::ok);
    }

    void everyAttemptReachesTheHook() {
        QStringList seen;
        OriginFailoverPolicy policy;
        policy.reportAttempt = [&](const QString& origin, const QString& detail, qint64) {
            seen << origin + QLatin1Char(' ') + detail;
            // An error in the hook must not disturb the run: B is still asked and its attempt is
            // reported too.
            throw std::runtime_error("telemetry broke");
        };
        script->steps[A] = {answers(AttemptKind::intercepted, "html")};
        script->steps[B] = {answers(AttemptKind::ok, "ok")};
        const auto result = await(runOverOrigins<QString>(registry(), key, {A, B}, attemptOf(script), policy));
        QCOMPARE(result.outcome.kind, AttemptKind::ok);
        QCOMPARE(seen, QStringList({A + " html", B + " ok"}));
    }

    void coolingServersAreSkipped() {
        // Two transport failures in a row are enough to put A on hold, and the run then goes to B
        // without trying A first.
        for (int i = 0; i < 2; ++i) {
            registry().recordOriginOutcome(key, A, outcome(AttemptKind::transport, "connect"));
        }
        script->steps[B] = {answers(AttemptKind::ok, "ok")};
        await(runOverOrigins<QString>(registry(), key, {A, B}, attemptOf(script), {}));
        QCOMPARE(script->calls, QStringList({B}));
    }

    void transportErrorsAreClassified_data() {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<QString>("detail");
        const auto socket = [](const char* text) {
            return std::make_exception_ptr(SocketError(QString::fromLatin1(text)));
        };
        QTest::newRow("client time-out") << std::make_exception_ptr(HttpTimeoutError("Response head timed out"))
                                         << "timeout";
        QTest::newRow("lookup") << std::make_exception_ptr(HostLookupError("x.test", "no_such_name")) << "dns";
        QTest::newRow("no address") << socket("No address associated with hostname") << "dns";
        QTest::newRow("nodename") << socket("nodename nor servname provided") << "dns";
        QTest::newRow("tls type") << std::make_exception_ptr(DohTlsError("bad")) << "tls";
        // The text also speaks of a host name, yet this has to count as "tls" and not as "dns".
        QTest::newRow("handshake") << socket("TLS handshake failed: The host name did not match") << "tls";
        // A plain runtime_error shows that the message is read whatever the exception's type.
        QTest::newRow("certificate") << std::make_exception_ptr(std::runtime_error("certificate has expired")) << "tls";
        QTest::newRow("reset") << socket("Connection reset by peer") << "reset";
        QTest::newRow("closed") << socket("The remote host closed the connection") << "reset";
        QTest::newRow("broken pipe") << socket("Broken pipe") << "reset";
        QTest::newRow("refused") << socket("Connection refused") << "connect";
        QTest::newRow("anything else") << std::make_exception_ptr(std::logic_error("odd")) << "connect";
    }
    void transportErrorsAreClassified() {
        QFETCH(std::exception_ptr, error);
        QFETCH(QString, detail);
        const OriginOutcome classified = classifyTransportError(error);
        QCOMPARE(classified.kind, AttemptKind::transport);
        QCOMPARE(classified.detail, detail);
    }

    void retryAfterValues_data() {
        QTest::addColumn<std::optional<QString>>("value");
        QTest::addColumn<int>("seconds");
        // A missing, unreadable or negative value gives 30 s. One that can be read is held between
        // 5 and 900 s, so 2 becomes 5 and 3600 becomes 900.
        QTest::newRow("absent") << std::optional<QString>() << 30;
        QTest::newRow("too short") << std::optional<QString>("2") << 5;
        QTest::newRow("too long") << std::optional<QString>("3600") << 900;
        QTest::newRow("seconds") << std::optional<QString>(" 120 ") << 120;
        // Too large for a 64-bit integer, but still a number: it has to give the upper limit and
        // not the 30 s of an unreadable value.
        QTest::newRow("huge") << std::optional<QString>("99999999999999999999999") << 900;
        QTest::newRow("unreadable") << std::optional<QString>("soon") << 30;
        QTest::newRow("negative") << std::optional<QString>("-10") << 30;
        // Dates are measured from the fake clock's noon, so 12:01:40 is 100 s ahead. A time
        // already past gives the lower limit of 5 s.
        QTest::newRow("date ahead") << std::optional<QString>("Sat, 14 Mar 2026 12:01:40 GMT") << 100;
        QTest::newRow("old date form") << std::optional<QString>("Saturday, 14-Mar-26 12:10:00 GMT") << 600;
        QTest::newRow("asctime") << std::optional<QString>("Sat Mar 14 12:02:00 2026") << 120;
        QTest::newRow("date past") << std::optional<QString>("Sat, 14 Mar 2026 11:00:00 GMT") << 5;
    }
    void retryAfterValues() {
        QFETCH(std::optional<QString>, value);
        QFETCH(int, seconds);
        FakeClock fake(QDateTime(QDate(2026, 3, 14), QTime(12, 0), Qt::UTC));
        setAppClock(&fake);
        const Millis parsed = parseRetryAfter(value);
        // Put back before the comparison, because QCOMPARE returns from the function when it fails
        // and the app clock would then point to a destroyed local.
        setAppClock(nullptr);
        QCOMPARE(parsed, Millis(std::chrono::seconds(seconds)));
    }
};

KVIO_TEST_MAIN(FailoverRunnerTest)
#include "test_failover_runner.moc"
