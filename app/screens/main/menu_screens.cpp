#include "screens/main/menu_screens.h"

#include "screens/main/item_screens.h"

namespace kvio {

namespace {

struct MenuScreenBuilders {
    SettingsScreenBuilder settings;
    CategoryOrderScreenBuilder categoryOrder;
    FavoritesScreenBuilder favorites;
    AboutScreenBuilder about;
};

MenuScreenBuilders& builders() {
    static MenuScreenBuilders instance;
    return instance;
}

template <typename Args>
QWidget* buildOrStandIn(const std::function<QWidget*(const Args&)>& builder, const Args& args, const QString& screen,
                        QVariantMap arguments = {}) {
    if (builder) {
        if (QWidget* built = builder(args)) {
            return built;
        }
    }
    arguments.insert(QStringLiteral("screen"), screen);
    return createStandInPage(arguments);
}

} // namespace

void setSettingsScreenBuilder(SettingsScreenBuilder builder) {
    builders().settings = std::move(builder);
}

void setCategoryOrderScreenBuilder(CategoryOrderScreenBuilder builder) {
    builders().categoryOrder = std::move(builder);
}

void setFavoritesScreenBuilder(FavoritesScreenBuilder builder) {
    builders().favorites = std::move(builder);
}

void setAboutScreenBuilder(AboutScreenBuilder builder) {
    builders().about = std::move(builder);
}

QWidget* buildSettingsScreen(const SettingsScreenArgs& args) {
    return buildOrStandIn(builders().settings, args, QStringLiteral("SettingsScreen"),
                          {{QStringLiteral("initialSection"), args.initialSection}});
}

QWidget* buildCategoryOrderScreen(const CategoryOrderScreenArgs& args) {
    return buildOrStandIn(builders().categoryOrder, args, QStringLiteral("CategoryOrderScreen"));
}

QWidget* buildFavoritesScreen(const FavoritesScreenArgs& args) {
    return buildOrStandIn(builders().favorites, args, QStringLiteral("FavoritesScreen"));
}

QWidget* buildAboutScreen(const AboutScreenArgs& args) {
    return buildOrStandIn(builders().about, args, QStringLiteral("AboutScreen"));
}

} // namespace kvio
