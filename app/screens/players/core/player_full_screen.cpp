#include "screens/players/core/player_full_screen.h"

#include "core/debug_log.h"
#include "ui_kit/platform_services.h"

namespace kvio {

void PlayerFullScreen::enter() {
    WindowControl* window = platformServices().window;
    // A player opened over another (a replay from the live player) finds the
    // window full screen already: the one below took it and gives it back.
    if (m_left || !window || window->isFullScreen()) {
        return;
    }
    const bool maximizedNow = window->isMaximized();
    // A full screen taken over from another player keeps how that one found the window.
    m_wasMaximized = m_wasMaximized || maximizedNow;
    const auto enterNow = [this, window] {
        if (m_left) {
            return;
        }
        window->setFullScreen(true);
        m_entered = true;
        debugLog(QStringLiteral("\U0001FA9F %1: Entered fullscreen mode (title bar hidden)").arg(m_logName));
    };
    if (maximizedNow) {
        window->unmaximize();
        m_timer = m_clock.after(kDelay, enterNow);
    } else {
        enterNow();
    }
}

void PlayerFullScreen::takeOverFrom(PlayerFullScreen& other) {
    m_wasMaximized = other.m_wasMaximized;
    // Entered, or about to be: this one's own enter finishes it then.
    m_entered = other.m_entered;
    other.m_entered = false;
    other.m_timer.reset();
    other.m_left = true;
}

void PlayerFullScreen::leave() {
    const bool engaged = m_entered || m_timer;
    m_left = true;
    m_timer.reset();
    WindowControl* window = platformServices().window;
    if (!engaged || !window) {
        return;
    }
    window->setFullScreen(false);
    if (m_wasMaximized) {
        window->maximize();
    }
    debugLog(QStringLiteral("\U0001FA9F %1: Exited fullscreen mode").arg(m_logName));
}

} // namespace kvio
