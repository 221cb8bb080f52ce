/*
 * Runs the countdown on one repeating clock timer: a new choice replaces it, and the tick that
 * reaches zero clears timer and values before the expiry callback runs. Once disposed, it ignores
 * later choices.
 */
#include "screens/players/controls/sleep_timer.h"

namespace kvio {

SleepTimer::SleepTimer(Clock* clock, QObject* parent) : QObject(parent), m_clock(clock ? *clock : appClock()) {}

SleepTimer::~SleepTimer() {
    disposeSleepTimer();
}

void SleepTimer::setSleepMinutes(int minutes) {
    if (m_disposed) {
        return;
    }
    m_tick.reset();
    if (minutes > 0) {
        m_left = minutes;
        m_chosen = minutes;
        m_tick = m_clock.every(kTick, [this] { onTick(); });
    } else {
        m_left.reset();
        m_chosen.reset();
    }
    emit changed();
}

void SleepTimer::onTick() {
    const int left = m_left.value_or(1) - 1;
    m_left = left;
    if (left > 0) {
        emit changed();
        return;
    }
    m_tick.reset();
    m_left.reset();
    m_chosen.reset();
    emit changed();
    if (m_onExpired) {
        // Called through a copy, since the callback may replace or clear m_onExpired while it
        // runs, for instance by disposing this timer.
        const auto onExpired = m_onExpired;
        onExpired();
    }
}

void SleepTimer::disposeSleepTimer() {
    if (m_disposed) {
        return;
    }
    m_disposed = true;
    m_tick.reset();
    m_onExpired = {};
    disconnect(this, &SleepTimer::changed, nullptr, nullptr);
}

} // namespace kvio

#include "moc_sleep_timer.cpp"
