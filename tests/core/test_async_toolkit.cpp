/*
 * Exercises the coroutine helpers (serial queue, timeout, shared task, detached start, cancel
 * token) against a fake clock, so delays pass without real waiting. A test installs the clock,
 * starts tasks that sleep on appClock(), then moves time forward with advance() and inspects the
 * recorded outcome. startTask() returns that outcome, with its done flag, value and error text,
 * while the task may still be running. The clock has to be installed before a task sleeps or a
 * timer is set, since both go through appClock().
 */
#include "core/cancel_token.h"
#include "core/detached.h"
#include "core/serial_queue.h"
#include "core/shared_task.h"
#include "core/with_timeout.h"
#include "support/fake_clock.h"
#include "support/test_env.h"

#include <QObject>
#include <QTest>

#include <stdexcept>

using namespace kvio;
using namespace kvio::test;

namespace {
// Held through a shared_ptr that the jobs copy, so the event list lives as long as a job that may
// still write to it.
struct Probe {
    QStringList events;
};

QCoro::Task<int> sleepThen(Millis delay, int value) {
    co_await appClock().sleep(delay);
    co_return value;
}

QCoro::Task<int> sleepThenThrow(Millis delay, const char* message) {
    co_await appClock().sleep(delay);
    throw std::runtime_error(message);
}

} // namespace

class AsyncToolkitTest : public QObject {
    Q_OBJECT

private slots:
    void serialQueueRunsInOrderAndSurvivesFailures() {
        ScopedFakeClock clock;
        SerialQueue queue;
        auto probe = std::make_shared<Probe>();
        // Builds a job without running it: the inner lambda becomes a coroutine only when the
        // queue calls it. Name, delay and failure flag are captured by value because the outer
        // call has returned by then.
        auto job = [probe](QString name, int ms, bool fail) {
            return [probe, name, ms, fail]() -> QCoro::Task<int> {
                probe->events << name + QStringLiteral(" start");
                co_await appClock().sleep(Millis(ms));
                probe->events << name + QStringLiteral(" end");
                if (fail) {
                    throw std::runtime_error("job failed");
                }
                co_return ms;
            };
        };
        auto a = startTask(queue.enqueue<int>(job(QStringLiteral("a"), 300, false)));
        auto b = startTask(queue.enqueue<int>(job(QStringLiteral("b"), 100, true)));
        auto c = startTask(queue.enqueue<int>(job(QStringLiteral("c"), 50, false)));
        QVERIFY(queue.isBusy());
        // The jobs need 300 + 100 + 50 = 450 ms one after another, so a single step of 1000 ms
        // finishes them all. Run side by side, c would end first and the event order below would
        // differ.
        clock->advance(Millis(1000));
        QCOMPARE(probe->events, QStringList({"a start", "a end", "b start", "b end", "c start", "c end"}));
        QCOMPARE(a->value, 300);
        QCOMPARE(b->error, QStringLiteral("job failed"));
        QCOMPARE(c->value, 50);
        QVERIFY(!queue.isBusy());

        // A job that throws before it even returns its task fails only its caller.
        auto thrower = startTask(queue.enqueue<int>([]() -> QCoro::Task<int> { throw std::logic_error("no task"); }));
        // This job is queued behind the failing one and needs 10 ms. The clock moves by exactly 10
        // ms, so the queue must go on without spending any time on the failure.
        auto after = startTask(queue.enqueue<int>(job(QStringLiteral("d"), 10, false)));
        clock->advance(Millis(10));
        QCOMPARE(thrower->error, QStringLiteral("no task"));
        QCOMPARE(after->value, 10);
    }

    void timeoutFailsCallerButOperationGoesOn() {
        ScopedFakeClock clock;
        auto finished = std::make_shared<bool>(false);
        // The lambda is kept in a named variable because its coroutine reads the captured flag
        // through the lambda object after the sleep. A temporary lambda would be gone by then.
        auto operation = [finished]() -> QCoro::Task<int> {
            co_await appClock().sleep(Millis(5000));
            *finished = true;
            co_return 7;
        };
        auto out = startTask(withTimeout<int>(operation(), Millis(1000),
                                              [] { return std::make_exception_ptr(std::runtime_error("too slow")); }));
        // One millisecond before the limit the caller is still waiting; at 1000 ms it gets the
        // error made by the factory.
        clock->advance(Millis(999));
        QVERIFY(!out->done);
        clock->advance(Millis(1));
        QVERIFY(out->done);
        QCOMPARE(out->error, QStringLiteral("too slow"));
        QVERIFY(!*finished);
        // This brings the total to 5000 ms, when the operation itself ends. It was not stopped by
        // the timeout, but its result 7 must not reach a caller that has already failed.
        clock->advance(Millis(4000));
        QVERIFY(*finished);
        QVERIFY(!out->value.has_value());

        auto quick = startTask(withTimeout<int>(sleepThen(Millis(10), 3), Millis(1000), [] {
            return std::make_exception_ptr(std::runtime_error("too slow"));
        }));
        clock->advance(Millis(10));
        QCOMPARE(quick->value, 3);
        // The operation won after 10 ms, so the 1000 ms limit timer must be gone too and not stay
        // behind until it fires.
        QCOMPARE(clock->activeTimers(), 0);
    }

    void sharedTaskJoinsTheRunningOperation() {
        ScopedFakeClock clock;
        SharedTask<int> shared;
        int starts = 0;
        // Not a coroutine itself: the counter goes up as soon as the starter is called. The value
        // therefore tells which run answered, 10 for the first and 20 for the second.
        auto starter = [&starts]() -> QCoro::Task<int> {
            ++starts;
            return sleepThen(Millis(100), starts * 10);
        };
        auto first = startTask(shared.join(starter));
        auto second = startTask(shared.join(starter));
        auto third = startTask(shared.join(starter));
        QVERIFY(shared.isRunning());
        clock->advance(Millis(100));
        QCOMPARE(starts, 1);
        QCOMPARE(first->value, 10);
        QCOMPARE(second->value, 10);
        QCOMPARE(third->value, 10);
        QVERIFY(!shared.isRunning());

        // After it ended, the next caller starts a new run.
        auto fourth = startTask(shared.join(starter));
        clock->advance(Millis(100));
        QCOMPARE(starts, 2);
        QCOMPARE(fourth->value, 20);
    }

    // The run fails once, yet the stored error has to be thrown again for both callers, and the
    // failure must also clear the running state.
    void sharedTaskDeliversTheErrorToEveryAwaiter() {
        ScopedFakeClock clock;
        SharedTask<int> shared;
        auto starter = [] { return sleepThenThrow(Millis(50), "boom"); };
        auto first = startTask(shared.join(starter));
        auto second = startTask(shared.join(starter));
        clock->advance(Millis(50));
        QCOMPARE(first->error, QStringLiteral("boom"));
        QCOMPARE(second->error, QStringLiteral("boom"));
        QVERIFY(!shared.isRunning());
    }

    void fakeClockFiresTimersInTimeOrder() {
        ScopedFakeClock clock;
        QStringList fired;
        // The late timer is registered first, so the expected order can come only from the due
        // times. The returned handles are kept because resetting one cancels its timer.
        auto late = appClock().after(Millis(300), [&] { fired << QStringLiteral("late"); });
        auto early = appClock().after(Millis(100), [&] { fired << QStringLiteral("early"); });
        int ticks = 0;
        auto repeating = appClock().every(Millis(100), [&] { ++ticks; });
        auto cancelled = appClock().after(Millis(200), [&] { fired << QStringLiteral("cancelled"); });
        cancelled.reset();
        const QDateTime before = appClock().now();
        // In 350 ms the repeating timer is due at 100, 200 and 300, which gives 3 ticks.
        clock->advance(Millis(350));
        QCOMPARE(fired, QStringList({"early", "late"}));
        QCOMPARE(ticks, 3);
        QCOMPARE(appClock().elapsedMs(), 350);
        QCOMPARE(before.msecsTo(appClock().now()), 350);
        repeating.reset();
        clock->advance(Millis(1000));
        QCOMPARE(ticks, 3);
    }

    void cancelTokenRunsCallbacksOnce() {
        CancelToken token;
        int calls = 0;
        token.onCancel([&] { ++calls; });
        // Adds 100 so that a callback that runs despite its removal is plain to see in the count.
        const int removed = token.onCancel([&] { calls += 100; });
        token.removeCallback(removed);
        // A copy shares the state of the original, so cancelling both is one cancellation and the
        // count stays at 1.
        CancelToken copy = token;
        copy.cancel();
        token.cancel();
        QVERIFY(token.isCancelled());
        QCOMPARE(calls, 1);
        // Registering on a token that is already cancelled runs the callback at once, taking the
        // count from 1 to 2.
        token.onCancel([&] { ++calls; });
        QCOMPARE(calls, 2);
    }

    void detachedFailureIsReportedNotThrown() {
        ScopedFakeClock clock;
        QString reported;
        setUncaughtFilter([&](const QString& text) {
            reported = text;
            return QStringLiteral("[filtered]");
        });
        startDetached(sleepThenThrow(Millis(10), "lost task"));
        clock->advance(Millis(10));
        // The filter captures a local variable by reference, so it is taken out before the test
        // returns.
        setUncaughtFilter({});
        QCOMPARE(reported, QStringLiteral("lost task"));
    }
};

KVIO_TEST_MAIN(AsyncToolkitTest)
#include "test_async_toolkit.moc"
