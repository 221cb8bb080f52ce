#pragma once

#include "core/clock.h"

#include <QString>

#include <memory>

namespace kvio {

// The window in full screen while a player is open, and back as it was
// (maximised or not) when it closes. Every player screen goes through it.
class PlayerFullScreen {
public:
    // A maximised window is unmaximised first and goes full screen this much later.
    static constexpr Millis kDelay{50};

    // logName names the player in the debug lines.
    PlayerFullScreen(Clock& clock, QString logName) : m_clock(clock), m_logName(std::move(logName)) {}
    void enter();
    // Leaves full screen if it was entered or is about to be.
    void leave();
    // For a player that takes another's place (the next episode): this one
    // now holds the window's full screen and gives it back when it leaves;
    // the one it replaces no longer does.
    void takeOverFrom(PlayerFullScreen& other);

private:
    Clock& m_clock;
    QString m_logName;
    bool m_wasMaximized = false;
    bool m_entered = false;
    bool m_left = false;
    std::unique_ptr<ClockTimer> m_timer;
};

} // namespace kvio
