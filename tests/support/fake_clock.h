#pragma once

#include "core/clock.h"

#include <QDateTime>

#include <list>
#include <set>

namespace kvio::test {

// A clock whose time moves only when the test says so. Timers due within an
// advance fire in time order; posted coroutine resumptions run after each one.
class FakeClock final : public Clock {
public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2026, 3, 14), QTime(12, 0)));
    ~FakeClock() override;

    QDateTime now() const override { return m_start.addMSecs(m_elapsed + m_wallOffset); }
    qint64 elapsedMs() const override { return m_elapsed; }
    std::unique_ptr<ClockTimer> createTimer() override;

    void advance(Millis step);
    // Moves the wall clock only (the user changed the device's time).
    void shiftWallClock(Millis offset) { m_wallOffset += offset.count(); }
    int activeTimers() const;

private:
    friend class FakeTimer;
    struct Entry {
        class FakeTimer* timer;
        qint64 due;
        quint64 order;
    };
    void schedule(FakeTimer* timer, qint64 due);
    void unschedule(FakeTimer* timer);

    QDateTime m_start;
    qint64 m_elapsed = 0;
    qint64 m_wallOffset = 0;
    quint64 m_order = 0;
    std::list<Entry> m_entries;
    std::set<class FakeTimer*> m_timers;
};

// Lets queued work (posted resumptions, zero-time timers) run.
void flushEvents();

// Installs a FakeClock as the app clock for the life of the object.
class ScopedFakeClock {
public:
    ScopedFakeClock();
    ~ScopedFakeClock();
    FakeClock& operator*() { return m_clock; }
    FakeClock* operator->() { return &m_clock; }

private:
    FakeClock m_clock;
};

} // namespace kvio::test
