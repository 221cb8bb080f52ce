#pragma once

// The main screen as its account warnings, notices and profile menu see it:
// a page route of a real navigator.

#include "lines/line_session.h"
#include "lines/playlists_routes.h"
#include "screens/main/main_account_notices.h"
#include "session/service_session.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/app_root.h"
#include "ui_kit/focus_button.h"

#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <QWidget>

namespace kvio::test {

struct ScreenHost final : MainAccountHost {
    AppNavigator* nav = nullptr;
    QPointer<QWidget> screen;
    QPointer<LineSession> line;
    QPointer<ServiceSession> service;

    // Closed once its route is removed, before the widget itself goes.
    bool isScreenShown() const override {
        RouteView* route = routeViewOf(screen);
        return screen && route && !route->isPopped();
    }
    bool isRouteCurrent() const override {
        RouteView* route = routeViewOf(screen);
        return !route || nav->isCurrent(route);
    }
    LineSession* lineSession() const override { return line; }
    ServiceSession* serviceSession() const override { return service; }
    QWidget* dialogRequester() const override { return screen; }
    AppNavigator* navigator() const override { return nav; }
};

// An empty page that a test finds by its object name.
inline QWidget* namedPage(const QString& name) {
    auto* page = new QWidget();
    page->setObjectName(name);
    return page;
}

// The root navigator in the kit's colours, with named pages for the
// sign-in screen ("signin") and the menus' playlists ("playlists").
inline void prepareMainNavigator(AppNavigator& navigator) {
    navigator.setPalette(kitPalette());
    navigator.setAutoFillBackground(true);
    appNavigatorKey().attach(&navigator);
    navigator.setRouteBuilder(MainAccountNotices::kSignInRoute, [] { return namedPage("signin"); });
    navigator.setRouteBuilder(playlist_routes::kMenuPlaylists, [] { return namedPage("playlists"); });
}

inline QStringList routeNamesOf(const AppNavigator& navigator) {
    QStringList names;
    for (RouteView* route : navigator.routes()) {
        names << route->name();
    }
    return names;
}

// The texts the dialog on top shows, its buttons' labels last.
inline QStringList topDialogTexts(const AppNavigator& navigator) {
    QStringList out;
    RouteView* top = navigator.topRoute();
    if (!top || top->kind() != RouteKind::dialog) {
        return out;
    }
    for (auto* label : top->findChildren<QLabel*>()) {
        if (label->isVisibleTo(top) && !label->text().isEmpty()) {
            out << label->text();
        }
    }
    for (auto* button : top->findChildren<FocusButton*>()) {
        out << button->config().label;
    }
    return out;
}

} // namespace kvio::test
