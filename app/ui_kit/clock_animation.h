#pragma once

#include "core/clock.h"

#include <QEasingCurve>

#include <functional>
#include <memory>

namespace kvio {

// An animation whose time comes from appClock(), so that tests can move
// through it with the fake clock. Frames come every 16 ms; the last frame
// lands exactly on the end value.
class ClockAnimation {
public:
    using Frame = std::function<void(double progress)>;
    // completed is false when the animation was stopped or replaced.
    using Finished = std::function<void(bool completed)>;

    ClockAnimation() = default;
    ~ClockAnimation();
    ClockAnimation(const ClockAnimation&) = delete;
    ClockAnimation& operator=(const ClockAnimation&) = delete;

    // Progress runs 0..1 over duration, shaped by curve. A repeating
    // animation starts again at 0 after each cycle and never finishes.
    void start(Millis duration, QEasingCurve curve, Frame frame, Finished finished = {}, bool repeat = false);
    void stop();
    bool isRunning() const { return m_timer != nullptr; }
    Millis duration() const { return m_duration; }

private:
    void tick();
    void scheduleNext();

    std::unique_ptr<ClockTimer> m_timer;
    Millis m_duration{0};
    QEasingCurve m_curve;
    Frame m_frame;
    Finished m_finished;
    qint64 m_startedAt = 0;
    bool m_repeat = false;
};

// The ease-out cubic of the kit's scroll animations.
QEasingCurve easeOutCubic();
// The ease-in-out cubic of the marquee.
QEasingCurve easeInOutCubic();

} // namespace kvio
