/*
 * Opens the detail and player screens for one item by pushing a widget on the navigator under a
 * fixed route name. Each opener checks the navigator, lets the supplied builder make the widget or
 * falls back to a plain logo page, then passes it to pushScreen. The plain page carries its
 * opening arguments as a property, which standInScreenArguments reads back.
 */
#include "screens/main/item_screens.h"

#include "ui_kit/app_logo.h"
#include "ui_kit/app_navigator.h"

#include <QVariant>

namespace kvio {

namespace {

// Shared by the writer and the reader below; under two different names the arguments would come
// back empty.
const char* const kArgumentsProperty = "kvioStandInArguments";

RouteView* pushScreen(AppNavigator* navigator, QWidget* screen, const QString& name) {
    // The screen is handed over to this function: with no navigator to take it, it is deleted here
    // so that it does not leak.
    if (!navigator) {
        delete screen;
        return nullptr;
    }
    return navigator->pushRoute(screen, name);
}

} // namespace

RouteView* openMovieDetailScreen(AppNavigator* navigator, const MovieDetailArgs& args,
                                 const MovieDetailBuilder& builder) {
    // Tested before the builder is called, so no screen is built, with whatever work that starts,
    // just to be thrown away.
    if (!navigator) {
        return nullptr;
    }
    QWidget* screen = builder ? builder(args)
                              : createStandInPage({{QStringLiteral("screen"), QStringLiteral("MovieDetailScreen")},
                                                   {QStringLiteral("id"), args.streamId},
                                                   {QStringLiteral("item"), args.item},
                                                   {QStringLiteral("playNow"), args.playNow}});
    return pushScreen(navigator, screen, QStringLiteral("MovieDetailScreen"));
}

RouteView* openSeriesDetailScreen(AppNavigator* navigator, const SeriesDetailArgs& args,
                                  const SeriesDetailBuilder& builder) {
    if (!navigator) {
        return nullptr;
    }
    QWidget* screen = builder ? builder(args)
                              : createStandInPage({{QStringLiteral("screen"), QStringLiteral("SeriesDetailScreen")},
                                                   {QStringLiteral("id"), args.seriesId},
                                                   {QStringLiteral("item"), args.item}});
    return pushScreen(navigator, screen, QStringLiteral("SeriesDetailScreen"));
}

RouteView* openLivePlayerScreen(AppNavigator* navigator, const LivePlayerArgs& args, const LivePlayerBuilder& builder) {
    if (!navigator) {
        return nullptr;
    }
    // The plain page records only the number of categories and whether a preview was given.
    // Storing no shared pointer means the page does not keep the preview alive.
    QWidget* screen = builder ? builder(args)
                              : createStandInPage({{QStringLiteral("screen"), QStringLiteral("LivePlayerScreen")},
                                                   {QStringLiteral("id"), args.item.value(QStringLiteral("stream_id"))},
                                                   {QStringLiteral("item"), args.item},
                                                   {QStringLiteral("streamUrl"), args.streamUrl},
                                                   {QStringLiteral("categoryCount"), int(args.categories.size())},
                                                   {QStringLiteral("initialCategoryId"), args.initialCategoryId},
                                                   {QStringLiteral("hasPreview"), args.preview != nullptr}});
    return pushScreen(navigator, screen, QStringLiteral("LivePlayerScreen"));
}

QWidget* createStandInPage(const QVariantMap& arguments) {
    QWidget* page = createPlainLogoPage();
    page->setProperty(kArgumentsProperty, arguments);
    return page;
}

QVariantMap standInScreenArguments(const QWidget* page) {
    // A widget without the property yields an invalid QVariant, which toMap turns into an empty
    // map.
    return page ? page->property(kArgumentsProperty).toMap() : QVariantMap{};
}

} // namespace kvio
