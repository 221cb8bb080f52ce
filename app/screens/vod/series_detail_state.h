#pragma once

#include "screens/main/item_screens.h"
#include "screens/vod/detail_favorite.h"
#include "screens/vod/detail_openers.h"
#include "screens/vod/series_facts.h"
#include "screens/vod/series_info.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>

class QWidget;

namespace kvio {

class CatalogRepository;
class FavoritesManager;

// Where the focus goes after a refresh changed the seasons: from the key
// focused before, the new season index, the number of seasons and the
// episodes of the new selected season; none to leave it.
std::optional<QString> repairedFocusKey(const std::optional<QString>& lastKey, int seasonCount, int seasonIndex,
                                        int episodeCount);

// What the series detail screen shows and does, without its widgets: the
// load from the info cache or the provider, background refreshes merged so
// that the user keeps the season and episode, the favourite mark, the
// trailer and the episode start. host is the screen (toasts, focus, pushes);
// openers push the player and the trailer page above it.
class SeriesDetailState : public QObject {
    Q_OBJECT

public:
    SeriesDetailState(SeriesDetailArgs args, DetailOpeners openers, QWidget* host);
    ~SeriesDetailState() override;

    void open();
    void close();
    bool isShown() const { return m_opened && !m_closed; }

    const SeriesDetailArgs& args() const { return m_args; }
    bool loading() const { return m_loading; }
    bool loadFailed() const { return m_loadFailed; }
    QString errorText() const { return m_errorText; }
    // No answer yet (and none cached): the seasons area waits with a spinner
    // instead of claiming there are no episodes.
    bool seasonsPending() const { return m_seasonsPending; }
    bool refreshFailed() const { return m_refreshFailed; }
    // An answer (cached, loaded or refreshed) has been applied, not only the item.
    bool hasAnswer() const { return m_hasAnswer; }
    const std::optional<QVariantMap>& seriesData() const { return m_seriesData; }
    const std::optional<QVariantMap>& info() const { return m_info; }
    const QVariantList& seasons() const { return m_seasons; }
    const EpisodeGroups& episodesBySeason() const { return m_episodesBySeason; }
    int selectedSeason() const { return m_selectedSeason; }
    int selectedEpisode() const { return m_selectedEpisode; }
    bool favorited() const { return m_favorited; }
    int refreshGeneration() const { return m_refreshGeneration; }
    int loadGeneration() const { return m_loadGeneration; }
    SeriesMaps maps() const;
    QVariantList selectedEpisodes() const { return selectedSeasonEpisodes(m_seasons, m_selectedSeason); }
    QString trailerId() const;

    QCoro::Task<> loadSeriesInfo();
    // False when the answer could not be used (the failure page shows).
    bool applySeriesInfo(const QVariantMap& answer, bool notify = true);
    bool applyPreparedSeriesInfo(PreparedSeriesInfo prepared, bool notify = true);
    // A large answer is prepared in a worker; none when the screen closed meanwhile.
    QCoro::Task<std::optional<PreparedSeriesInfo>> prepareAnswer(QJsonObject answer);
    QCoro::Task<> refreshSeriesDetails();
    void applyRefreshedSeriesInfo(const QVariantMap& answer);
    void applyRefreshedPrepared(PreparedSeriesInfo prepared);
    QCoro::Task<> loadSeriesFavoriteState();
    void onSeriesCatalogChanged();
    QCoro::Task<> toggleSeriesFavorite();
    QCoro::Task<> openSeriesTrailer();

    void selectSeason(int index);
    void setSelectedEpisode(int index);
    // The watch button: the selected season's episode at the selected index.
    void playSelectedEpisode();
    void playEpisode(const QVariantMap& episode);

    // Whether the screen's route is on top (focus repairs only then).
    std::function<bool()> isTopRoute;
    // Runs after the next frame with a key to focus.
    std::function<void(const QString& key)> moveFocus;

signals:
    void changed();
    // A season was chosen: the episode grid goes back to its start.
    void seasonSelected();

private:
    FavoriteTarget seriesFavoriteTarget() const;

    SeriesDetailArgs m_args;
    DetailOpeners m_openers;
    QPointer<QWidget> m_host;
    QPointer<CatalogRepository> m_catalog;
    QPointer<FavoritesManager> m_favorites;
    bool m_opened = false;
    bool m_closed = false;
    bool m_loading = true;
    bool m_loadFailed = false;
    QString m_errorText;
    bool m_seasonsPending = false;
    bool m_refreshFailed = false;
    bool m_hasAnswer = false;
    std::optional<QVariantMap> m_seriesData;
    std::optional<QVariantMap> m_info;
    EpisodeGroups m_episodesBySeason;
    QVariantList m_seasons;
    int m_selectedSeason = 0;
    int m_selectedEpisode = 0;
    bool m_favorited = false;
    // Raised by every toggle: a read started before one answers an old state.
    int m_favoriteToggles = 0;
    int m_refreshGeneration = 0;
    int m_loadGeneration = 0;
};

} // namespace kvio
