#pragma once

#include "core/clock.h"
#include "screens/main/category_rows.h"
#include "screens/main/menu_screens.h"
#include "screens/main/profile_menu_panel.h"
#include "ui_kit/focus_tile.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace kvio {

class AppNavigator;
class CatalogRepository;
class FavoritesManager;
class LineSession;
class MainAccountNotices;
class MainScreenState;
class RouteView;

// What the profile menu needs of the main screen. Empty members take their
// neutral answer: no line, nothing to refresh, "" for the last refresh.
struct ProfileMenuHost {
    // The main screen: the requester of the menu's dialogs and where the
    // navigator is found; the menu's steps stop once its route is removed.
    QPointer<QWidget> screen;
    std::function<LineSession*()> lineSession;
    // True when the refresh ran and succeeded.
    std::function<QCoro::Task<bool>()> refreshContentManually;
    // Signs the line out and leaves the sign-in screen as the only route.
    std::function<QCoro::Task<>()> signOutToLogin;
    // Whether this device shows a MAC (only with the service): the sign-out
    // question says it keeps it only then.
    std::function<bool()> deviceHasMac;
    // The relative time of the catalogue's last refresh; "" when there was none.
    std::function<QString()> lastRefreshText;
    std::function<CatalogRepository*()> catalog;
    // The main screen's category lists by tab (1 Live, 2 Movies, 3 Series).
    std::function<UiRows(int tab)> categoriesOfTab;
    std::function<FavoritesManager*()> favorites;
    // The pages the menu opens (the main screen's sections').
    MenuScreenBuilders menuScreens;
    FavoriteOpener openFavoriteItem;
    CategoryOrderHandler applyCategoryOrder;
    CategoryOrderControllerMaker makeCategoryOrderController;
    // The app clock when null.
    Clock* clock = nullptr;
    // The platform's text scale; routeTextScale() when empty.
    std::function<double()> textScale;
};

// The host over the main screen's state and its account notices (the line,
// the manual refresh, the sign-out, the catalogue, the category lists, the
// favourites and the clock), the last refresh, favourites opened and the
// category order applied.
ProfileMenuHost profileMenuHostOf(MainScreenState& state, MainAccountNotices& notices, QWidget* screen);

class MainScreen;
// The account button's opener on the main screen.
void openMainProfileMenu(MainScreen& screen);

// The profile menu's behaviour: opens the menu's popup route at most once at
// a time, runs the chosen action and gives the focus back to the account
// button. One per main screen; it outlives the bars' buttons.
class ProfileMenuController : public QObject {
    Q_OBJECT

public:
    static constexpr Millis kSelectDelay{350};
    static inline const QString kButtonKey = QStringLiteral("account_button");
    static inline const QString kRouteName = QStringLiteral("profile_menu");

    explicit ProfileMenuController(ProfileMenuHost host, QObject* parent = nullptr);

    // The layout fills its callbacks here before the first opening.
    ProfileMenuHost& host() { return m_host; }
    bool menuOpen() const { return m_menuOpen; }
    bool actionRunning() const { return m_actionRunning; }
    // The menu on screen, while it is open.
    ProfileMenu* menu() const { return m_menu; }

    // Opens the menu over the screen and runs what it answers. Nothing while
    // the menu is open or an action runs, or when button (the control that
    // asked, if any) is not shown.
    QCoro::Task<> openProfileMenu(QWidget* button = nullptr);
    QCoro::Task<> runAccountMenuAction(AccountMenuAction action);
    // Pushes page as a page route named name, awaits its closing, then
    // focuses the account button while the screen is still shown.
    QCoro::Task<> openPageFromMenu(QWidget* page, QString name);

signals:
    void menuOpenChanged(bool open);

private:
    bool shown() const;
    AppNavigator* navigator() const;
    LineSession* line() const;
    QCoro::Task<> awaitPage(RouteView* route);
    QCoro::Task<> confirmRefresh();
    QCoro::Task<> confirmSignOut();
    void setMenuOpen(bool open);

    ProfileMenuHost m_host;
    Clock* m_clock;
    bool m_menuOpen = false;
    bool m_actionRunning = false;
    QPointer<ProfileMenu> m_menu;
};

// The round account button ("account_button") of the top bars: a person on
// a ring, white when focused, gold while the menu is open. Selecting it
// opens the menu.
class ProfileMenuButton : public FocusTile {
    Q_OBJECT

public:
    explicit ProfileMenuButton(ProfileMenuController& controller, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintTile(QPainter& painter, bool showFocus) override;

private:
    QPointer<ProfileMenuController> m_controller;
};

} // namespace kvio
