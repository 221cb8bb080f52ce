#include "screens/main/menu_screens.h"

#include "screens/main/item_screens.h"

namespace kvio {

namespace {

template <typename Args>
QWidget* buildOrStandIn(const std::function<QWidget*(const Args&)>& builder, const Args& args, const QString& screen,
                        QVariantMap arguments = {}) {
    if (builder) {
        if (QWidget* built = builder(args)) {
            return built;
        }
    }
    // Reached both for an empty builder and for one that returned null. QVariantMap::insert
    // replaces an existing value, so the name given here wins over a "screen" entry already in
    // arguments.
    arguments.insert(QStringLiteral("screen"), screen);
    return createStandInPage(arguments);
}

} // namespace

QWidget* buildSettingsScreen(const SettingsScreenArgs& args, const SettingsScreenBuilder& builder) {
    return buildOrStandIn(builder, args, QStringLiteral("SettingsScreen"),
                          {{QStringLiteral("initialSection"), args.initialSection}});
}

QWidget* buildCategoryOrderScreen(const CategoryOrderScreenArgs& args, const CategoryOrderScreenBuilder& builder) {
    return buildOrStandIn(builder, args, QStringLiteral("CategoryOrderScreen"));
}

QWidget* buildFavoritesScreen(const FavoritesScreenArgs& args, const FavoritesScreenBuilder& builder) {
    return buildOrStandIn(builder, args, QStringLiteral("FavoritesScreen"));
}

QWidget* buildAboutScreen(const AboutScreenArgs& args, const AboutScreenBuilder& builder) {
    return buildOrStandIn(builder, args, QStringLiteral("AboutScreen"));
}

} // namespace kvio
