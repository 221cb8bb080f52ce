#include "lines/playlists_routes.h"

#include "lines/playlists_screen.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/panel_kit.h"

#include <QPainter>
#include <QPointer>

namespace kvio {

namespace {
// A dark page that the back key leaves: the place of a screen still to come.
class PlainDarkPage : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0x0B, 0x0D, 0x11));
    }
};

QWidget* plainPage() {
    return new PanelPageFrame(new PlainDarkPage());
}

// The screen opened from the menus (openedFromMenu) or from the sign-in screen.
std::function<QWidget*()> playlistsScreenBuilder(bool openedFromMenu, PlaylistScreenServicesProvider services) {
    return [openedFromMenu, services = std::move(services)] {
        return new PlaylistsScreen(openedFromMenu, services ? services() : PlaylistScreenServices{});
    };
}
} // namespace

void installPlaylistsRoutes(AppNavigator& navigator, PlaylistScreenServicesProvider services) {
    navigator.setRouteBuilder(playlist_routes::kMenuPlaylists, playlistsScreenBuilder(true, services));
    navigator.setRouteBuilder(playlist_routes::kSignInPlaylists, playlistsScreenBuilder(false, std::move(services)));
    for (const QString& route : {playlist_routes::kPhonePairing, playlist_routes::kThisDevice}) {
        if (!navigator.hasRoute(route)) {
            navigator.setRouteBuilder(route, plainPage);
        }
    }
    // The platform's back on a playlists screen that is the only route
    // leaves it the screen's own way instead of closing the app.
    static bool observing = false;
    if (!observing) {
        observing = true;
        AppNavigator::addPlatformBackObserver([] {
            AppNavigator* root = appNavigatorKey().currentState();
            RouteView* top = root ? root->topRoute() : nullptr;
            auto* screen = top ? top->findChild<PlaylistsScreen*>() : nullptr;
            if (!screen || root->canPop()) {
                return false;
            }
            screen->handlePlaylistsBack();
            return true;
        });
    }
}

QCoro::Task<> openMenuPlaylistsScreen(QWidget* context) {
    const QPointer<AppNavigator> target = context ? navigatorOf(context) : appNavigatorKey().currentState();
    if (target) {
        co_await target->push(playlist_routes::kMenuPlaylists);
    }
}

} // namespace kvio
