#pragma once

#include "ui_kit/clock_animation.h"

#include <functional>

namespace kvio {

// A level between 0 and 1 (how selected, how lit) that moves to its target
// over a duration on appClock(), in a straight line. A new target continues
// from where the level stands, so quick changes never queue behind each other.
class ClockLevel {
public:
    explicit ClockLevel(std::function<void()> changed = {}) : m_changed(std::move(changed)) {}
    double value() const { return m_value; }
    double target() const { return m_target; }
    bool isAnimating() const { return m_animation.isRunning(); }
    // Goes there at once when animate is false or reduced motion is on.
    void setTarget(double target, Millis duration, bool animate = true);

private:
    ClockAnimation m_animation;
    double m_value = 0;
    double m_target = 0;
    std::function<void()> m_changed;
};

} // namespace kvio
