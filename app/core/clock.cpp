/*
 * Supplies wall time, monotonic time and timers through a replaceable clock. after(), every() and
 * sleep() build on the virtual createTimer(), so a substitute clock drives them too. The caller
 * owns the returned timer, and dropping it ends the callbacks.
 */
#include "core/clock.h"

#include "core/async_state.h"

#include <QElapsedTimer>
#include <QTimer>

namespace kvio {

namespace {

class QtClockTimer final : public ClockTimer {
public:
    QtClockTimer() {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { fire(); });
    }
    void start(Millis interval) override {
        // The mode is read at start, so it must be set before, as after() and every() do.
        m_timer.setSingleShot(isSingleShot());
        m_timer.start(interval);
    }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

Clock* g_clock = nullptr;

} // namespace

std::unique_ptr<ClockTimer> Clock::after(Millis delay, std::function<void()> callback) {
    auto timer = createTimer();
    timer->setSingleShot(true);
    timer->setCallback(std::move(callback));
    timer->start(delay);
    return timer;
}

std::unique_ptr<ClockTimer> Clock::every(Millis interval, std::function<void()> callback) {
    auto timer = createTimer();
    timer->setSingleShot(false);
    timer->setCallback(std::move(callback));
    timer->start(interval);
    return timer;
}

QCoro::Task<> Clock::sleep(Millis delay) {
    auto done = makeAsyncState<void>();
    // The timer stays a local across the await, because destroying it would stop it and leave done
    // unset.
    auto timer = after(delay, [done] { done->setValue(); });
    co_await awaitState(done);
}

QDateTime SystemClock::now() const {
    return QDateTime::currentDateTime();
}

qint64 SystemClock::elapsedMs() const {
    // Counting starts at the first call, so only differences between readings mean anything.
    static QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return started.elapsed();
}

std::unique_ptr<ClockTimer> SystemClock::createTimer() {
    return std::make_unique<QtClockTimer>();
}

Clock& appClock() {
    static SystemClock systemClock;
    return g_clock ? *g_clock : systemClock;
}

void setAppClock(Clock* clock) {
    g_clock = clock;
}

} // namespace kvio
