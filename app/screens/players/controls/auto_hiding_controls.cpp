/*
 * Keeps one visibility flag in step with an auto-hide timer, whose expiry runs the same hide()
 * that callers use. Signals go out only when the flag really changes.
 */
#include "screens/players/controls/auto_hiding_controls.h"

namespace kvio {

AutoHidingControls::AutoHidingControls(std::function<bool()> canHide, Clock* clock, QObject* parent)
    : QObject(parent), m_autoHide(std::move(canHide), [this] { hide(); }, clock) {}

void AutoHidingControls::reveal() {
    if (!m_visible) {
        m_visible = true;
        emit changed();
    }
    m_autoHide.restartAutoHide();
}

void AutoHidingControls::hide() {
    // A direct hide() leaves the timer running, so its later call ends here without repeating the
    // signals.
    if (!m_visible) {
        return;
    }
    m_visible = false;
    emit changed();
    emit hidden();
}

void AutoHidingControls::toggle() {
    if (m_visible) {
        m_autoHide.cancelAutoHide();
        hide();
        return;
    }
    m_visible = true;
    emit changed();
    m_autoHide.restartAutoHide();
}

void AutoHidingControls::keepUp() {
    if (m_visible) {
        m_autoHide.restartAutoHide();
    }
}

} // namespace kvio

#include "moc_auto_hiding_controls.cpp"
