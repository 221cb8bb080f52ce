#pragma once

#include "library/category_order_request.h"
#include "library/favorites_store.h"
#include "screens/main/category_rows.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace kvio {

class CatalogRepository;
class CategoryOrderController;
class FavoritesManager;
class LineSession;
class UpdateManager;

// The screens the profile menu opens as pages. Each comes as a builder its
// own screen fills in the main screen's sections (MenuScreenBuilders); while
// one is empty, the plain stand-in page is built (createStandInPage),
// keeping what it was opened with.

namespace menu_routes {
// The names of the page routes, as the navigator lists them.
inline const QString kSettings = QStringLiteral("/settings");
inline const QString kAbout = QStringLiteral("/about");
inline const QString kCategoryOrder = QStringLiteral("/category_order");
inline const QString kFavorites = QStringLiteral("/favorites");
inline const QString kHelp = QStringLiteral("/help");
} // namespace menu_routes

using CategoryOrderHandler = std::function<void(const CategoryIdLists& orders)>;
using FavoriteOpener = std::function<QCoro::Task<>(FavoriteItem item)>;
// A new category order controller over the main screen's line and provider
// requests and the session's service.
using CategoryOrderControllerMaker = std::function<std::unique_ptr<CategoryOrderController>()>;

struct SettingsScreenArgs {
    LineSession* line = nullptr;
    // The main screen's category lists of the Live, Movies and Series tabs.
    UiRows liveCategories;
    UiRows vodCategories;
    UiRows seriesCategories;
    // The main screen's manual content refresh: true when it ran and succeeded.
    std::function<QCoro::Task<bool>()> refreshContentManually;
    // The main screen itself, for the settings that act on it.
    QPointer<QWidget> mainScreen;
    int initialSection = 0;
    // The process's update manager (none: the build checks for no updates);
    // the start-up's builder fills it in.
    UpdateManager* updateManager = nullptr;
};

struct CategoryOrderScreenArgs {
    CatalogRepository* catalog = nullptr;
    // Takes the saved orders of the live, movie and series categories.
    CategoryOrderHandler onSaved;
    // The editor's controller, made when the editor opens.
    CategoryOrderControllerMaker makeController;
};

struct FavoritesScreenArgs {
    FavoritesManager* favorites = nullptr;
    FavoriteOpener openFavoriteItem;
};

struct AboutScreenArgs {
    LineSession* line = nullptr;
};

struct HelpScreenArgs {
    LineSession* line = nullptr;
    // The main screen's catalogue; none from the sign-in screen.
    CatalogRepository* catalog = nullptr;
};

using SettingsScreenBuilder = std::function<QWidget*(const SettingsScreenArgs&)>;
using CategoryOrderScreenBuilder = std::function<QWidget*(const CategoryOrderScreenArgs&)>;
using FavoritesScreenBuilder = std::function<QWidget*(const FavoritesScreenArgs&)>;
using AboutScreenBuilder = std::function<QWidget*(const AboutScreenArgs&)>;
using HelpScreenBuilder = std::function<QWidget*(const HelpScreenArgs&)>;

struct MenuScreenBuilders {
    SettingsScreenBuilder settings;
    CategoryOrderScreenBuilder categoryOrder;
    FavoritesScreenBuilder favorites;
    AboutScreenBuilder about;
    // Without one the menu opens the "/help" route (the help screen without the catalogue).
    HelpScreenBuilder help;
};

// The screen (never null): the builder's, else (an empty builder, or one
// that built nothing) the stand-in page, whose
// arguments name the screen ("SettingsScreen", "CategoryOrderScreen",
// "FavoritesScreen", "AboutScreen") and for settings its "initialSection".
QWidget* buildSettingsScreen(const SettingsScreenArgs& args, const SettingsScreenBuilder& builder);
QWidget* buildCategoryOrderScreen(const CategoryOrderScreenArgs& args, const CategoryOrderScreenBuilder& builder);
QWidget* buildFavoritesScreen(const FavoritesScreenArgs& args, const FavoritesScreenBuilder& builder);
QWidget* buildAboutScreen(const AboutScreenArgs& args, const AboutScreenBuilder& builder);

} // namespace kvio
