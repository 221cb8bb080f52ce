#pragma once

#include "screens/main/item_screens.h"
#include "screens/vod/detail_favorite.h"
#include "screens/vod/detail_openers.h"
#include "screens/vod/movie_facts.h"
#include "screens/vod/play_item.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <optional>

class QWidget;

namespace kvio {

class CatalogRepository;
class FavoritesManager;

// What the movie detail screen shows and does, without its widgets: the
// opener's data at once, the details answer when it comes, the favourite
// mark, Play and the trailer. host is the screen (toasts, the player's push);
// openers push the player and the trailer page above it.
class MovieDetailState : public QObject {
    Q_OBJECT

public:
    MovieDetailState(MovieDetailArgs args, DetailOpeners openers, QWidget* host);
    ~MovieDetailState() override;

    // Opening steps: the opener's data, the details request, the favourite
    // mark and its listener. The screen runs them once, when it is first shown.
    void open();
    // The screen went away: every later answer is dropped.
    void close();
    bool isShown() const { return m_opened && !m_closed; }

    const MovieDetailArgs& args() const { return m_args; }
    bool loading() const { return m_loading; }
    const std::optional<QVariantMap>& movieData() const { return m_movieData; }
    const std::optional<QVariantMap>& movieInfo() const { return m_movieInfo; }
    bool favorited() const { return m_favorited; }
    MovieMaps maps() const;
    QString trailerId() const;

    QCoro::Task<> loadMovieDetails();
    QCoro::Task<> loadMovieFavoriteState();
    QCoro::Task<> toggleMovieFavorite();
    // Pushes the player; answers the pushed route's result once it closes
    // (none when no player opened).
    QCoro::Task<bool> playMovie();
    QCoro::Task<> openMovieTrailer();

signals:
    void changed();

private:
    void applyData(const QVariantMap& data);
    FavoriteTarget movieFavoriteTarget() const;

    MovieDetailArgs m_args;
    DetailOpeners m_openers;
    QPointer<QWidget> m_host;
    QPointer<CatalogRepository> m_catalog;
    QPointer<FavoritesManager> m_favorites;
    bool m_opened = false;
    bool m_closed = false;
    bool m_loading = true;
    std::optional<QVariantMap> m_movieData;
    std::optional<QVariantMap> m_movieInfo;
    bool m_favorited = false;
    // Raised by every toggle: a read started before one answers an old state.
    int m_favoriteToggles = 0;
};

// "info", else "movie_data", else the map itself; none when that is not a map.
std::optional<QVariantMap> movieInfoMapOf(const QVariantMap& data);

// The trailer steps of both detail screens: the in-app page, else the video
// site's app address, else its watch page, else the failure toast. When the
// page closes the focus goes back to returnKey (the Trailer button); a page
// that could not play the trailer is followed by the outside steps. opener
// pushes the page (empty: the outside steps at once).
QCoro::Task<> openDetailTrailer(TrailerOpener opener, QPointer<QWidget> host, QString trailerId, QString title,
                                QString returnKey, std::function<bool()> shown);

} // namespace kvio
