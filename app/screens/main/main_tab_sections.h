#pragma once

#include "screens/main/browse_tabs_shared.h"
#include "screens/main/category_rows.h"
#include "screens/main/main_state_context.h"
#include "screens/main/menu_screens.h"

#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace kvio {

class MainScreen;

// What a tab body is built from (Home uses none of it): the tab's category
// list, the opened category while the tab is current, and whether that
// category's items are loading. Everything else (the catalogue, the
// favourites, the Home rows, the open and leave operations) comes through the
// screen's state.
struct TabBodyInputs {
    int tab = 0;
    UiRows categories;
    std::optional<UiRow> selectedCategory;
    bool categoryLoading = false;
    bool operator==(const TabBodyInputs&) const = default;
};

// One tab's body: built the first time the tab is current (for Live, Movies
// and Series once its category list is not empty; a placeholder until then),
// refreshed when its inputs change or, while it is current, on each
// catalogue progress report.
struct MainTabSection {
    std::function<QWidget*(MainScreen& screen, const TabBodyInputs& inputs, QWidget* parent)> build;
    // Empty: the body is built again instead.
    std::function<void(QWidget* body, const TabBodyInputs& inputs)> update;
    // The body's entry focus; false when it took none (the tab's fallback key follows).
    std::function<bool(QWidget* body)> focusEntry;
};

// The parts of the main screen that other screens fill. An empty member
// keeps its default (the plain bodies) or, for the openers, does nothing.
struct MainScreenSections {
    MainTabSection home;
    MainTabSection live;
    MainTabSection movies;
    MainTabSection series;
    // The Live section's category list takes the focus; false when it did not.
    std::function<bool(QWidget* liveBody)> focusLiveCategoryList;
    // The Live section selects a category by id and title (a live search result).
    std::function<void(QWidget* liveBody, const QString& id, const QString& title)> selectLiveCategory;
    // The Live section reloads its selected category (the live list was prepared again).
    std::function<void(QWidget* liveBody)> refreshSelectedLiveCategory;
    // The layer behind everything, shown while Home is current.
    std::function<QWidget*(MainScreen& screen, QWidget* parent)> homeBackdrop;
    // A Home card or a favourite: its player or detail screen. Default: the
    // item screens by type.
    std::function<void(MainScreen& screen, const QVariantMap& item, bool playNow)> openHomeItem;
    // The search button, S and ContextMenu (never on Home).
    std::function<void(MainScreen& screen, int tab)> openSearch;
    // The account button (the focus has moved to the screen's own node).
    std::function<void(MainScreen& screen)> openProfileMenu;
    // The Home rows of the screen's state (none: the screen runs without them).
    MainHomeFeedMaker homeFeed;
    // The screens opened for an item and from the profile menu (an empty
    // builder opens the plain stand-in page).
    ItemScreenBuilders itemScreens;
    MenuScreenBuilders menuScreens;
    // The browsing tabs' shared part: one for every main screen these
    // sections make, so the program keeps it while screens come and go.
    std::shared_ptr<BrowseTabsShared> browseTabs = std::make_shared<BrowseTabsShared>();
};

// The plain bodies: the Home rows' summary with its refresh button, and for
// the three sections the category buttons beside the opened category's titles.
MainScreenSections defaultMainScreenSections();

} // namespace kvio
