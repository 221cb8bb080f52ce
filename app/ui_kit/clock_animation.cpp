/*
 * Runs one animation on a single-shot timer that is armed again after each frame. start() notes
 * the clock time, and tick() works out progress from the time passed since then, so late ticks
 * skip ahead instead of slowing the animation. The presence of m_timer is the running state.
 */
#include "ui_kit/clock_animation.h"

#include <QPointF>

#include <algorithm>

namespace kvio {

namespace {
constexpr Millis kFrameInterval{16};

QEasingCurve bezier(double x1, double y1, double x2, double y2) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}
} // namespace

QEasingCurve easeOutCubic() {
    return bezier(0.215, 0.61, 0.355, 1.0);
}
QEasingCurve easeInOutCubic() {
    return bezier(0.42, 0, 0.58, 1);
}

// Drops the timer without calling finished, unlike stop(), so no callback reaches an owner that is
// being destroyed.
ClockAnimation::~ClockAnimation() {
    m_timer.reset();
}

void ClockAnimation::start(Millis duration, QEasingCurve curve, Frame frame, Finished finished, bool repeat) {
    stop();
    m_duration = duration;
    m_curve = std::move(curve);
    m_frame = std::move(frame);
    m_finished = std::move(finished);
    m_repeat = repeat;
    m_startedAt = appClock().elapsedMs();
    m_timer = appClock().createTimer();
    m_timer->setSingleShot(true);
    m_timer->setCallback([this] { tick(); });
    scheduleNext();
}

void ClockAnimation::scheduleNext() {
    // The last frame lands exactly on the end, not on the next 16 ms step.
    qint64 next = kFrameInterval.count();
    if (!m_repeat) {
        const qint64 remaining = m_duration.count() - (appClock().elapsedMs() - m_startedAt);
        // With 100 ms to run and 96 gone the wait is 4 ms; an overdue end gives 0, not a negative
        // wait.
        next = std::clamp<qint64>(remaining, 0, next);
    }
    m_timer->start(Millis(next));
}

void ClockAnimation::stop() {
    if (!m_timer) {
        return;
    }
    m_timer.reset();
    // Moved out and cleared before the call, so finished runs once and already sees the animation
    // as not running.
    auto finished = std::move(m_finished);
    m_finished = {};
    if (finished) {
        finished(false);
    }
}

void ClockAnimation::tick() {
    const qint64 elapsed = appClock().elapsedMs() - m_startedAt;
    // A zero duration counts as 1 ms, which keeps the modulo and the division defined.
    const qint64 total = std::max<qint64>(1, m_duration.count());
    if (m_repeat) {
        // The share of the current cycle, passed on without m_curve: 2500 ms into a 1000 ms cycle
        // gives 0.5.
        const double t = double(elapsed % total) / double(total);
        if (m_frame) {
            m_frame(t);
        }
        if (m_timer) {
            scheduleNext();
        }
        return;
    }
    const double t = std::min(1.0, double(elapsed) / double(total));
    // The frame callback may stop or restart this animation.
    const auto timerBefore = m_timer.get();
    if (m_frame) {
        m_frame(m_curve.valueForProgress(t));
    }
    if (m_timer.get() != timerBefore || !m_timer) {
        return;
    }
    if (t < 1.0) {
        scheduleNext();
        return;
    }
    {
        m_timer.reset();
        auto finished = std::move(m_finished);
        m_finished = {};
        if (finished) {
            finished(true);
        }
    }
}

} // namespace kvio
