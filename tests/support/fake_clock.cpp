/*
 * Runs timers on simulated time, so code with timeouts can be tested without waiting. A started
 * timer puts an entry in its clock's list; advance takes entries out in due order, sets the time
 * to each one's due moment, fires it and lets posted work run before it looks for the next.
 */
#include "support/fake_clock.h"

#include <QCoreApplication>

#include <algorithm>

namespace kvio::test {

class FakeTimer final : public ClockTimer {
public:
    explicit FakeTimer(FakeClock* clock) : m_clock(clock) { m_clock->m_timers.insert(this); }
    ~FakeTimer() override {
        stop();
        if (m_clock) {
            m_clock->m_timers.erase(this);
        }
    }
    void start(Millis interval) override {
        stop();
        if (!m_clock) {
            return; // its clock is gone: it never fires
        }
        m_interval = std::max<qint64>(0, interval.count());
        m_active = true;
        m_clock->schedule(this, m_clock->m_elapsed + m_interval);
    }
    void stop() override {
        if (m_active) {
            m_active = false;
            m_clock->unschedule(this);
        }
    }
    // Work that outlives a test may still hold timers of the test's clock.
    void detach() {
        // Cleared so that a later stop, including the one in the destructor, does not reach for
        // the clock.
        m_active = false;
        m_clock = nullptr;
    }
    bool isActive() const override { return m_active; }

    // Called by advance once the entry is erased. The state is settled before fire, so the
    // callback can stop or restart the timer.
    void trigger() {
        if (isSingleShot()) {
            m_active = false;
        } else {
            // At least 1 ms, or a repeating timer with interval 0 would stay due and advance would
            // not end.
            m_clock->schedule(this, m_clock->m_elapsed + std::max<qint64>(1, m_interval));
        }
        fire();
    }

private:
    FakeClock* m_clock;
    qint64 m_interval = 0;
    bool m_active = false;
};

void flushEvents() {
    // Work that runs may post more work, so several rounds are made; the fixed count bounds a
    // chain that keeps posting.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

FakeClock::FakeClock(QDateTime start) : m_start(std::move(start)) {}

FakeClock::~FakeClock() {
    for (FakeTimer* timer : m_timers) {
        timer->detach();
    }
}

std::unique_ptr<ClockTimer> FakeClock::createTimer() {
    return std::make_unique<FakeTimer>(this);
}

void FakeClock::schedule(FakeTimer* timer, qint64 due) {
    unschedule(timer);
    m_entries.push_back({timer, due, m_order++});
}

void FakeClock::unschedule(FakeTimer* timer) {
    m_entries.remove_if([timer](const Entry& e) { return e.timer == timer; });
}

int FakeClock::activeTimers() const {
    return int(m_entries.size());
}

void FakeClock::advance(Millis step) {
    const qint64 target = m_elapsed + std::max<qint64>(0, step.count());
    flushEvents();
    for (;;) {
        // Searched afresh each round, as callbacks may add or remove entries. A repeating 30 ms
        // timer started at 0 fires at 30, 60 and 90 during advance(100); its next entry, due at
        // 120, stays in the list.
        auto next = std::min_element(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        if (next == m_entries.end() || next->due > target) {
            break;
        }
        m_elapsed = std::max(m_elapsed, next->due);
        FakeTimer* timer = next->timer;
        m_entries.erase(next);
        timer->trigger();
        flushEvents();
    }
    m_elapsed = target;
    flushEvents();
}

ScopedFakeClock::ScopedFakeClock() {
    setAppClock(&m_clock);
}

ScopedFakeClock::~ScopedFakeClock() {
    setAppClock(nullptr);
}

} // namespace kvio::test
