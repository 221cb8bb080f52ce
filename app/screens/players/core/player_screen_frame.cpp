/*
 * Joins a player page to the app around it, driven by an event filter on the page. The first show
 * attaches the app-wide filter, the lifecycle, the keys and the route; detach undoes this and is
 * final, so a later show does not attach again. leave and claimRoute share m_leaving, so once one
 * has succeeded the other does nothing.
 */
#include "screens/players/core/player_screen_frame.h"

#include "screens/players/live/live_key_node.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/route_view.h"

#include <QApplication>

namespace kvio {

PlayerScreenFrame::PlayerScreenFrame(QWidget* screen, Clock& clock, QString logName, PlayerFrameHooks hooks)
    : m_screen(screen), m_hooks(std::move(hooks)), m_fullScreen(clock, std::move(logName)) {
    screen->installEventFilter(this);
}

PlayerScreenFrame::~PlayerScreenFrame() {
    detach();
}

void PlayerScreenFrame::attach() {
    if (m_attached || m_detached) {
        return;
    }
    m_attached = true;
    m_lifecycle = connect(&AppLifecycle::instance(), &AppLifecycle::stateChanged, this, m_hooks.lifecycle);
    m_keyboard = std::make_unique<LiveHardwareKeyFilter>(m_hooks.rawKey);
    qApp->installEventFilter(this);
    PlayerRouteHooks route = m_hooks.route;
    // Set on a copy of the page's hooks, over whatever the page put there.
    route.enterFullScreen = [this] { m_fullScreen.enter(); };
    m_route = attachPlayerRoute(m_screen, std::move(route));
    m_hooks.firstShown();
}

void PlayerScreenFrame::detach() {
    if (m_detached) {
        return;
    }
    m_detached = true;
    m_keyboard.reset();
    qApp->removeEventFilter(this);
    disconnect(m_lifecycle);
    m_fullScreen.leave();
    if (m_route) {
        m_route->removePopGuard(m_screen);
    }
}

bool PlayerScreenFrame::leave(const QVariant& result) {
    return leavePlayerRoute(m_route, m_leaving, m_screen, result);
}

RouteView* PlayerScreenFrame::claimRoute() {
    RouteView* route = m_route;
    AppNavigator* navigator = route ? route->navigator() : nullptr;
    if (m_leaving || !navigator || route->isPopped()) {
        return nullptr;
    }
    // Marked and unguarded before the caller gets the route, so the page's own pop guard cannot
    // hold up its replacement.
    m_leaving = true;
    route->removePopGuard(m_screen);
    return route;
}

bool PlayerScreenFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_screen && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        m_hooks.layout();
        // The layout hook has already run here, so firstShown finds the layers sized.
        if (event->type() == QEvent::Show) {
            attach();
        }
    } else if (m_attached && !m_detached && isPressWithin(m_screen, watched, event)) {
        m_hooks.press();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace kvio

#include "moc_player_screen_frame.cpp"
