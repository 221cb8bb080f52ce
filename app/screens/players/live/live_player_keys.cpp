// The live player's keys: the park node, the key listener around
// everything, the retry button's arrows and the tap on the picture.

#include "core/detached.h"
#include "screens/players/core/player_keymap.h"
#include "screens/players/live/live_key_node.h"
#include "screens/players/live/live_options_sheet.h"
#include "screens/players/live/live_playback.h"
#include "screens/players/live/live_player_channel_list.h"
#include "screens/players/live/live_player_screen.h"
#include "screens/players/live/live_status_layer.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>

namespace kvio {

namespace {

KitKeyEvent keyOf(QEvent* event) {
    KitKeyEvent key = kitKeyEventOf(*static_cast<QKeyEvent*>(event));
    // Auto-repeat arrives as release and press pairs: only the presses act.
    if (event->type() == QEvent::KeyRelease) {
        key.phase = KeyPhase::release;
    }
    return key;
}

// These actions work while the controls are hidden, without showing them first, and are swallowed
// under the options sheet and the sleep prompt.
bool isChannelAction(PlayerAction action) {
    return action == PlayerAction::channelUp || action == PlayerAction::channelDown ||
           action == PlayerAction::lastChannel;
}

} // namespace

LiveKeyNode::LiveKeyNode(const QString& debugLabel, QWidget* parent) : QWidget(parent) {
    setObjectName(debugLabel);
    setFocusPolicy(Qt::StrongFocus);
}

// An ignored key goes on to the parent widget, so nested nodes are asked from the focused one
// outwards until a handler returns true. Key events never reach QWidget::event() from here, which
// also keeps Qt's own Tab focus change out.
bool LiveKeyNode::event(QEvent* event) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        const KitKeyEvent key =
            m_keepsRepeatPhase ? kitKeyEventOf(*static_cast<QKeyEvent*>(event)) : keyOf(event);
        if (m_handler && m_handler(key)) {
            event->accept();
            return true;
        }
        event->ignore();
        return false;
    }
    return QWidget::event(event);
}

void LiveKeyNode::mousePressEvent(QMouseEvent* event) {
    // Without a tap handler the press is not accepted, and Qt offers it to the widget underneath.
    m_pressed = event->button() == Qt::LeftButton && m_onTap;
    event->setAccepted(m_pressed);
}

void LiveKeyNode::mouseReleaseEvent(QMouseEvent* event) {
    if (m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        // Cleared before the handler runs, so one press gives one tap even if the handler causes
        // more mouse events. A release outside the widget is no tap.
        m_pressed = false;
        m_onTap();
        return;
    }
    m_pressed = false;
    event->ignore();
}

LiveHardwareKeyFilter::LiveHardwareKeyFilter(std::function<void(const KitKeyEvent& key)> onKey)
    : m_onKey(std::move(onKey)) {
    QCoreApplication::instance()->installEventFilter(this);
}

LiveHardwareKeyFilter::~LiveHardwareKeyFilter() {
    // The application object may already be gone when the filter is destroyed at exit.
    if (QCoreApplication::instance()) {
        QCoreApplication::instance()->removeEventFilter(this);
    }
}

bool LiveHardwareKeyFilter::eventFilter(QObject* watched, QEvent* event) {
    // A key travelling up is offered to each widget on its way: seen once, at its target.
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->hasFocus() && m_onKey) {
        m_onKey(keyOf(event));
    }
    // The filter only watches: false lets the key go on to its target as usual.
    return false;
}

void LivePlayerScreen::onLiveHardwareKey(const KitKeyEvent& key) {
    // Only pushes the hiding back. A release changes nothing, and hidden controls stay hidden
    // here.
    if (!key.isRelease() && !m_state->isClosed() && m_state->controls().visible()) {
        m_state->controls().restartHideTimer();
    }
}

// Handles keys while the park node has the focus and no panel is open. Up and down zap by +1 and
// -1 and pass no focus key, so the controls get no focus request. With an empty channel list they
// show the controls instead, as left, right and OK do.
bool LivePlayerScreen::onParkedKey(const KitKeyEvent& key) {
    LivePlayerControls& controls = m_state->controls();
    if (!m_layers.park->hasFocus() || controls.anyPanelOpen() || key.isRelease()) {
        return false;
    }
    LivePlayerChannelList* channels = m_state->channelList();
    const bool vertical = key.key == KitKey::up || key.key == KitKey::down;
    const bool opens = key.key == KitKey::left || key.key == KitKey::right || key.key == KitKey::ok;
    if (vertical && !channels->channels().isEmpty()) {
        channels->switchLiveChannelBy(key.key == KitKey::up ? 1 : -1, std::nullopt);
        return true;
    }
    if (vertical || opens) {
        // Only the press itself shows the controls; what else gets this far is swallowed so that
        // it does not act further up.
        if (key.isPress()) {
            controls.show(QStringLiteral("sidebar_toggle"));
        }
        return true;
    }
    return false;
}

// The order of the checks matters: releases and a closed player are settled first, then hidden
// controls, then back, then the first focus, and only then the action itself. True means the key
// is used up.
bool LivePlayerScreen::onLivePlayerKey(const KitKeyEvent& key) {
    const PlayerAction action = playerActionOf(PlayerKind::live, key);
    const bool back = action == PlayerAction::back;
    if (key.isRelease()) {
        // The route's own back handling never sees the player's back keys.
        return back;
    }
    if (m_state->isClosed()) {
        return back;
    }
    LivePlayerControls& controls = m_state->controls();
    LivePlayerChannelList* channels = m_state->channelList();
    const bool channel = isChannelAction(action);
    // With nothing showing, a key only brings up the controls and is used up, so mute or
    // play/pause acts from the second press on. Back and the channel actions are exempt and act at
    // once.
    if (!back && !channel && !controls.visible() && !controls.anyPanelOpen()) {
        controls.show(QStringLiteral("sidebar_toggle"));
        return true;
    }
    if (controls.visible()) {
        controls.restartHideTimer();
    }
    if (back) {
        handleLivePlayerBack();
        return true;
    }
    if ((key.isArrow() || key.key == KitKey::ok) && controls.firstFocusPending() &&
        m_layers.keyListener->hasPrimaryFocus()) {
        // Nothing is focused yet: the key takes the first focus now and acts from there.
        controls.takeFirstFocus();
        focusKeyNow(QStringLiteral("sidebar_toggle"));
        // The current event was addressed to the old focus widget, so a fresh press is sent to the
        // new one, keeping its modifiers and repeat flag. If the focus did not move off the
        // listener, nothing is sent. sendEvent() is synchronous, which is why the event can live
        // on the stack.
        if (QWidget* focus = QApplication::focusWidget(); focus && focus != m_layers.keyListener) {
            QKeyEvent again(QEvent::KeyPress, key.qtKey, key.modifiers, key.text, key.isRepeat());
            QCoreApplication::sendEvent(focus, &again);
        }
        return true;
    }
    // Returning true swallows the channel key, so the channel does not change behind the options
    // sheet or the sleep prompt. The guide and the sidebar do not block it.
    if (channel && (controls.panelOpen(LivePanel::options) || controls.panelOpen(LivePanel::sleepPrompt))) {
        return true;
    }
    switch (action) {
    case PlayerAction::channelUp:
        channels->switchLiveChannelBy(1, QStringLiteral("sidebar_toggle"));
        return true;
    case PlayerAction::channelDown:
        channels->switchLiveChannelBy(-1, QStringLiteral("sidebar_toggle"));
        return true;
    case PlayerAction::lastChannel:
        channels->goToLastLiveChannel(QStringLiteral("sidebar_toggle"));
        return true;
    case PlayerAction::mute:
        m_state->toggleLivePlayerSound();
        return true;
    case PlayerAction::playPause:
        m_state->toggleLivePlayPause();
        return true;
    default:
        // Arrows and OK are left to the focus movement.
        return false;
    }
}

void LivePlayerScreen::retryLiveFromButton() {
    if (m_layers.status->retryCannotHelp()) {
        leavePlayer();
        return;
    }
    m_state->playback().retry();
    // The focus goes back to the park if it was there at the failure or if no controls show to
    // receive it. Otherwise it is not moved here.
    if (m_state->controls().parkedOnFailure() || !m_state->controls().visible()) {
        m_layers.park->setFocus(Qt::OtherFocusReason);
    }
}

// Up and down zap if the focus was parked at the failure or nothing shows, provided no panel is
// open and the list has channels. For example, after a failure on "live_ctl_audio" with the
// controls since hidden, up zaps by +1, while left shows the controls with "live_ctl_audio"
// focused. False leaves the direction to the caller.
bool LivePlayerScreen::onRetryButtonDirection(const QString& direction) {
    LivePlayerControls& controls = m_state->controls();
    LivePlayerChannelList* channels = m_state->channelList();
    const bool hiddenIdle = !controls.visible() && !controls.anyPanelOpen();
    const bool vertical = direction == u"up" || direction == u"down";
    if (vertical && (controls.parkedOnFailure() || hiddenIdle) && !controls.anyPanelOpen() &&
        !channels->channels().isEmpty()) {
        channels->switchLiveChannelBy(direction == u"up" ? 1 : -1, std::nullopt);
        m_layers.park->setFocus(Qt::OtherFocusReason);
        return true;
    }
    // From here on the arrows count as moving among the controls, so with the controls showing, up
    // and down no longer zap.
    controls.clearParkedOnFailure();
    if (hiddenIdle) {
        controls.show(controls.retryReturnKey());
        return true;
    }
    return false;
}

// An open options sheet takes the tap first and only closes; otherwise the tap toggles the
// controls. Showing them this way asks for no focus.
void LivePlayerScreen::onLiveVideoTap() {
    if (m_state->isClosed()) {
        return;
    }
    LivePlayerControls& controls = m_state->controls();
    if (controls.panelOpen(LivePanel::options)) {
        m_state->options().close();
        return;
    }
    if (!controls.visible()) {
        controls.show(std::nullopt);
        return;
    }
    controls.hide();
}

} // namespace kvio
