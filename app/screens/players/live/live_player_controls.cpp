/*
 * Holds an open flag for each panel and a visible flag for the controls, and reports changes
 * through signals instead of touching widgets. A change sets its flag first and then emits
 * changed(), so a listener that reads back finds the new state. Focus requests are put off until
 * after the frame, when the screen has had the chance to show the control they name. Three clock
 * timers do the rest: the hide delay, the periodic refresh and the first focus. After close() the
 * callbacks still under way find m_closed set and emit nothing.
 */
#include "screens/players/live/live_player_controls.h"

#include "ui_kit/kit_keys.h"

#include <QStringList>

#include <algorithm>

namespace kvio {

QString livePanelControlKey(LivePanel panel) {
    switch (panel) {
    case LivePanel::sleepPrompt:
    case LivePanel::options:
        return QStringLiteral("options_button");
    case LivePanel::replayList:
    case LivePanel::allProgrammes:
    case LivePanel::guide:
        return QStringLiteral("epg_more_button");
    case LivePanel::sidebar:
        break;
    }
    return QStringLiteral("sidebar_toggle");
}

bool isLiveControlKey(const QString& key) {
    static const QStringList keys{"back_button",         "sidebar_toggle", "epg_more_button",
                                  "live_ctl_favorite",   "live_ctl_audio", "live_ctl_subtitles",
                                  "aspect_ratio_button", "options_button", "last_channel_button",
                                  "live_ctl_ch_down",    "live_ctl_ch_up"};
    return keys.contains(key);
}

// "back_button" passes isLiveControlKey() but is turned down as a return key. Focus on
// "live_ctl_audio" is kept as it is, while "back_button", a key outside the list or no key at all
// gives "sidebar_toggle".
void LivePlayerControls::noteFocusOnFailure(bool parked, const std::optional<QString>& focusKey) {
    m_parkedOnFailure = parked;
    m_retryReturnKey = focusKey && isLiveControlKey(*focusKey) && *focusKey != u"back_button"
                           ? *focusKey
                           : QStringLiteral("sidebar_toggle");
}

LivePlayerControls::LivePlayerControls(Clock& clock, QObject* parent) : QObject(parent), m_clock(clock) {}

LivePlayerControls::~LivePlayerControls() = default;

void LivePlayerControls::start() {
    m_panelRefreshTimer = m_clock.every(kPanelRefresh, [this] {
        // The programme's progress and the clock go on while something shows.
        if (!m_closed && (anyPanelOpen() || m_visible)) {
            rebuild();
        }
    });
    // Two waits in a row: the frame, then kFirstFocusDelay. takeFirstFocus() can cut in during
    // either: before the frame its flag keeps the timer from being made, after it the reset drops
    // the running timer.
    afterFrame(this, [this] {
        if (m_firstFocusTaken) {
            return;
        }
        m_firstFocusTimer = m_clock.after(kFirstFocusDelay, [this] {
            m_firstFocusTaken = true;
            if (!m_closed && m_visible) {
                emit firstFocusDue();
            }
        });
    });
    restartHideTimer();
}

void LivePlayerControls::takeFirstFocus() {
    m_firstFocusTaken = true;
    m_firstFocusTimer.reset();
}

void LivePlayerControls::close() {
    m_closed = true;
    m_firstFocusTimer.reset();
    m_panelRefreshTimer.reset();
    m_hideTimer.reset();
}

void LivePlayerControls::rebuild() {
    if (!m_closed) {
        emit changed();
    }
}

bool LivePlayerControls::anyPanelOpen() const {
    return std::find(m_panelOpen.begin(), m_panelOpen.end(), true) != m_panelOpen.end();
}

void LivePlayerControls::restartHideTimer() {
    // The old countdown goes first, even when no new one follows: with a panel open nothing counts
    // down, and closePanel() arms the timer again through show().
    m_hideTimer.reset();
    if (m_closed || anyPanelOpen()) {
        return;
    }
    m_hideTimer = m_clock.after(kHideDelay, [this] {
        // setPanelOpen() does not stop a running countdown, so a panel may have opened during the
        // delay and has to be checked for again here.
        if (!m_closed && !anyPanelOpen()) {
            hide();
        }
    });
}

void LivePlayerControls::hide() {
    emit hiding();
    m_visible = false;
    rebuild();
}

void LivePlayerControls::show(const std::optional<QString>& focusKey) {
    if (m_closed) {
        return;
    }
    m_visible = true;
    rebuild();
    restartHideTimer();
    if (focusKey) {
        focusAfterFrame(*focusKey);
    }
}

void LivePlayerControls::focusAfterFrame(const QString& key, bool panelsClosed) {
    afterFrame(this, [this, key, panelsClosed] {
        if (!m_closed && !(panelsClosed && anyPanelOpen())) {
            emit focusRequested(key);
        }
    });
}

void LivePlayerControls::setPanelOpen(LivePanel panel, bool open) {
    m_panelOpen[size_t(panel)] = open;
    rebuild();
}

void LivePlayerControls::closePanel(LivePanel panel) {
    m_panelOpen[size_t(panel)] = false;
    show(livePanelControlKey(panel));
}

// With options and guide both open, the first call closes options and focuses "options_button",
// the second closes guide and focuses "epg_more_button".
bool LivePlayerControls::closeInnermostPanel() {
    // Open panels close one at a time, the innermost first, each handing the
    // focus back to the control that opens it.
    for (int i = 0; i < kLivePanelCount; ++i) {
        if (m_panelOpen[size_t(i)]) {
            closePanel(LivePanel(i));
            return true;
        }
    }
    return false;
}

void LivePlayerControls::showAfterChoice(const std::optional<QString>& focusKey) {
    // The flag is cleared directly because closePanel() would ask for "sidebar_toggle", while here
    // the caller's key, or none, decides the focus.
    m_panelOpen[size_t(LivePanel::sidebar)] = false;
    m_visible = true;
    rebuild();
    afterFrame(this, [this, focusKey] {
        if (!m_closed) {
            restartHideTimer();
            if (focusKey) {
                emit focusRequested(*focusKey);
            }
        }
    });
}

} // namespace kvio

#include "moc_live_player_controls.cpp"
