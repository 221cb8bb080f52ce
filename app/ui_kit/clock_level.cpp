/*
 * Moves one number to a target in even steps, or sets it at once when no duration is left, and
 * calls m_changed after each change.
 */
#include "ui_kit/clock_level.h"

#include "core/settings_store.h"

namespace kvio {

void ClockLevel::setTarget(double target, Millis duration, bool animate) {
    // Asking again for the current target neither restarts a running move nor reports a change.
    if (target == m_target && (m_animation.isRunning() || m_value == target)) {
        return;
    }
    m_target = target;
    const Millis effective = animate ? reducedMotionDuration(duration) : Millis(0);
    if (effective.count() <= 0) {
        m_animation.stop();
        m_value = target;
        if (m_changed) {
            m_changed();
        }
        return;
    }
    // Captured once, as m_value changes during the move: from 0.4 to 1, halfway gives 0.7.
    const double from = m_value;
    m_animation.start(effective, QEasingCurve::Linear, [this, from, target](double t) {
        m_value = from + (target - from) * t;
        if (m_changed) {
            m_changed();
        }
    });
}

} // namespace kvio
