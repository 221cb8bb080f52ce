#pragma once

#include "core/clock.h"

#include <functional>
#include <memory>

namespace kvio {

// Hides a player's controls after 5 s without activity, when the screen's
// test allows it then; otherwise it looks again 5 s later, until the
// controls are hidden or the screen cancels it.
class ControlsAutoHideTimer {
public:
    static constexpr Millis kDelay{5000};

    ControlsAutoHideTimer(std::function<bool()> canHide, std::function<void()> hide, Clock* clock = nullptr)
        : m_canHide(std::move(canHide)), m_hide(std::move(hide)), m_clock(clock ? *clock : appClock()) {}

    void restartAutoHide() {
        m_timer = m_clock.after(kDelay, [this] { onTimer(); });
    }
    void cancelAutoHide() { m_timer.reset(); }
    bool isRunning() const { return m_timer && m_timer->isActive(); }

private:
    void onTimer() {
        m_timer.reset();
        if (m_canHide && m_canHide()) {
            m_hide();
        } else {
            restartAutoHide();
        }
    }

    std::function<bool()> m_canHide;
    std::function<void()> m_hide;
    Clock& m_clock;
    std::unique_ptr<ClockTimer> m_timer;
};

} // namespace kvio
