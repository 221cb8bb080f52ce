/*
 * Counts seconds on the given clock: start() sets the count and the timer, and each tick takes one
 * off until the last one reports that the time is up.
 */
#include "screens/players/vod/next_episode_countdown.h"

namespace kvio {

NextEpisodeCountdown::NextEpisodeCountdown(Clock& clock, QObject* parent) : QObject(parent), m_clock(clock) {}

NextEpisodeCountdown::~NextEpisodeCountdown() = default;

void NextEpisodeCountdown::start() {
    m_seconds = kStart;
    m_timer = m_clock.every(kTick, [this] { tick(); });
}

void NextEpisodeCountdown::cancel() {
    m_timer.reset();
    m_seconds.reset();
}

void NextEpisodeCountdown::stopTicking() {
    m_timer.reset();
}

void NextEpisodeCountdown::tick() {
    const int n = m_seconds.value_or(0);
    // From 10, nine ticks show 9 down to 1 and the tenth emits due(); the count stays at 1, so
    // running() remains true until cancel().
    if (n <= 1) {
        m_timer.reset();
        emit due();
        return;
    }
    m_seconds = n - 1;
    emit ticked();
}

} // namespace kvio

#include "moc_next_episode_countdown.cpp"
