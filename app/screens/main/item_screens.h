#pragma once

#include "screens/main/category_rows.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace kvio {

class AppNavigator;
class CatalogRepository;
class FavoritesManager;
class PreviewPlayer;
class RouteView;

// The screens the main screen opens for one item (a Home card, a search
// result, a category's title). Each comes as a builder its own screen fills
// in the main screen's sections (ItemScreenBuilders); while one is empty, a
// plain page is pushed that keeps the arguments it was opened with.

struct MovieDetailArgs {
    QString streamId;
    QVariantMap item;
    CatalogRepository* catalog = nullptr;
    FavoritesManager* favorites = nullptr;
    bool playNow = false;
};

struct SeriesDetailArgs {
    QString seriesId;
    QVariantMap item;
    CatalogRepository* catalog = nullptr;
    FavoritesManager* favorites = nullptr;
};

using LiveCategoryRowsLoader = std::function<QCoro::Task<UiRows>(QString categoryId)>;

struct LivePlayerArgs {
    // The channel's item map, "streamUrl" set to streamUrl.
    QVariantMap item;
    QString streamUrl;
    // The "Lives" list of the main screen's categories (empty when none).
    UiRows categories;
    QString initialCategoryId;
    LiveCategoryRowsLoader loadCategoryRows;
    CatalogRepository* catalog = nullptr;
    FavoritesManager* favorites = nullptr;
    // The Live tab's preview, lent while the player is open (none from the
    // arrangements without a preview): the player plays on its session.
    std::shared_ptr<PreviewPlayer> preview;
};

using MovieDetailBuilder = std::function<QWidget*(const MovieDetailArgs&)>;
using SeriesDetailBuilder = std::function<QWidget*(const SeriesDetailArgs&)>;
using LivePlayerBuilder = std::function<QWidget*(const LivePlayerArgs&)>;

struct ItemScreenBuilders {
    MovieDetailBuilder movieDetail;
    SeriesDetailBuilder seriesDetail;
    LivePlayerBuilder livePlayer;
};

// Push the screen the builder makes (the stand-in page when it is empty) on
// navigator; null when there is no navigator.
RouteView* openMovieDetailScreen(AppNavigator* navigator, const MovieDetailArgs& args,
                                 const MovieDetailBuilder& builder);
RouteView* openSeriesDetailScreen(AppNavigator* navigator, const SeriesDetailArgs& args,
                                  const SeriesDetailBuilder& builder);
RouteView* openLivePlayerScreen(AppNavigator* navigator, const LivePlayerArgs& args, const LivePlayerBuilder& builder);

// What a plain stand-in page was opened with: "screen" ("MovieDetailScreen",
// "SeriesDetailScreen" or "LivePlayerScreen"), the id ("id"), the item
// ("item") and, for the live player, "streamUrl", "categoryCount" and
// "initialCategoryId" and "hasPreview"; "playNow" for a movie. Empty for any other widget.
QVariantMap standInScreenArguments(const QWidget* page);
// The plain page standing in for a screen still to come, keeping arguments
// for standInScreenArguments.
QWidget* createStandInPage(const QVariantMap& arguments);

} // namespace kvio
