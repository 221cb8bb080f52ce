#pragma once

#include "library/favorites_manager.h"
#include "screens/main/main_account_watch.h"
#include "screens/main/main_catalog_loads.h"
#include "screens/main/main_category_content.h"
#include "screens/main/main_home_feed.h"
#include "screens/main/main_startup_road.h"
#include "screens/main/main_state_context.h"
#include "screens/main/main_tab_navigator.h"

#include <QObject>
#include <QPointer>

#include <memory>

namespace kvio {

class FavoritesManager;
class LineSession;
class ServiceSession;

// The main screen's state, driven without a window. It makes its parts and
// hands them to each other: the tabs (MainTabNavigator), the category lists
// and the opened category (MainCategoryContent), the loads from the catalogue
// (MainCatalogLoads), the start-up road with its overlay and resume plan
// (MainStartupRoad), what it watches of the account (MainAccountWatch) and
// the Home rows (MainHomeFeed, from the Home layer); it owns the line, its
// catalogue and the favourites over them.
class MainScreenState : public QObject {
    Q_OBJECT

public:
    static constexpr Millis kTabFocusDelay = MainTabNavigator::kTabFocusDelay;

    MainScreenState(MainScreenLinks links, MainScreenHooks hooks, QObject* parent = nullptr);
    ~MainScreenState() override;

    // The state's start-up: settings, listeners, the owned objects, the line
    // check (not awaited) and the first focus.
    void start();
    // The screen's route was removed: every step after an await stops.
    void close();
    bool isShown() const { return m_context.isShown(); }
    void dispose();

    MainTabNavigator& tabs() { return m_tabs; }
    const MainTabNavigator& tabs() const { return m_tabs; }
    MainCategoryContent& content() const { return *m_content; }
    MainCatalogLoads& loads() const { return *m_loads; }
    MainStartupRoad& startup() const { return *m_road; }
    MainAccountWatch& account() const { return *m_account; }
    // None when no Home layer handed its rows in.
    MainHomeFeed* homeFeed() const { return m_home.get(); }

    LineSession* lineSession() const { return m_context.lineSession(); }
    // None when the program runs without the service.
    ServiceSession* serviceSession() const { return m_links.session; }
    LineSession* playedLine() const { return m_account->playedLine(); }
    Clock* clock() const { return m_context.clock(); }
    MainCatalog* catalog() const { return m_context.catalog(); }
    FavoritesManager* favorites() const { return m_favorites; }
    const ItemScreenBuilders& itemScreens() const { return m_links.itemScreens; }
    const std::shared_ptr<BrowseTabsShared>& browseTabs() const { return m_links.browseTabs; }

    // The back request of the screen: the category, else Home; false when
    // neither was there to leave (the screen then asks to exit).
    bool leaveCategoryOrTab();
    void openFavoriteItem(const FavoriteItem& favorite);
    void openHomeItem(const QVariantMap& item, bool playNow = false);
    void resetStreamUrlsAfterCredentialChange();

signals:
    // Something the layout shows changed.
    void changed();
    void overlayChanged();

private:
    void makeFavorites();

    MainScreenLinks m_links;
    MainStateContext m_context;
    MainTabNavigator m_tabs;
    std::unique_ptr<MainHomeFeed> m_home;
    std::unique_ptr<MainCategoryContent> m_content;
    std::unique_ptr<MainAccountWatch> m_account;
    std::unique_ptr<MainCatalogLoads> m_loads;
    std::unique_ptr<MainStartupRoad> m_road;
    QPointer<FavoritesManager> m_favorites;
    bool m_disposed = false;
};

} // namespace kvio
