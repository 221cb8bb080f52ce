#pragma once

#include "core/clock.h"
#include "screens/players/core/player_full_screen.h"
#include "screens/players/core/player_screen_layers.h"
#include "ui_kit/app_lifecycle.h"
#include "ui_kit/kit_keys.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QVariant>

#include <functional>
#include <memory>

namespace kvio {

class LiveHardwareKeyFilter;
class RouteView;

// What a movie, episode or replay player's page hears.
struct PlayerFrameHooks {
    // The page was resized or shown: the layers take its size.
    std::function<void()> layout;
    // The first show, once hung on its route: the focus and the playback start.
    std::function<void()> firstShown;
    // The route's: enterFullScreen is the frame's own.
    PlayerRouteHooks route;
    std::function<void(AppLifecycleState state)> lifecycle;
    // Every key the window receives, before any widget.
    std::function<void(const KitKeyEvent& key)> rawKey;
    // A mouse press anywhere on the screen.
    std::function<void()> press;
};

// How a movie, episode or replay player's page hangs in the program: its
// size and first show, its route from then on (pop guard, full screen
// after the frame), the app's lifecycle, the window's keys and presses, and
// its leaving, once. The page holds it, and lets it go before its widgets.
class PlayerScreenFrame final : public QObject {
    Q_OBJECT

public:
    PlayerScreenFrame(QWidget* screen, Clock& clock, QString logName, PlayerFrameHooks hooks);
    ~PlayerScreenFrame() override;

    // Hears nothing more, leaves full screen and lets the route pop.
    void detach();

    RouteView* route() const { return m_route; }
    bool leaving() const { return m_leaving; }
    PlayerFullScreen& fullScreen() { return m_fullScreen; }
    // Pops the page when it may, once.
    bool leave(const QVariant& result = {});
    // The route, to be replaced or removed by the caller; none when it is
    // gone, popped or already left.
    RouteView* claimRoute();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // On the first show: hangs the screen on its route and starts hearing
    // the lifecycle, the keys and the presses.
    void attach();

    QWidget* m_screen;
    PlayerFrameHooks m_hooks;
    PlayerFullScreen m_fullScreen;
    bool m_attached = false;
    bool m_detached = false;
    bool m_leaving = false;
    QMetaObject::Connection m_lifecycle;
    std::unique_ptr<LiveHardwareKeyFilter> m_keyboard;
    QPointer<RouteView> m_route;
};

} // namespace kvio
